#pragma once
// What the capture worker takes datagrams from: an adapter (opened here or by the capture helper),
// a capture file, or the pcap stream a command writes. The worker drains a source in batches;
// every frame comes with the IPv4 datagram it carries (empty when it carries none), the
// datagram's length on the link and its capture time stamp.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/util/ByteView.h"

namespace quillon {

// Takes the frames a source hands over, one call each, on the draining thread.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // `datagram`: from its first header byte to the end of what was captured, perhaps longer
    // than any IPv4 datagram (offloaded segments); empty for a frame without IPv4. `wireBytes`:
    // its length on the link. `timestampUs`: UTC microseconds since 1970.
    virtual void TakeFrame(ByteView datagram, std::size_t wireBytes, std::int64_t timestampUs) = 0;
};

// The place where the datagrams a source hands over will be kept (the packet store), offered to a
// source that must copy each datagram's bytes anyway (out of memory another process writes), so
// they are copied once out of it (a store whose memory is written in batches writes the batch
// once more, with the system's copy). Used on the draining thread only.
class FrameLanding {
  public:
    virtual ~FrameLanding() = default;
    // Room in one piece for the `bytes` bytes of the frame about to be handed over, writable until
    // the next call, or null when there is none now (the source then keeps the bytes itself).
    // Bytes handed to the sink from there are kept without another copy when they are recorded.
    virtual std::uint8_t* LandingRoom(std::size_t bytes) = 0;
};

class PacketSource {
  public:
    // Longest a Drain waits for the first frame, so the worker looks at its other duties (drop
    // counts, the output file) at least this often while nothing comes.
    static constexpr std::chrono::milliseconds LongestWait{100};

    struct Drained {
        int Frames = 0;      // handed to the sink by this call
        bool Ended = false;  // nothing more will come; EndText says why
    };

    virtual ~PacketSource() = default;

    // Hands the frames ready now to `sink`, at most `maxFrames`; when none is ready, waits up to
    // LongestWait for some (less after Interrupt). A failed read ends the source with the reason
    // and its code in EndText.
    virtual Drained Drain(FrameSink& sink, int maxFrames) = 0;
    // Makes a Drain waiting on another thread return at once, and every later one return without
    // waiting. Thread-safe; never blocks.
    virtual void Interrupt() = 0;
    // Ends what the source runs without waiting for anything slow (a command's group is asked to
    // end; what is left of it is ended by a thread of the source's own). Called once the worker is
    // gone.
    virtual void Close() {}
    // True once nothing started by the source is left to wait for; it may then be destroyed
    // without waiting.
    virtual bool Closed() const { return true; }
    // Before the frames are drained: a source that copies each datagram copies it into
    // `landing`'s room where it has some (none: into its own buffer, as before). The others hand
    // over bytes they do not copy and ignore it.
    virtual void LandFramesIn(FrameLanding* landing) { (void)landing; }

    // The kernel's count of frames dropped for want of buffer room; false when there is none.
    virtual bool KernelDrops(std::uint64_t& dropped) {
        (void)dropped;
        return false;
    }
    // True when the time stamps come from elsewhere (a file, another machine) rather than this
    // machine's kernel. Either way a record's local time is made from its stamp.
    virtual bool StampsFromSource() const { return false; }
    // How far a source of known size has come: 0..1, or below 0 when it has no known size.
    // Thread-safe.
    virtual double Progress() const { return -1; }
    // Why the source ended: empty for a plain end of its data.
    virtual std::string EndText() const { return {}; }
};

}  // namespace quillon
