#include "core/capture/WSThread.h"

#include <cerrno>
#include <chrono>

#include "core/capture/CaptureFilter.h"
#include "core/capture/LeftOutProtocolCounts.h"
#include "core/util/DateTime.h"
#include "core/files/CaptureFileWriter.h"
#include "core/stats/TrafficStats.h"

namespace quillon {

namespace {

// How often the kernel's drop count is fetched; each fetch is a system call.
constexpr auto DropCountInterval = std::chrono::milliseconds(100);
// Pause after a failing receive before the next try, so a vanished interface costs no CPU.
constexpr auto ReceiveRetryPause = std::chrono::milliseconds(10);

}  // namespace

WSThread::WSThread(std::unique_ptr<PacketSource> layer, WorkerShared shared, CaptureOptions options,
                   const Ipv4Octets& hostAddress)
    : layer_(std::move(layer)),
      shared_(shared),
      options_(std::move(options)),
      hostAddress_(hostAddress),
      unit_(shared.RecordingUnit, std::defer_lock) {
    thread_ = std::thread([this] { Execute(); });
}

WSThread::~WSThread() {
    Terminate();
    Join();
    layer_.reset();
}

void WSThread::Terminate() {
    terminate_.store(true, std::memory_order_release);
    layer_->BreakLoop();
}

void WSThread::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void WSThread::Execute() {
    auto lastDropCount = std::chrono::steady_clock::now();
    while (!terminate_.load(std::memory_order_acquire)) {
        batchTimeUs_ = 0;
        const int taken = layer_->Dispatch(BatchFrames, &WSThread::OnDatagram, this);
        LeaveRecordingUnit();
        if (shared_.Stats != nullptr) {
            shared_.Stats->Flush();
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
        if (taken == PacketSource::DispatchEnded) {
            endText_ = layer_->EndText();
            ended_.store(true, std::memory_order_release);
            break;
        }
        if (taken == PacketSource::DispatchError) {
            // A failed receive shows nothing; the next pass tries again.
            std::this_thread::sleep_for(ReceiveRetryPause);
        }
    }
    LeaveRecordingUnit();
    PublishCounts(true);
}

std::string WSThread::EndText() const {
    return SourceEnded() ? endText_ : std::string();
}

void WSThread::OnDatagram(void* self, ByteView datagram, std::int64_t timestampUs) {
    static_cast<WSThread*>(self)->Take(datagram, timestampUs);
}

void WSThread::Take(ByteView datagram, std::int64_t timestampUs) {
    if (terminate_.load(std::memory_order_relaxed)) {
        layer_->BreakLoop();
        return;
    }
    if (datagram.empty()) {
        ++skipped_;
        return;
    }
    // A file or a stream may carry frames longer than any IPv4 datagram; the adapter's handle
    // cuts its own.
    if (datagram.size() > MaxDatagramBytes) {
        datagram = datagram.First(MaxDatagramBytes);
        ++cut_;
    }
    ++received_;
    timestampUs_ = timestampUs;
    const IpHeader header = DecodeIpHeader(datagram, hostAddress_);
    if (shared_.CaptureHold.load(std::memory_order_relaxed)) {
        return;
    }
    const std::uint8_t protocol = header.Protocol;
    if (protocol != ProtocolIcmp && protocol != ProtocolTcp && protocol != ProtocolUdp) {
        if (shared_.LeftOut != nullptr) {
            shared_.LeftOut->Count(protocol);
        }
        return;
    }
    if (shared_.Store.StopRequested.load(std::memory_order_acquire)) {
        return;
    }
    PortPair ports;
    if (protocol != ProtocolIcmp) {
        ports = DecodePorts(datagram, header.HeaderLength);
    }
    const AddressString sourceText = AddressText(header.Source);
    const AddressString destText = AddressText(header.Destination);
    if (!PassesCaptureFilter(header, ports, sourceText.view(), destText.view(),
                             options_.Settings)) {
        return;
    }
    Record(datagram, header, ports, sourceText, destText);
}

bool WSThread::EnterRecordingUnit() {
    if (!unit_.owns_lock()) {
        unit_.lock();
    }
    // A worker told to terminate records nothing more, even a datagram it already holds.
    if (terminate_.load(std::memory_order_acquire)) {
        layer_->BreakLoop();
        return false;
    }
    return true;
}

void WSThread::LeaveRecordingUnit() {
    if (!unit_.owns_lock()) {
        return;
    }
    CommitFile(true);
    unit_.unlock();
}

void WSThread::Record(ByteView datagram, const IpHeader& header, PortPair ports,
                      const AddressString& sourceText, const AddressString& destText) {
    if (!EnterRecordingUnit()) {
        return;
    }
    if (options_.Mode == CaptureMode::Memory) {
        if (shared_.Store.RecordMemoryPacket(datagram, header, ports, sourceText, destText,
                                             RecordTime(), timestampUs_)) {
            CountForStatistics(datagram, header, ports);
        }
        return;
    }
    // After a failed write nothing more goes to the file, so WriteError stays set for the
    // supervision to see and the file ends with the last packet counted.
    if (writeFailed_) {
        return;
    }
    CaptureFileWriter* file = shared_.OutputFile.get();
    if (file == nullptr) {
        FailWrite(EBADF);
        return;
    }
    if (file->Failed()) {
        return;
    }
    shared_.WriteError.store(false, std::memory_order_relaxed);
    CaptureFileWriter::Packet packet;
    packet.Datagram = DatagramBytes(datagram, header);
    packet.Header = &header;
    packet.Ports = ports;
    packet.SourceText = &sourceText;
    packet.DestText = &destText;
    if (options_.Mode == CaptureMode::Ascii) {
        packet.Time = RecordTime();
    }
    packet.TimestampUs = timestampUs_;
    file->Add(packet);
    CountForStatistics(datagram, header, ports);
    if (file->BatchFull()) {
        CommitFile(false);
    }
}

void WSThread::CountForStatistics(ByteView datagram, const IpHeader& header, PortPair ports) {
    if (shared_.Stats == nullptr) {
        return;
    }
    // The datagram's own time stamp (a file's or a stream's time, or the kernel's); without one,
    // one clock reading per batch: the datagrams of a batch arrive within a few milliseconds.
    if (timestampUs_ != 0) {
        shared_.Stats->Record(header, ports, timestampUs_, datagram);
        return;
    }
    if (batchTimeUs_ == 0) {
        batchTimeUs_ = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    }
    shared_.Stats->Record(header, ports, batchTimeUs_, datagram);
}

void WSThread::CommitFile(bool final) {
    CaptureFileWriter* file = shared_.OutputFile.get();
    if (file == nullptr || (file->PendingPackets() == 0 && !final)) {
        return;
    }
    PacketStore& store = shared_.Store;
    const int error = file->Commit(options_.DiskFlush, final, [&store](std::uint32_t length) {
        store.CountFilePacket(length);
    });
    if (error != 0) {
        FailWrite(error);
    }
}

double WSThread::RecordTime() {
    if (!layer_->StampsFromSource()) {
        return CurrentDateTime();
    }
    // The zone's offset is looked up once per second of stamps, not once per datagram.
    constexpr std::int64_t MicrosPerSecond = 1000000;
    std::int64_t second = timestampUs_ / MicrosPerSecond;
    std::int64_t micros = timestampUs_ % MicrosPerSecond;
    if (micros < 0) {
        micros += MicrosPerSecond;
        --second;
    }
    if (second != stampSecond_ || !stampSecondKnown_) {
        stampSecond_ = second;
        stampSecondKnown_ = true;
        stampSecondDays_ = LocalDateTime(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(second))));
    }
    return stampSecondDays_ + static_cast<double>(micros) / (86400.0 * MicrosPerSecond);
}

void WSThread::FailWrite(int error) {
    writeFailed_ = true;
    // The code first, so whoever sees the flag reads the code that belongs to it.
    shared_.LastWriteError.store(error, std::memory_order_release);
    shared_.WriteError.store(true, std::memory_order_release);
}

void WSThread::PublishCounts(bool withKernelDrops) {
    if (received_ != 0) {
        shared_.Received.fetch_add(received_, std::memory_order_relaxed);
        received_ = 0;
    }
    shared_.Cut.store(layer_->CutDatagrams() + cut_, std::memory_order_relaxed);
    if (skipped_ != 0) {
        shared_.Skipped.fetch_add(skipped_, std::memory_order_relaxed);
        skipped_ = 0;
    }
    std::uint64_t dropped = 0;
    if (withKernelDrops && layer_->KernelDrops(dropped)) {
        shared_.Dropped.store(dropped, std::memory_order_relaxed);
    }
}

}  // namespace quillon
