#pragma once
// The capture worker: takes datagrams from its capture handle in batches, decodes and filters
// them, and records the kept ones into the store or the output file. It never waits for the
// window; the window learns of new packets from the store's published PacketCount.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/capture/PacketSource.h"
#include "core/datagram/IpHeader.h"
#include "core/settings/FilterSettings.h"
#include "core/store/PacketStore.h"
#include "core/util/Ipv4Octets.h"

namespace quillon {

class CaptureFileWriter;
class LeftOutProtocolCounts;
class TrafficStats;

// What a worker shares with the session that started it.
struct WorkerShared {
    PacketStore& Store;
    std::atomic<bool>& CaptureHold;
    std::atomic<bool>& WriteError;
    std::atomic<std::int32_t>& LastWriteError;
    // One recording unit: the worker holds it while it records (a batch at most, never across a
    // wait for traffic); the store's reset and the closing of the output file take it too.
    std::mutex& RecordingUnit;
    // Used only under RecordingUnit; empty when no file is open.
    std::unique_ptr<CaptureFileWriter>& OutputFile;
    std::atomic<std::uint64_t>& Received;  // IPv4 datagrams taken from the handle
    std::atomic<std::uint64_t>& Dropped;   // the kernel's drop count
    std::atomic<std::uint64_t>& Cut;       // datagrams cut to 65,535 bytes
    std::atomic<std::uint64_t>& Skipped;   // frames without IPv4, or cut to nothing
    // Counts every recorded datagram for the statistics; none when null.
    TrafficStats* Stats = nullptr;
    // Counts the datagrams left out for a protocol other than ICMP, TCP and UDP; none when null.
    LeftOutProtocolCounts* LeftOut = nullptr;
};

class WSThread {
  public:
    // Frames taken from the handle per batch.
    static constexpr int BatchFrames = 16384;
    // The longest IPv4 datagram; longer frames are kept cut to it and counted.
    static constexpr std::size_t MaxDatagramBytes = 65535;

    // Starts the worker at once on `layer`, an activated handle or another source, which it owns
    // from now on.
    WSThread(std::unique_ptr<PacketSource> layer, WorkerShared shared, CaptureOptions options,
             const Ipv4Octets& hostAddress);
    // Terminates, joins and closes the handle.
    ~WSThread();
    WSThread(const WSThread&) = delete;
    WSThread& operator=(const WSThread&) = delete;

    // Tells the worker to terminate: it records nothing more and leaves its loop at once, also
    // when it is waiting for traffic. Does not wait.
    void Terminate();
    // Waits until the worker has left its loop (at once after Terminate).
    void Join();
    // True once the source has ended (a file read to its end, a command that stopped); the
    // worker has then left its loop. EndText says why when it was not a plain end.
    bool SourceEnded() const { return ended_.load(std::memory_order_acquire); }
    std::string EndText() const;
    // How far a source of known size has come (0..1), below 0 otherwise.
    double Progress() const { return layer_->Progress(); }

  private:
    void Execute();
    static void OnDatagram(void* self, ByteView datagram, std::int64_t timestampUs);
    void Take(ByteView datagram, std::int64_t timestampUs);
    void Record(ByteView datagram, const IpHeader& header, PortPair ports,
                const AddressString& sourceText, const AddressString& destText);
    bool EnterRecordingUnit();
    void LeaveRecordingUnit();
    // Writes the output file's batch; `final` also settles every packet written (the unit ends).
    void CommitFile(bool final);
    void FailWrite(int error);
    // Local date-time of the datagram being taken: from its own time stamp when the source
    // brings it from elsewhere, otherwise now.
    double RecordTime();
    void PublishCounts(bool withKernelDrops);
    void CountForStatistics(ByteView datagram, const IpHeader& header, PortPair ports);

    std::unique_ptr<PacketSource> layer_;
    WorkerShared shared_;
    const CaptureOptions options_;
    const Ipv4Octets hostAddress_;
    std::atomic<bool> terminate_{false};
    std::unique_lock<std::mutex> unit_;  // held from the first record of a batch to its end
    bool writeFailed_ = false;
    std::uint64_t received_ = 0;
    std::uint64_t skipped_ = 0;
    std::uint64_t cut_ = 0;  // cut here, beside those the source cut itself
    std::int64_t timestampUs_ = 0;  // of the datagram being taken
    bool stampSecondKnown_ = false;
    std::int64_t stampSecond_ = 0;  // the last whole second of a source's stamps
    double stampSecondDays_ = 0;    // its local date-time
    std::string endText_;           // set before ended_
    std::atomic<bool> ended_{false};
    std::int64_t batchTimeUs_ = 0;  // time of the batch's first counted datagram; 0 before it
    std::thread thread_;
};

}  // namespace quillon
