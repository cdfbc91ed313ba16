/*
 * Builds capture-file images for the tests and the link-layer frames that go inside them. Frame
 * builders wrap a datagram's bytes; the result either goes into a FileFrame for WritePcap or into
 * NgPacket. NgBlock pads each pcapng body and puts a length on each side of it. Joined then
 * concatenates a section header, interface blocks and packet blocks, in the order a reader expects
 * them, into one image that WriteBytes saves.
 */
#pragma once
// Capture files for the tests: pcap written by libpcap's own writer, pcapng blocks put together
// byte by byte (libpcap writes no pcapng), and frames of each link type around a datagram.

#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillon::testing {

using FrameBytes = std::vector<std::uint8_t>;

// WritePcap splits TimestampUs into seconds and microseconds; an OriginalLength above the byte
// count marks a frame as cut short.
struct FileFrame {
    FrameBytes Bytes;
    std::int64_t TimestampUs = 0;
    std::uint32_t OriginalLength = 0;  // 0: the bytes' size
};

// Writes `frames` as a pcap file of link type `linkType` through libpcap.
inline void WritePcap(const std::string& path, int linkType, const std::vector<FileFrame>& frames,
                      int snapLength = 262144) {
    // A dead handle has no device, only the link type and snap length that pcap_dump_open puts in
    // the file header.
    pcap_t* dead = pcap_open_dead(linkType, snapLength);
    pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
    // The dead handle is closed before throwing so a failed open leaks nothing.
    if (dumper == nullptr) {
        pcap_close(dead);
        throw std::runtime_error("cannot write " + path);
    }
    for (const FileFrame& frame : frames) {
        pcap_pkthdr header{};
        // For example, 1500000 µs gives tv_sec 1 and tv_usec 500000.
        header.ts.tv_sec = frame.TimestampUs / 1000000;
        header.ts.tv_usec = frame.TimestampUs % 1000000;
        // caplen is always the stored byte count, while len may be larger.
        header.caplen = static_cast<bpf_u_int32>(frame.Bytes.size());
        header.len = frame.OriginalLength != 0 ? frame.OriginalLength
                                               : static_cast<bpf_u_int32>(frame.Bytes.size());
        pcap_dump(reinterpret_cast<u_char*>(dumper), &header, frame.Bytes.data());
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
}

inline void WriteBytes(const std::string& path, const FrameBytes& bytes) {
    // trunc replaces any earlier file; write failures are not reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline FrameBytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that did not open yields no characters, so a missing file reads as an empty vector.
    return FrameBytes(std::istreambuf_iterator<char>(in), {});
}

// --- pcapng, little-endian ---

inline void PutU16(FrameBytes& out, std::uint16_t v) {
    // Low byte first, matching the little-endian byte-order magic in NgSectionHeader.
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void PutU32(FrameBytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One block: type, total length, body padded to 4 bytes, total length again.
inline FrameBytes NgBlock(std::uint32_t type, FrameBytes body) {
    // A 10-byte body becomes 12 bytes, so the block's total length is 24.
    while (body.size() % 4 != 0)
        body.push_back(0);
    FrameBytes block;
    // The 12 bytes cover the type word and the two length words.
    const auto length = static_cast<std::uint32_t>(body.size() + 12);
    PutU32(block, type);
    PutU32(block, length);
    block.insert(block.end(), body.begin(), body.end());
    PutU32(block, length);
    return block;
}

inline FrameBytes NgSectionHeader() {
    FrameBytes body;
    // Readers take the section's byte order from this magic; version 1.0 follows.
    PutU32(body, 0x1A2B3C4D);
    PutU16(body, 1);
    PutU16(body, 0);
    // Both words together form the 64-bit value -1.
    PutU32(body, 0xFFFFFFFF);  // section length unknown
    PutU32(body, 0xFFFFFFFF);
    return NgBlock(0x0A0D0D0A, body);
}

inline FrameBytes NgInterface(std::uint16_t linkType) {
    FrameBytes body;
    PutU16(body, linkType);
    PutU16(body, 0);
    // A snap length of 0 means no limit.
    PutU32(body, 0);  // no snap length
    return NgBlock(1, body);
}

// An enhanced packet block on interface `interface`, time stamp in microseconds.
inline FrameBytes NgPacket(std::uint32_t interface, std::int64_t timestampUs,
                           const FrameBytes& frame) {
    FrameBytes body;
    PutU32(body, interface);
    // Without a tsresol option the interface's unit is microseconds, stored high word first.
    PutU32(body, static_cast<std::uint32_t>(static_cast<std::uint64_t>(timestampUs) >> 32));
    PutU32(body, static_cast<std::uint32_t>(timestampUs));
    // Captured and original lengths are equal; NgBlock adds the padding after the frame.
    PutU32(body, static_cast<std::uint32_t>(frame.size()));
    PutU32(body, static_cast<std::uint32_t>(frame.size()));
    body.insert(body.end(), frame.begin(), frame.end());
    return NgBlock(6, body);
}

inline FrameBytes Joined(std::initializer_list<FrameBytes> parts) {
    FrameBytes all;
    for (const FrameBytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// --- frames around a datagram ---

inline FrameBytes EthernetFrame(const FrameBytes& payload, std::uint16_t type = 0x0800,
                                const std::vector<std::uint16_t>& vlanIds = {}) {
    // Destination address, then source address.
    FrameBytes frame = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1};
    // Each id becomes an 802.1Q tag whose TCI is the id as given.
    for (const std::uint16_t id : vlanIds)
        frame.insert(frame.end(), {0x81, 0x00, static_cast<std::uint8_t>(id >> 8),
                                   static_cast<std::uint8_t>(id)});
    frame.insert(frame.end(),
                 {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type)});
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

inline FrameBytes CookedV1Frame(const FrameBytes& payload, std::uint16_t type = 0x0800) {
    // Packet type 0, hardware type 1, address length 6, an 8-byte address field, then the
    // protocol.
    FrameBytes frame = {0,
                        0,
                        0,
                        1,
                        0,
                        6,
                        2,
                        0,
                        0,
                        0,
                        0,
                        1,
                        0,
                        0,
                        static_cast<std::uint8_t>(type >> 8),
                        static_cast<std::uint8_t>(type)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

inline FrameBytes CookedV2Frame(const FrameBytes& payload, std::uint16_t type = 0x0800) {
    // Protocol first, then 2 reserved bytes, interface index 1, hardware type 1, packet type 0,
    // address length 6 and an 8-byte address field: 20 bytes in all.
    FrameBytes frame = {static_cast<std::uint8_t>(type >> 8),
                        static_cast<std::uint8_t>(type),
                        0,
                        0,
                        0,
                        0,
                        0,
                        1,
                        0,
                        1,
                        0,
                        6,
                        2,
                        0,
                        0,
                        0,
                        0,
                        1,
                        0,
                        0};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// BSD loopback: the address family in the writer's byte order (DLT_NULL) or big-endian
// (DLT_LOOP).
inline FrameBytes LoopbackFrame(const FrameBytes& payload, std::uint32_t family, bool bigEndian) {
    FrameBytes frame;
    // Family 2 gives 02 00 00 00 in little-endian order and 00 00 00 02 in big-endian order.
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<std::uint8_t>(family >> (8 * (bigEndian ? 3 - i : i))));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

}  // namespace quillon::testing
