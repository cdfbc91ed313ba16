#!/usr/bin/env python3
"""Writes the dissector fuzzer's seeds, one folder per application protocol. A seed's first byte
says what follows: 0 a whole IP datagram, 1 a UDP payload and 2 a TCP payload, each of these to
the port in the next two bytes."""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(protocol, name, data):
    os.makedirs(os.path.join(HERE, protocol), exist_ok=True)
    with open(os.path.join(HERE, protocol, name), "wb") as f:
        f.write(data)


def udp(port, payload):
    return bytes([1]) + struct.pack("!H", port) + payload


def tcp(port, payload):
    return bytes([2]) + struct.pack("!H", port) + payload


def name(text):
    return b"".join(bytes([len(label)]) + label.encode() for label in text.split(".")) + b"\0"


query = struct.pack("!HHHHHH", 0x1A2B, 0x0100, 1, 0, 0, 0) + name("example.org") + b"\0\1\0\1"
answer = (struct.pack("!HHHHHH", 0x1A2B, 0x8180, 1, 2, 0, 0) + name("example.org") + b"\0\1\0\1"
          + b"\xc0\x0c\0\5\0\1\0\0\0\x3c\0\2\xc0\x0c"
          + b"\xc0\x0c\0\x1c\0\1\0\0\0\x3c\0\x10" + bytes(15) + b"\1")
write("dns", "query", udp(53, query))
write("dns", "answer", udp(53, answer))
write("dns", "tcp", tcp(53, struct.pack("!H", len(answer)) + answer))
write("mdns", "answer", udp(5353, answer))
write("llmnr", "query", udp(5355, query))

write("http", "request", tcp(80, b"GET /index.html HTTP/1.1\r\nHost: example.org\r\n\r\n"))
write("http", "response", tcp(80, b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"))

extensions = (b"\0\0\0\x10\0\x0e\0\0\x0bexample.org" + b"\0\x10\0\5\0\3\2h2"
              + b"\0\x2b\0\5\4\3\4\3\3")
hello = b"\3\3" + bytes(32) + b"\0" + b"\0\4\x13\1\x13\2" + b"\1\0" + struct.pack(
    "!H", len(extensions)) + extensions
handshake = b"\1" + struct.pack("!I", len(hello))[1:] + hello
write("tls", "client-hello", tcp(443, b"\x16\3\1" + struct.pack("!H", len(handshake)) + handshake))
server = b"\3\3" + bytes(32) + b"\0" + b"\x13\1\0" + b"\0\6\0\x2b\0\2\3\4"
handshake = b"\2" + struct.pack("!I", len(server))[1:] + server
write("tls", "server-hello", tcp(443, b"\x16\3\3" + struct.pack("!H", len(handshake)) + handshake))

# RFC 9001 appendix A.2's client Initial, protected (its hex is in the core tests).
with open(os.path.join(HERE, "../../../tests/core/dissect/QuicVector.h")) as f:
    hexits = "".join(part for line in f if line.strip().startswith('"')
                     for part in [line.strip().strip('";')])
write("quic", "rfc9001-client-initial", udp(443, bytes.fromhex(hexits)))

dhcp = bytearray(240)
dhcp[0:3] = b"\1\1\6"
dhcp[236:240] = b"\x63\x82\x53\x63"
write("dhcp", "discover", udp(67, bytes(dhcp) + b"\x35\1\1\x0c\4host\x32\4\xc6\x12\0\1\xff"))
write("ntp", "client", udp(123, b"\x23\2\6\xec" + bytes(44)))

icmp_error = bytes.fromhex("0303000000000000") + bytes.fromhex(
    "450000200001400040110000c6120001c61200029c4082a6000c0000") + b"abcd"
ip = bytes.fromhex("450000000001400040010000c6120002c6120001")
ip = ip[:2] + struct.pack("!H", 20 + len(icmp_error)) + ip[4:]
write("icmp", "port-unreachable", b"\0" + ip + icmp_error)
ns = bytes([135, 0, 0, 0, 0, 0, 0, 0]) + bytes.fromhex("20010db8000000000000000000000002") \
    + bytes([1, 1, 2, 0, 0, 0, 0, 1])
v6 = bytes.fromhex("6000000000003aff") + bytes.fromhex("20010db8000000000000000000000001") \
    + bytes.fromhex("20010db8000000000000000000000002")
v6 = v6[:4] + struct.pack("!H", len(ns)) + v6[6:]
write("icmpv6", "neighbour-solicitation", b"\0" + v6 + ns)
frag = bytes([58, 0, 0, 1, 0, 0, 0, 7])
write("ipv6", "fragment", b"\0" + v6[:6] + b"\x2c" + v6[7:] + frag + ns)
write("tcp", "syn-options", b"\0" + bytes.fromhex(
    "4500003c12344000400600000a0000010a000002c8220050000003e800000000a002ffff00000000"
    "020405b40402080a00000001000000000103030700"))
