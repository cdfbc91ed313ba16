#pragma once
// Capture files made on purpose for the stream tests: TCP connections with lost, duplicated,
// reordered, overlapping and wrapped segments, zero windows and duplicate ACKs, and UDP
// exchanges, written as raw-IP pcap files. Nothing here is stored: each test makes its files.

#include <pcap/dlt.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quillon::streamtests {

struct Frame {
    std::int64_t StampUs = 0;
    std::vector<std::uint8_t> Bytes;
};

inline void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}
inline void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    Put16(bytes, at, value >> 16);
    Put16(bytes, at + 2, value & 0xFFFF);
}

// The one's complement sum of `bytes` [from, to) added to `sum`.
inline std::uint32_t SumWords(const std::vector<std::uint8_t>& bytes, std::size_t from,
                              std::size_t to, std::uint32_t sum = 0) {
    for (std::size_t at = from; at < to; at += 2)
        sum += static_cast<std::uint32_t>(bytes[at] << 8 | (at + 1 < to ? bytes[at + 1] : 0));
    return sum;
}
inline std::uint16_t Folded(std::uint32_t sum) {
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// An end of a connection: an IPv4 address in 198.18.0.0/15 (or, with `v6`, 2001:db8::N) and a
// port.
struct End {
    std::uint8_t Host = 1;
    std::uint16_t Port = 0;
    bool V6 = false;
};

// A datagram from `from` to `to` carrying `transport` (its header and payload) of `protocol`,
// with the transport checksum filled in at `checksumAt` of the transport bytes.
inline std::vector<std::uint8_t> Datagram(const End& from, const End& to, std::uint8_t protocol,
                                          std::vector<std::uint8_t> transport,
                                          std::size_t checksumAt) {
    std::vector<std::uint8_t> bytes;
    std::uint32_t pseudo = 0;
    if (!from.V6) {
        bytes.assign(20, 0);
        bytes[0] = 0x45;
        Put16(bytes, 2, static_cast<std::uint32_t>(20 + transport.size()));
        bytes[8] = 64;
        bytes[9] = protocol;
        const std::uint8_t source[4] = {198, 18, 0, from.Host};
        const std::uint8_t dest[4] = {198, 18, 0, to.Host};
        std::copy(source, source + 4, bytes.begin() + 12);
        std::copy(dest, dest + 4, bytes.begin() + 16);
        Put16(bytes, 10, Folded(SumWords(bytes, 0, 20)));
        pseudo = SumWords(bytes, 12, 20) + protocol + static_cast<std::uint32_t>(transport.size());
    } else {
        bytes.assign(40, 0);
        bytes[0] = 0x60;
        Put16(bytes, 4, static_cast<std::uint32_t>(transport.size()));
        bytes[6] = protocol;
        bytes[7] = 64;
        const std::uint8_t prefix[4] = {0x20, 0x01, 0x0d, 0xb8};
        std::copy(prefix, prefix + 4, bytes.begin() + 8);
        std::copy(prefix, prefix + 4, bytes.begin() + 24);
        bytes[23] = from.Host;
        bytes[39] = to.Host;
        pseudo = SumWords(bytes, 8, 40) + protocol + static_cast<std::uint32_t>(transport.size());
    }
    Put16(transport, checksumAt, Folded(SumWords(transport, 0, transport.size(), pseudo)));
    bytes.insert(bytes.end(), transport.begin(), transport.end());
    return bytes;
}

inline std::vector<std::uint8_t> Bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Frames of one capture, with a clock that steps `stepUs` per frame unless told otherwise.
class Capture {
  public:
    std::int64_t NowUs = 1'700'000'000'000'000;
    std::int64_t StepUs = 10'000;

    void Tcp(const End& from, const End& to, std::uint32_t seq, std::uint32_t ack,
             std::uint8_t flags, const std::vector<std::uint8_t>& payload = {},
             std::uint16_t window = 64000, int windowScale = -1) {
        const std::size_t header = windowScale >= 0 ? 24 : 20;
        std::vector<std::uint8_t> transport(header, 0);
        Put16(transport, 0, from.Port);
        Put16(transport, 2, to.Port);
        Put32(transport, 4, seq);
        Put32(transport, 8, ack);
        transport[12] = static_cast<std::uint8_t>((header / 4) << 4);
        transport[13] = flags;
        Put16(transport, 14, window);
        if (windowScale >= 0) {
            transport[20] = 1;  // NOP, then window scale
            transport[21] = 3;
            transport[22] = 3;
            transport[23] = static_cast<std::uint8_t>(windowScale);
        }
        transport.insert(transport.end(), payload.begin(), payload.end());
        Add(Datagram(from, to, 6, std::move(transport), 16));
    }

    void Udp(const End& from, const End& to, const std::vector<std::uint8_t>& payload) {
        std::vector<std::uint8_t> transport(8, 0);
        Put16(transport, 0, from.Port);
        Put16(transport, 2, to.Port);
        Put16(transport, 4, static_cast<std::uint32_t>(8 + payload.size()));
        transport.insert(transport.end(), payload.begin(), payload.end());
        Add(Datagram(from, to, 17, std::move(transport), 6));
    }

    void Add(std::vector<std::uint8_t> datagram) {
        Frames.push_back({NowUs, std::move(datagram)});
        NowUs += StepUs;
    }

    // Writes the frames as a raw-IP pcap file at `path`; false when it cannot.
    bool Write(const std::string& path) const {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file)
            return false;
        const std::uint32_t header[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 262144, DLT_RAW};
        bool ok = std::fwrite(header, sizeof header, 1, file) == 1;
        for (const Frame& frame : Frames) {
            const std::uint32_t record[4] = {static_cast<std::uint32_t>(frame.StampUs / 1000000),
                                             static_cast<std::uint32_t>(frame.StampUs % 1000000),
                                             static_cast<std::uint32_t>(frame.Bytes.size()),
                                             static_cast<std::uint32_t>(frame.Bytes.size())};
            ok = ok && std::fwrite(record, sizeof record, 1, file) == 1 &&
                 std::fwrite(frame.Bytes.data(), 1, frame.Bytes.size(), file) == frame.Bytes.size();
        }
        return std::fclose(file) == 0 && ok;
    }

    std::vector<Frame> Frames;
};

