#pragma once
// The capture worker: takes datagrams from its capture handle in batches, decodes and filters
// them, and records the kept ones into the store or the output file. It never waits for the
// window; the window learns of new packets from the store's published PacketCount.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/capture/CaptureLayer.h"
#include "core/datagram/IpHeader.h"
#include "core/util/Ipv4Octets.h"
#include "core/settings/FilterSettings.h"
#include "core/store/PacketStore.h"

namespace quillon {

class CaptureFileWriter;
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
    // Counts every recorded datagram for the statistics; none when null.
    TrafficStats* Stats = nullptr;
};

class WSThread {
  public:
    // Frames taken from the handle per batch.
    static constexpr int BatchFrames = 16384;

    // Starts the worker at once on `layer`, an activated handle it owns from now on.
    WSThread(std::unique_ptr<CaptureLayer> layer, WorkerShared shared, CaptureOptions options,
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

  private:
    void Execute();
    static void OnDatagram(void* self, ByteView datagram);
    void Take(ByteView datagram);
    void Record(ByteView datagram, const IpHeader& header, PortPair ports,
                const AddressString& sourceText, const AddressString& destText);
    bool EnterRecordingUnit();
    void LeaveRecordingUnit();
    // Writes the output file's batch; `final` also settles every packet written (the unit ends).
    void CommitFile(bool final);
    void FailWrite(int error);
    void PublishCounts(bool withKernelDrops);
    void CountForStatistics(const IpHeader& header, PortPair ports);

    std::unique_ptr<CaptureLayer> layer_;
    WorkerShared shared_;
    const CaptureOptions options_;
    const Ipv4Octets hostAddress_;
    std::atomic<bool> terminate_{false};
    std::unique_lock<std::mutex> unit_;  // held from the first record of a batch to its end
    bool writeFailed_ = false;
    std::uint64_t received_ = 0;
    std::int64_t batchTimeUs_ = 0;  // time of the batch's first counted datagram; 0 before it
    std::thread thread_;
};

}  // namespace quillon
