#pragma once
// One stream put back together from a run of datagrams: what "Follow Stream" shows and
// `quillon --follow` prints.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/streams/StreamLimits.h"
#include "core/streams/StreamNumbering.h"
#include "core/util/ByteView.h"

namespace quillon {

// A piece of a followed stream: bytes one end sent, in order, or a count that never came.
struct FollowChunk {
    int Side = 0;  // 0 the end that sent the stream's first packet, 1 the other
    std::uint64_t Packet = 0;
    std::string Bytes;
    std::uint64_t Missing = 0;  // in place of Bytes: "[N bytes missing]"
    bool AfterEnd = false;      // given up only because the packets ended
};

struct FollowedStream {
    StreamKind Kind = StreamKind::Tcp;
    std::int64_t Number = 0;
    bool Found = false;            // the datagrams hold the stream
    std::int64_t StreamCount = 0;  // streams of its kind in the datagrams
    std::array<StreamEnd, 2> Ends{};
    std::vector<FollowChunk> Chunks;
    std::vector<std::uint64_t> Packets;    // the numbers of the stream's packets
    std::array<std::uint64_t, 2> Bytes{};  // bytes kept, by side
    std::uint64_t BytesOverLimit = 0;      // bytes left out by the stream limit
    bool Cancelled = false;
};

// Gives the next datagram, its packet number and its time stamp (microseconds); false at the end.
using DatagramReader =
    std::function<bool(std::uint64_t& packet, ByteView& datagram, std::int64_t& timeUs)>;

// Reads every datagram `next` gives and puts stream `number` of `kind` back together within
// `limits`; stops early, marked Cancelled, when `cancel` becomes true.
FollowedStream FollowStream(const DatagramReader& next, StreamKind kind, std::int64_t number,
                            const StreamLimits& limits, const std::atomic<bool>* cancel = nullptr);

// "[N bytes missing]"
std::string MissingBytesText(std::uint64_t missing);

// An end as "address:port", an IPv6 address in brackets.
std::string StreamEndText(const StreamEnd& end);

// Stream `number` of `kind` in the capture file at `path` (pcap or pcapng); false, with `error`
// saying why, when the file cannot be read to its end.
bool FollowStreamInFile(const std::string& path, StreamKind kind, std::int64_t number,
                        const StreamLimits& limits, FollowedStream& stream, std::string& error);

// Reads the capture file at `path` to its end, giving each datagram to `take`; false, with
// `error` saying why, when it cannot be read to its end.
bool ReadCaptureFile(const std::string& path,
                     const std::function<void(const DatagramReader&)>& take, std::string& error);

// Parses "tcp,N" or "udp,N"; false for anything else.
bool ParseFollowSpec(const std::string& spec, StreamKind& kind, std::int64_t& number);

// The stream as `quillon --follow` prints it: a header naming both ends, then each piece on a
// line of hex (a gap as "[N bytes missing]"), the second end's lines indented by a tab.
std::string FollowRawText(const FollowedStream& stream);

// `quillon --follow tcp,N FILE` (or udp,N): prints the stream to `out`; errors go to
// `errors` and give a non-zero result.
int FollowCommand(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* errors);

}  // namespace quillon