constexpr std::uint8_t Syn = 0x02, SynAck = 0x12, Ack = 0x10, PshAck = 0x18, FinAck = 0x11,
                       Rst = 0x04, RstAck = 0x14;

// A connection between two ends that keeps each side's next sequence number, so a case reads
// as what is sent, lost or sent again.
class Connection {
  public:
    Connection(Capture& capture, End client, End server, std::uint32_t clientIsn = 1000,
               std::uint32_t serverIsn = 500000)
        : capture_(capture), ends_{client, server}, next_{clientIsn, serverIsn} {}

    // The three-way handshake.
    void Open(int windowScale = -1) {
        capture_.Tcp(ends_[0], ends_[1], next_[0], 0, Syn, {}, 64000, windowScale);
        ++next_[0];
        capture_.Tcp(ends_[1], ends_[0], next_[1], next_[0], SynAck, {}, 64000, windowScale);
        ++next_[1];
        capture_.Tcp(ends_[0], ends_[1], next_[0], next_[1], Ack);
    }
    // Sends `payload` from side `side` (0 client, 1 server) at its next sequence number plus
    // `offset`; `advance` moves the next sequence number past it, `shown` puts it in the capture
    // (false: lost on the way).
    std::uint32_t Send(int side, const std::string& payload, std::int64_t offset = 0,
                       bool advance = true, bool shown = true, std::uint16_t window = 64000) {
        const std::uint32_t seq = next_[side] + static_cast<std::uint32_t>(offset);
        if (shown)
            capture_.Tcp(ends_[side], ends_[1 - side], seq, next_[1 - side], PshAck, Bytes(payload),
                         window);
        if (advance)
            next_[side] = seq + static_cast<std::uint32_t>(payload.size());
        return seq;
    }
    // Resends `payload` at `seq` from side `side`.
    void Resend(int side, std::uint32_t seq, const std::string& payload) {
        capture_.Tcp(ends_[side], ends_[1 - side], seq, next_[1 - side], PshAck, Bytes(payload));
    }
    // An ACK from side `side` of `ack` (the other side's next number by default).
    void Acknowledge(int side, std::int64_t ack = -1, std::uint16_t window = 64000) {
        capture_.Tcp(ends_[side], ends_[1 - side], next_[side],
                     ack < 0 ? next_[1 - side] : static_cast<std::uint32_t>(ack), Ack, {}, window);
    }
    // FIN from each side in turn, and the last ACK.
    void Close() {
        capture_.Tcp(ends_[0], ends_[1], next_[0], next_[1], FinAck);
        ++next_[0];
        capture_.Tcp(ends_[1], ends_[0], next_[1], next_[0], FinAck);
        ++next_[1];
        capture_.Tcp(ends_[0], ends_[1], next_[0], next_[1], Ack);
    }
    void Reset(int side) { capture_.Tcp(ends_[side], ends_[1 - side], next_[side], 0, Rst); }

    std::uint32_t Next(int side) const { return next_[side]; }

  private:
    Capture& capture_;
    End ends_[2];
    std::uint32_t next_[2];
};

}  // namespace quillon::streamtests
