#pragma once
// What the capture worker takes datagrams from: the capture handle on an adapter, a capture file,
// or the pcap stream a command writes. Every source hands over each frame it reads with the
// IPv4 datagram it carries (empty when it carries none) and its capture time stamp.

#include <cstdint>
#include <string>

#include "core/util/ByteView.h"

namespace quillon {

class PacketSource {
  public:
    virtual ~PacketSource() = default;

    // Called once per frame read: the IPv4 datagram from its first header byte to the end of what
    // was captured (empty for a frame without IPv4 or cut to nothing), the frame's UTC time stamp
    // in microseconds since 1970, and the `user` pointer given to Dispatch.
    using DatagramHandler = void (*)(void* user, ByteView datagram, std::int64_t timestampUs);
    static constexpr int DispatchError = -1;   // a failed read; the next Dispatch may succeed
    static constexpr int DispatchBroken = -2;  // BreakLoop was called
    static constexpr int DispatchEnded = -3;   // nothing more will come; EndText says why

    // Hands over at most `maxFrames` frames; may wait a short while for the first. Gives the
    // number of frames taken or one of the Dispatch codes above.
    virtual int Dispatch(int maxFrames, DatagramHandler handler, void* user) = 0;
    // Makes a Dispatch running on another thread, or the next one, return at once. Thread-safe.
    virtual void BreakLoop() = 0;
    // The kernel's count of frames dropped for want of buffer room; false when there is none.
    virtual bool KernelDrops(std::uint64_t& dropped) {
        (void)dropped;
        return false;
    }
    // Datagrams handed over cut to 65,535 bytes since the source was opened.
    virtual std::uint64_t CutDatagrams() const { return 0; }
    // True when the time stamps come from elsewhere (a file, another machine), so the records'
    // local times are made from them rather than from this machine's clock.
    virtual bool StampsFromSource() const { return false; }
    // How far a source of known size has come: 0..1, or below 0 when it has no known size.
    virtual double Progress() const { return -1; }
    // Why the source ended (DispatchEnded): empty for a plain end of its data; the last error
    // after DispatchError.
    virtual std::string EndText() const { return {}; }
};

}  // namespace quillon
