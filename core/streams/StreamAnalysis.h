#pragma once
// One pass over a run of datagrams that numbers every stream and judges every TCP connection's
// health: the notes of each packet that has any, and each connection's figures.

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/streams/FollowStream.h"
#include "core/streams/TcpHealth.h"

namespace quillon {

struct StreamAnalysis {
    // The notes of the packets that have any, by packet number.
    std::unordered_map<std::uint64_t, TcpPacketNotes> Notes;
    std::vector<TcpConnectionHealth> Connections;  // by TCP stream number
    // The stream of each packet from the first one read on: its number times two, plus one for
    // UDP; -1 for a packet of neither.
    std::uint64_t FirstPacket = 0;
    std::vector<std::int64_t> StreamOf;
    std::int64_t UdpStreams = 0;
    bool Cancelled = false;

    // The stream of packet `packet`: false for one outside TCP and UDP or not read.
    bool StreamOfPacket(std::uint64_t packet, StreamKind& kind, std::int64_t& number) const;
};

// The same pass, a datagram at a time, for packets that keep coming (a capture in progress).
class StreamAnalyser {
  public:
    // Takes the next datagram; packets must come in capture order.
    void Add(std::uint64_t packet, ByteView datagram, std::int64_t timeUs);
    // What the datagrams so far give (the connections copied as they are now).
    StreamAnalysis Result() const;
    // The notes of packet `packet`, when it has any.
    const TcpPacketNotes* NotesOf(std::uint64_t packet) const;
    std::uint64_t LastPacket() const { return last_; }

  private:
    StreamAnalysis analysis_;
    StreamNumbering numbering_;
    TcpHealth health_;
    std::uint64_t last_ = 0;
};

// The stream of packet `packet` among the datagrams `next` gives (read up to that packet); false
// when it is not a TCP or UDP packet of them.
bool FindStreamOfPacket(const DatagramReader& next, std::uint64_t packet, StreamKind& kind,
                        std::int64_t& number);

// The first stream of `kind` between ends `a` and `b` (either way round; ports 0 at both ends
// stand for any ports) among the datagrams `next` gives (read up to it); false when none.
bool FindStreamOfEnds(const DatagramReader& next, StreamKind kind, const StreamEnd& a,
                      const StreamEnd& b, std::int64_t& number);

// Analyses every datagram `next` gives; stops early, marked Cancelled, when `cancel` becomes true.
StreamAnalysis AnalyseStreams(const DatagramReader& next,
                              const std::atomic<bool>* cancel = nullptr);

}  // namespace quillon
