#include "core/capture/WSThread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/adapters/HostIpv6Addresses.h"
#include "core/files/CaptureFileWriter.h"
#include "core/filters/PacketFilterRules.h"
#include "core/flows/FlowCache.h"
#include "core/names/PayloadNames.h"
#include "core/stats/TrafficStats.h"
#include "core/util/DateTime.h"
#include "core/util/StampSplit.h"

namespace quillon {

namespace {

std::int64_t WallClockUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// How often the kernel's drop count is fetched; each fetch is a system call.
constexpr auto DropCountInterval = std::chrono::milliseconds(100);

}  // namespace

WSThread::WSThread(std::unique_ptr<PacketSource> source, CaptureState& state, PacketStore& store,
                   TrafficStats* stats, CaptureOptions options, const Ipv4Octets& hostAddress,
                   IpVersions versions, const HostIpv6Addresses* hostIpv6, FlowCache* flows)
    : source_(std::move(source)),
      state_(state),
      store_(store),
      stats_(stats),
      options_(std::move(options)),
      hostAddress_(hostAddress),
      versions_(versions),
      hostIpv6_(hostIpv6),
      flows_(flows),
      hostIpv6Set_(hostIpv6 != nullptr ? hostIpv6->Current()
                                       : std::make_shared<const Ipv6AddressSet>()),
      unit_(state.RecordingUnit(), std::defer_lock) {
    thread_ = std::thread([this] { Execute(); });
}

WSThread::~WSThread() {
    Terminate();
    Join();
    source_.reset();
}

void WSThread::Terminate() {
    terminate_.store(true, std::memory_order_release);
    if (source_) {
        source_->Interrupt();
    }
}

void WSThread::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::unique_ptr<PacketSource> WSThread::TakeSource() {
    Join();
    return std::move(source_);
}

void WSThread::Execute() {
    auto lastDropCount = std::chrono::steady_clock::now();
    // The packets of a batch are published together when the worker leaves its recording unit.
    const bool toMemory = options_.Mode == CaptureMode::Memory;
    if (toMemory) {
        store_.SetRecordInBatches(true);
    }
    while (!terminate_.load(std::memory_order_acquire)) {
        batchTimeUs_ = 0;
        if (hostIpv6_ != nullptr) {
            hostIpv6Set_ = hostIpv6_->Current();
        }
        const PacketSource::Drained drained = source_->Drain(*this, BatchFrames);
        LeaveRecordingUnit();
        if (stats_ != nullptr) {
            stats_->Flush();
        }
        if (flows_ != nullptr) {
            // A file's flows age by the file's time, live ones by the clock (also while
            // nothing comes).
            flows_->Expire(source_->StampsFromSource() ? flowTimeUs_ : WallClockUs());
        }
        const auto now = std::chrono::steady_clock::now();
        const bool dropsDue = now - lastDropCount >= DropCountInterval;
        if (dropsDue) {
            lastDropCount = now;
        }
        PublishCounts(dropsDue);
        if (dropsDue && options_.Mode != CaptureMode::Memory && !writeFailed_) {
            // The commit checks that the output file still exists, also while every datagram is
            // filtered out.
            EnterRecordingUnit();
            LeaveRecordingUnit();
        }
        // Also a failed read: the source says why, with its code, and the capture ends.
        if (drained.Ended) {
            endText_ = source_->EndText();
            ended_.store(true, std::memory_order_release);
            break;
        }
    }
    LeaveRecordingUnit();
    // Leaving the unit published the last batch.
    if (toMemory) {
        store_.SetRecordInBatches(false);
    }
    PublishCounts(true);
}

std::string WSThread::EndText() const {
    return SourceEnded() ? endText_ : std::string();
}

void WSThread::TakeFrame(ByteView datagram, std::size_t wireBytes, std::int64_t timestampUs) {
    if (terminate_.load(std::memory_order_relaxed)) {
        return;
    }
    if (datagram.empty()) {
        ++skipped_;
        return;
    }
    const bool ipv6 = (datagram.U8(0) >> 4) == 6;
    if (ipv6 && versions_ != IpVersions::V4AndV6) {
        // The sources give none under IPv4 only; were one to come, it is not this capture's.
        ++skipped_;
        return;
    }
    timestampUs_ = timestampUs;
    bool cut = false;
    datagram =
        KeptDatagram(datagram, wireBytes, cut, ipv6 ? MaxIpv6DatagramBytes : MaxDatagramBytes);
    cut_ += cut ? 1 : 0;
    ++received_;
    receivedIpv6_ += ipv6 ? 1 : 0;
    datagram_ = DecodeIpDatagram(datagram, hostAddress_, *hostIpv6Set_);
    const IpDatagram& taken = datagram_;
    if (state_.Held()) {
        return;
    }
    if (flows_ != nullptr) {
        const std::int64_t timeUs = StatisticsTimeUs();
        flowTimeUs_ = std::max(flowTimeUs_, timeUs);
        flows_->Add(taken, datagram, timeUs);
    }
    if (taken.Class() == ProtocolClass::NotKept) {
        state_.LeftOut().Count(taken.Protocol);
        return;
    }
    if (store_.StopRequested.load(std::memory_order_acquire)) {
        return;
    }
    // Only an IPv4 record and the program's own file forms keep address texts.
    AddressString sourceText;
    AddressString destText;
    if (!ipv6) {
        sourceText = AddressText(taken.V4.Source);
        destText = AddressText(taken.V4.Destination);
    }
    if (!PassesCaptureFilter(taken, sourceText.view(), destText.view(), options_.Settings)) {
        return;
    }
    Record(datagram, taken, sourceText, destText);
}

CaptureFileWriter* WSThread::WritableFile() {
    // After a failed write nothing more goes to the file, so the failure stays recorded for the
    // supervision to see and the file ends with the last packet counted.
    if (writeFailed_) {
        return nullptr;
    }
    CaptureFileWriter* file = state_.OutputFile();
    if (file == nullptr) {
        FailWrite(EBADF);
        return nullptr;
    }
    return file->Failed() ? nullptr : file;
}

bool WSThread::EnterRecordingUnit() {
    if (!unit_.owns_lock()) {
        unit_.lock();
    }
    // A worker told to terminate records nothing more, even a datagram it already holds.
    if (terminate_.load(std::memory_order_acquire)) {
        return false;
    }
    return true;
}

void WSThread::LeaveRecordingUnit() {
    if (!unit_.owns_lock()) {
        return;
    }
    if (options_.Mode == CaptureMode::Memory) {
        store_.PublishBatch();
    }
    CommitFile(true);
    unit_.unlock();
}

void WSThread::Record(ByteView received, const IpDatagram& datagram,
                      const AddressString& sourceText, const AddressString& destText) {
    if (!EnterRecordingUnit()) {
        return;
    }
    if (options_.Mode == CaptureMode::Memory) {
        if (store_.RecordMemoryPacket(received, datagram, sourceText, destText, RecordTime(),
                                      timestampUs_)) {
            CountForStatistics(received, datagram);
        }
        return;
    }
    CaptureFileWriter* file = WritableFile();
    if (file == nullptr) {
        return;
    }
    // What a form cannot hold is counted, and is in neither the file nor the statistics.
    if (datagram.Version == 6 && !file->WritesIpv6()) {
        ++ipv6NotWritten_;
        return;
    }
    state_.ClearWriteFailure();
    CaptureFileWriter::Packet packet;
    packet.Datagram = datagram.Bytes(received);
    if (datagram.Version == 4) {
        packet.Header = &datagram.V4;
        packet.Ports = datagram.Ports;
        packet.SourceText = &sourceText;
        packet.DestText = &destText;
    }
    if (options_.Mode == CaptureMode::Ascii) {
        packet.Time = RecordTime();
    }
    packet.TimestampUs = timestampUs_;
    file->Add(packet);
    HoldForStatistics(received, datagram);
    if (file->BatchFull()) {
        CommitFile(false);
    }
}

std::int64_t WSThread::StatisticsTimeUs() {
    // The datagram's own time stamp (a file's or a stream's time, or the kernel's); without one,
    // one clock reading per batch: the datagrams of a batch arrive within a few milliseconds.
    if (timestampUs_ != 0) {
        return timestampUs_;
    }
    if (batchTimeUs_ == 0) {
        batchTimeUs_ = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    }
    return batchTimeUs_;
}

void WSThread::CountForStatistics(ByteView received, const IpDatagram& datagram) {
    if (stats_ == nullptr) {
        return;
    }
    stats_->Record(datagram, StatisticsTimeUs(), received);
}

void WSThread::HoldForStatistics(ByteView received, const IpDatagram& datagram) {
    if (stats_ == nullptr) {
        return;
    }
    Uncommitted& held = uncommitted_.emplace_back();
    held.Datagram = datagram;
    held.TimeUs = StatisticsTimeUs();
    // The datagram is the source's only until the next frame: what the names need is copied.
    const ByteView bytes = datagram.Bytes(received);
    if (stats_->NamesFromCapture() &&
        NamePayloadOffset(bytes, datagram.Protocol, datagram.TransportOffset,
                          datagram.Ports.SourcePort) != 0) {
        held.BytesAt = uncommittedBytes_.size();
        held.ByteCount = bytes.size();
        uncommittedBytes_.insert(uncommittedBytes_.end(), bytes.begin(), bytes.end());
    }
}

void WSThread::CountCommitted() {
    if (stats_ == nullptr || uncommittedHead_ >= uncommitted_.size()) {
        return;
    }
    const Uncommitted& held = uncommitted_[uncommittedHead_++];
    if (held.ByteCount != 0) {
        stats_->Record(held.Datagram, held.TimeUs,
                       ByteView(uncommittedBytes_.data() + held.BytesAt, held.ByteCount));
    } else {
        stats_->Record(held.Datagram, held.TimeUs);
    }
    if (uncommittedHead_ == uncommitted_.size()) {
        ForgetUncommitted();
    }
}

void WSThread::ForgetUncommitted() {
    uncommitted_.clear();
    uncommittedHead_ = 0;
    uncommittedBytes_.clear();
}

void WSThread::CommitFile(bool final) {
    CaptureFileWriter* file = state_.OutputFile();
    if (file == nullptr || (file->PendingPackets() == 0 && !final)) {
        return;
    }
    const int error = file->Commit(options_.DiskFlush, final, [this](std::uint32_t length) {
        store_.CountFilePacket(length);
        CountCommitted();
    });
    if (error != 0) {
        // The file was cut back to what was reported: the rest is in no file.
        ForgetUncommitted();
        FailWrite(error);
    }
}

double WSThread::RecordTime() {
    // The zone's offset is looked up once per second of stamps, not once per datagram.
    const StampSplit stamp = SplitStampUs(timestampUs_);
    if (stamp.Seconds != stampSecond_ || !stampSecondKnown_) {
        stampSecond_ = stamp.Seconds;
        stampSecondKnown_ = true;
        stampSecondDays_ = LocalDateTime(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(stamp.Seconds))));
    }
    return stampSecondDays_ + static_cast<double>(stamp.Micros) / (86400.0 * 1e6);
}

void WSThread::FailWrite(int error) {
    writeFailed_ = true;
    state_.RecordWriteFailure(error);
}

void WSThread::PublishCounts(bool withKernelDrops) {
    if (received_ != 0 || cut_ != 0 || skipped_ != 0 || ipv6NotWritten_ != 0) {
        state_.AddCounts(received_, cut_, skipped_, receivedIpv6_, ipv6NotWritten_);
        received_ = cut_ = skipped_ = receivedIpv6_ = ipv6NotWritten_ = 0;
    }
    std::uint64_t dropped = 0;
    if (withKernelDrops && source_->KernelDrops(dropped)) {
        state_.SetDropped(dropped);
    }
}

}  // namespace quillon
