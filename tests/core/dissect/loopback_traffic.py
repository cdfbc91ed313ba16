#!/usr/bin/env python3
"""Captures real clients and servers talking on loopback into a pcap file: dig against a small
DNS answerer (UDP and TCP, IPv4 and IPv6), curl against Python's HTTP server and against
openssl s_server, ping over both versions, an NTP exchange, a DHCP Discover and a UDP datagram
to a closed port (its ICMP error). Usage: loopback_traffic.py OUT.pcap"""

import os
import shutil
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import http.server

ADDRESS = "127.0.0.77"


def dns_answer(query):
    ident, _flags, qdcount = struct.unpack("!HHH", query[:6])
    if qdcount != 1:
        return None
    end = 12
    while query[end] != 0:
        end += 1 + query[end]
    qtype = struct.unpack("!H", query[end + 1:end + 3])[0]
    question = query[12:end + 5]
    if qtype == 28:
        data = socket.inet_pton(socket.AF_INET6, "2001:db8::1")
    else:
        qtype, data = 1, socket.inet_aton("192.0.2.1")
    answer = struct.pack("!HHHIH", 0xC00C, qtype, 1, 60, len(data)) + data
    return struct.pack("!HHHHHH", ident, 0x8180, 1, 1, 0, 0) + question + answer


def serve_dns_udp(family, address):
    sock = socket.socket(family, socket.SOCK_DGRAM)
    sock.bind((address, 53))
    while True:
        query, peer = sock.recvfrom(4096)
        reply = dns_answer(query)
        if reply:
            sock.sendto(reply, peer)


class DnsTcp(socketserver.BaseRequestHandler):
    def handle(self):
        length = struct.unpack("!H", self.request.recv(2))[0]
        query = b""
        while len(query) < length:
            query += self.request.recv(length - len(query))
        reply = dns_answer(query)
        self.request.sendall(struct.pack("!H", len(reply)) + reply)


def serve_ntp(sock):
    while True:
        request, peer = sock.recvfrom(1024)
        reply = bytearray(48)
        reply[0] = 0x24  # version 4, server
        reply[1] = 2
        reply[2] = request[2]
        reply[3] = 0xE9
        reply[12:16] = socket.inet_aton("192.0.2.123")
        reply[24:32] = request[40:48]
        sock.sendto(bytes(reply), peer)


def background(target, *args):
    threading.Thread(target=target, args=args, daemon=True).start()


def run(*command):
    try:
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
    except subprocess.TimeoutExpired:
        print("timed out:", " ".join(command), file=sys.stderr)


def main():
    out = sys.argv[1]
    work = tempfile.mkdtemp()
    dump = subprocess.Popen(["tcpdump", "-i", "lo", "-U", "-s", "0", "-w", out,
                             "host " + ADDRESS + " or host ::1"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    dump.stderr.readline()  # "listening on lo ..."
    try:
        background(serve_dns_udp, socket.AF_INET, ADDRESS)
        try:
            background(serve_dns_udp, socket.AF_INET6, "::1")
        except OSError:
            pass
        socketserver.TCPServer.allow_reuse_address = True
        tcp = socketserver.TCPServer((ADDRESS, 53), DnsTcp)
        background(tcp.serve_forever)
        # Bound here, before any request can come.
        ntp_server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        ntp_server.bind((ADDRESS, 123))
        background(serve_ntp, ntp_server)
        handler = http.server.SimpleHTTPRequestHandler
        http.server.ThreadingHTTPServer.allow_reuse_address = True
        web = http.server.ThreadingHTTPServer((ADDRESS, 80),
                                              lambda *a: handler(*a, directory=work))
        background(web.serve_forever)
        key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-subj",
            "/CN=example.org", "-days", "1")
        tls = subprocess.Popen(["openssl", "s_server", "-accept", ADDRESS + ":443", "-key", key,
                                "-cert", cert, "-www", "-quiet"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(50):
            try:
                socket.create_connection((ADDRESS, 443), timeout=0.2).close()
                break
            except OSError:
                threading.Event().wait(0.1)

        dig = ["dig", "+tries=1", "+time=2"]
        run(*dig, "@" + ADDRESS, "example.org", "A")
        run(*dig, "@" + ADDRESS, "www.example.net", "AAAA")
        run(*dig, "+tcp", "@" + ADDRESS, "tcp.example.org", "A")
        run(*dig, "@::1", "v6.example.org", "AAAA")
        run("curl", "-s", "-o", "/dev/null", "-H", "Host: example.org",
            "http://" + ADDRESS + "/index.html")
        run("curl", "-s", "-k", "-o", "/dev/null", "--resolve", "example.org:443:" + ADDRESS,
            "https://example.org/")
        run("curl", "-s", "-k", "-o", "/dev/null", "--tls-max", "1.2", "--resolve",
            "www.example.org:443:" + ADDRESS, "https://www.example.org/")
        run("ping", "-c", "2", "-i", "0.2", ADDRESS)
        run("ping", "-6", "-c", "2", "-i", "0.2", "::1")
        ntp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        ntp.settimeout(2)
        ntp.sendto(bytes([0x23, 0, 6, 0xEC]) + bytes(36) + struct.pack("!Q", 0x1234), (ADDRESS, 123))
        try:
            ntp.recvfrom(1024)
        except socket.timeout:
            # The request alone is an NTP frame too; the rest of the traffic still goes.
            print("no NTP answer", file=sys.stderr)
        dhcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        dhcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        dhcp.bind((ADDRESS, 68))
        discover = bytearray(240)
        discover[0:3] = bytes([1, 1, 6])
        discover[4:8] = struct.pack("!I", 0x5EED0001)
        discover[28:34] = bytes([2, 0, 0, 0, 0, 1])
        discover[236:240] = bytes([0x63, 0x82, 0x53, 0x63])
        discover += bytes([53, 1, 1, 12, 7]) + b"quillon" + bytes([55, 2, 1, 3, 255])
        dhcp.sendto(bytes(discover), (ADDRESS, 67))
        closed = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        closed.sendto(b"anyone there?", (ADDRESS, 9))
        threading.Event().wait(0.5)
        tls.terminate()
        tls.wait()
    finally:
        threading.Event().wait(0.3)
        dump.send_signal(signal.SIGINT)
        dump.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
