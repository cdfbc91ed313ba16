#pragma once
// The capture worker: drains datagrams from its source in batches, decodes and filters them, and
// records the kept ones into the store or the output file. It never waits for the window; the
// window learns of new packets from the store's published PacketCount.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/capture/CaptureState.h"
#include "core/datagram/IpDatagram.h"
#include "core/datagram/IpHeader.h"
#include "core/datagram/IpVersions.h"
#include "core/datagram/Ipv6Header.h"
#include "core/settings/FilterSettings.h"
#include "core/sources/PacketSource.h"
#include "core/store/PacketStore.h"
#include "core/util/Ipv4Octets.h"

namespace quillon {

class FlowCache;
class HostIpv6Addresses;
class TrafficStats;

class WSThread : private FrameSink {
  public:
    // Frames taken from the source per batch.
    static constexpr int BatchFrames = 16384;

    // Starts the worker at once on `source`, which it owns from now on; it records into `store`
    // or the output file of `state`, and counts each recorded datagram into `stats` (none when
    // null). Under V4AndV6 IPv6 datagrams are taken too and classed against `hostIpv6`'s current
    // addresses (none when null), which it takes anew before each batch. Every datagram taken
    // while the capture is not held is counted into `flows` (none when null), whose ended flows
    // are looked for after each batch; the cache is the worker's until it is joined.
    WSThread(std::unique_ptr<PacketSource> source, CaptureState& state, PacketStore& store,
             TrafficStats* stats, CaptureOptions options, const Ipv4Octets& hostAddress,
             IpVersions versions = IpVersions::V4Only, const HostIpv6Addresses* hostIpv6 = nullptr,
             FlowCache* flows = nullptr);
    // Terminates, joins and closes the source.
    ~WSThread() override;
    WSThread(const WSThread&) = delete;
    WSThread& operator=(const WSThread&) = delete;

    // Tells the worker to terminate: it records nothing more and leaves its loop at once, also
    // when it is waiting for traffic. Does not wait.
    void Terminate();
    // Waits until the worker has left its loop (at once after Terminate).
    void Join();
    // Once joined: the source, for its owner to close.
    std::unique_ptr<PacketSource> TakeSource();
    // True once the source has ended (a file read to its end, a command that stopped); the
    // worker has then left its loop. EndText says why when it was not a plain end.
    bool SourceEnded() const { return ended_.load(std::memory_order_acquire); }
    std::string EndText() const;
    // How far a source of known size has come (0..1), below 0 otherwise.
    double Progress() const { return source_ ? source_->Progress() : -1.0; }

  private:
    void Execute();
    void TakeFrame(ByteView datagram, std::size_t wireBytes, std::int64_t timestampUs) override;
    // The one record step of both versions: into the store, or into the output file when its
    // form takes the datagram's version. `sourceText` and `destText` are an IPv4 datagram's.
    void Record(ByteView received, const IpDatagram& datagram, const AddressString& sourceText,
                const AddressString& destText);
    // The output file of a file mode when it can take a packet: none after a failed write or
    // when the file failed, and none (failing the capture with EBADF) when no file is open.
    CaptureFileWriter* WritableFile();
    bool EnterRecordingUnit();
    void LeaveRecordingUnit();
    // Writes the output file's batch; `final` also settles every packet written (the unit ends).
    void CommitFile(bool final);
    void FailWrite(int error);
    // Local date-time of the datagram being taken, made from its capture time stamp for every
    // source, so the list, the detail views, the dump and a pcap file show one time.
    double RecordTime();
    void PublishCounts(bool withKernelDrops);
    // The datagram's time for the statistics: its stamp, else the batch's clock reading.
    std::int64_t StatisticsTimeUs();
    void CountForStatistics(ByteView received, const IpDatagram& datagram);
    // A datagram added to the output file's batch, of either version: counted for the statistics
    // only once the file has taken it, so a packet the disk refused is counted nowhere. Every
    // packet the file takes has its entry, in the file's order.
    void HoldForStatistics(ByteView received, const IpDatagram& datagram);
    void CountCommitted();
    void ForgetUncommitted();

    std::unique_ptr<PacketSource> source_;
    CaptureState& state_;
    PacketStore& store_;
    TrafficStats* const stats_;
    const CaptureOptions options_;
    const Ipv4Octets hostAddress_;
    const IpVersions versions_;
    const HostIpv6Addresses* const hostIpv6_;
    FlowCache* const flows_;
    std::int64_t flowTimeUs_ = 0;                        // the latest stamp a flow was given
    std::shared_ptr<const Ipv6AddressSet> hostIpv6Set_;  // the worker's, taken before each batch
    IpDatagram datagram_;                                // the datagram being taken
    std::atomic<bool> terminate_{false};
    std::unique_lock<std::mutex> unit_;  // held from the first record of a batch to its end
    bool writeFailed_ = false;
    std::uint64_t received_ = 0;
    std::uint64_t skipped_ = 0;
    std::uint64_t cut_ = 0;
    std::uint64_t receivedIpv6_ = 0;
    std::uint64_t ipv6NotWritten_ = 0;
    std::int64_t timestampUs_ = 0;  // of the datagram being taken
    bool stampSecondKnown_ = false;
    std::int64_t stampSecond_ = 0;  // the last whole second of a source's stamps
    double stampSecondDays_ = 0;    // its local date-time
    std::string endText_;           // set before ended_
    std::atomic<bool> ended_{false};
    std::int64_t batchTimeUs_ = 0;  // time of the batch's first counted datagram; 0 before it
    // Datagrams in the output file's batch, oldest first from uncommittedHead_, waiting to be
    // counted; bytes kept only for those whose payload may teach a name.
    struct Uncommitted {
        IpDatagram Datagram;
        std::int64_t TimeUs = 0;
        std::size_t BytesAt = 0;
        std::size_t ByteCount = 0;
    };
    std::vector<Uncommitted> uncommitted_;
    std::size_t uncommittedHead_ = 0;
    std::vector<std::uint8_t> uncommittedBytes_;
    std::thread thread_;
};

}  // namespace quillon
