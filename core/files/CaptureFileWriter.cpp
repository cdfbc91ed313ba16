#include "core/files/CaptureFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/files/AsciiDump.h"
#include "core/files/PacketRecords.h"
#include "core/files/PcapWriter.h"

namespace quillon {

namespace {

// Whether the open file has lost its last name: writes still succeed, but into a file that
// vanishes at close.
bool FileDeleted(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && status.st_nlink == 0;
}

// The sizes of a pcap file's header and of a record's header before the datagram's bytes.
constexpr std::int64_t PcapFileHeaderBytes = 24;
constexpr std::int64_t PcapRecordHeaderBytes = 16;
constexpr std::int64_t BytesPerRotateMb = 1000000;
constexpr std::int64_t MicrosPerMinute = 60'000'000;
constexpr std::size_t PartsPerBatch = 16384;

// Creates the rotated file `number` as a new file of its own: a name already taken gets the next
// variant, and nothing that exists is replaced or followed. `file` is set to the name created.
BatchedFileOutput::NewFile CreateRotatedFile(const std::string& base, std::int64_t number,
                                             std::int64_t startUs, std::string& file) {
    BatchedFileOutput::NewFile created;
    for (int variant = 1; variant <= MaxRotatedNameVariants; ++variant) {
        file = RotatedFileName(base, number, startUs, variant);
        created = BatchedFileOutput::CreateExclusive(file);
        if (created.Status == BatchedFileOutput::OpenStatus::Opened || created.Error != EEXIST)
            break;
    }
    return created;
}

}  // namespace

CaptureFileWriter::OpenOutcome CaptureFileWriter::Open(const std::string& path, CaptureMode mode,
                                                       const FileRotation& rotation,
                                                       IpVersions versions) {
    const bool rotating = rotation.Active() && mode == CaptureMode::Pcap;
    std::int64_t startUs = 0;
    std::string file = path;
    BatchedFileOutput::NewFile created;
    if (rotating) {
        startUs = rotation.NowUs ? rotation.NowUs()
                                 : std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
        created = CreateRotatedFile(RotationBase(path), 1, startUs, file);
    } else {
        // The one file the user named, and agreed to replace.
        created = BatchedFileOutput::CreateNew(file);
    }
    OpenOutcome outcome;
    outcome.Status = created.Status;
    outcome.Error = created.Error;
    if (created.Status != OpenStatus::Opened) {
        return outcome;
    }
    outcome.Writer.reset(new CaptureFileWriter(created.Fd, mode));
    CaptureFileWriter& writer = *outcome.Writer;
    writer.versions_ = versions;
    writer.files_.push_back(file);
    if (mode == CaptureMode::Pcap) {
        // The file header goes first, at once: the file is a valid capture from the start, and a
        // cut after a failed write never reaches into it.
        const int error = writer.StartPcap();
        if (error != 0) {
            outcome.Writer.reset();
            unlink(file.c_str());
            outcome.Status = OpenStatus::CreateFailed;
            outcome.Error = error;
            return outcome;
        }
    }
    if (rotating) {
        writer.rotation_ = rotation;
        writer.base_ = RotationBase(path);
        writer.fileStartUs_ = startUs;
        if (writer.rotation_.Status)
            writer.rotation_.Status->Set(file, 1);
    }
    return outcome;
}

CaptureFileWriter::CaptureFileWriter(int fd, CaptureMode mode)
    : out_(std::make_unique<BatchedFileOutput>(fd, PartsPerBatch)), mode_(mode) {}

int CaptureFileWriter::StartPcap() {
    pcap_ = PcapWriter::Start(*out_, versions_);
    if (!pcap_) {
        return ENOMEM;
    }
    out_->EndPart(false);
    fileBytes_ = PcapFileHeaderBytes;
    filePackets_ = 0;
    return out_->Commit(false, true, nullptr, nullptr);
}

CaptureFileWriter::~CaptureFileWriter() = default;

std::int64_t CaptureFileWriter::NowUs() const {
    if (rotation_.NowUs)
        return rotation_.NowUs();
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool CaptureFileWriter::RotationDue(std::int64_t recordBytes, std::int64_t nowUs) const {
    // A file holds one packet at least, however large.
    if (rotation_.EveryMb > 0 && filePackets_ > 0 &&
        fileBytes_ + recordBytes > std::int64_t{rotation_.EveryMb} * BytesPerRotateMb) {
        return true;
    }
    return rotation_.EveryMinutes > 0 &&
           nowUs - fileStartUs_ >= std::int64_t{rotation_.EveryMinutes} * MicrosPerMinute;
}

void CaptureFileWriter::AddPcap(ByteView datagram, std::int64_t timestampUs, std::uint32_t length) {
    pcap_->Add(datagram, timestampUs);
    out_->EndPart(true, length);
    fileBytes_ +=
        PcapRecordHeaderBytes +
        static_cast<std::int64_t>(datagram.First(static_cast<std::size_t>(pcap_->Snap())).size());
    ++filePackets_;
}

void CaptureFileWriter::Add(const Packet& packet) {
    if (Failed()) {
        return;
    }
    ByteView record;
    switch (mode_) {
        case CaptureMode::BinaryFull:
            record = FullRecord(packet.Datagram);
            break;
        case CaptureMode::BinaryDataOnly:
            record = DataRecord(packet.Datagram, packet.Header->Protocol);
            break;
        case CaptureMode::Ascii: {
            // Only IPv4 reaches this form, so the record's version and EtherType are the
            // datagram's.
            TPacketRecord dumped;
            dumped.Time = packet.Time;
            dumped.Protocol = packet.Header->Protocol;
            dumped.SourceIp = *packet.SourceText;
            dumped.DestIp = *packet.DestText;
            dumped.SourcePort = packet.Ports.SourcePort;
            dumped.DestPort = packet.Ports.DestPort;
            AddRecordDumpBlock(*out_, added_ + 1, dumped, packet.Datagram);
            break;
        }
        case CaptureMode::Pcap: {
            ++added_;
            const auto length = static_cast<std::uint32_t>(packet.Datagram.size());
            if (rotation_.Active()) {
                const std::int64_t recordBytes =
                    PcapRecordHeaderBytes +
                    static_cast<std::int64_t>(
                        packet.Datagram.First(static_cast<std::size_t>(pcap_->Snap())).size());
                // Behind a packet that waits for the new file, every packet waits too.
                if (!waiting_.empty() || RotationDue(recordBytes, NowUs())) {
                    WaitingPacket& waiting = waiting_.emplace_back();
                    waiting.Bytes.assign(packet.Datagram.begin(), packet.Datagram.end());
                    waiting.TimestampUs = packet.TimestampUs;
                    waiting.Length = length;
                    return;
                }
            }
            AddPcap(packet.Datagram, packet.TimestampUs, length);
            return;
        }
        case CaptureMode::Memory:
            return;
    }
    ++added_;
    out_->Append(record.data(), record.size());
    out_->EndPart(true, static_cast<std::uint32_t>(packet.Datagram.size()));
}

bool CaptureFileWriter::FileGone() const {
    return out_->Fd() >= 0 && FileDeleted(out_->Fd());
}

int CaptureFileWriter::Rotate(bool diskFlush,
                              const std::function<void(std::uint32_t length)>& written) {
    const auto deleted = [](int fd, std::int64_t, std::size_t) {
        return FileDeleted(fd) ? ENOENT : 0;
    };
    // The old file is whole, on the disk when flushing, and closed before the next one exists.
    int error = out_->Commit(diskFlush, true, deleted, written);
    if (error == 0) {
        error = out_->Close();
    }
    if (error != 0) {
        failed_ = true;
        waiting_.clear();
        return error;
    }
    pcap_.reset();  // it writes into the old output

    const std::int64_t startUs = NowUs();
    std::string file;
    const BatchedFileOutput::NewFile created =
        CreateRotatedFile(base_, fileNumber_ + 1, startUs, file);
    if (created.Status != OpenStatus::Opened) {
        failed_ = true;
        waiting_.clear();
        return created.Error != 0 ? created.Error : EIO;
    }
    out_ = std::make_unique<BatchedFileOutput>(created.Fd, PartsPerBatch);
    error = StartPcap();
    if (error != 0) {
        // Not even its header fits: a file that no reader takes for a capture does not stay.
        out_->Close();
        unlink(file.c_str());
        failed_ = true;
        waiting_.clear();
        return error;
    }
    ++fileNumber_;
    fileStartUs_ = startUs;
    files_.push_back(file);
    while (rotation_.KeepFiles > 0 &&
           files_.size() > static_cast<std::size_t>(rotation_.KeepFiles)) {
        // Only this capture's own files are ever deleted: files_ holds the names it created.
        // One deleted meanwhile by someone else is just as gone.
        unlink(files_.front().c_str());
        files_.pop_front();
    }
    if (rotation_.Status)
        rotation_.Status->Set(file, static_cast<std::int32_t>(files_.size()));
    for (const WaitingPacket& waiting : waiting_) {
        AddPcap(ByteView(waiting.Bytes.data(), waiting.Bytes.size()), waiting.TimestampUs,
                waiting.Length);
    }
    waiting_.clear();
    return 0;
}

int CaptureFileWriter::Commit(bool diskFlush, bool final,
                              const std::function<void(std::uint32_t length)>& written) {
    if (failed_) {
        return 0;
    }
    if (!waiting_.empty()) {
        const int error = Rotate(diskFlush, written);
        if (error != 0) {
            return error;
        }
    }
    // What went to a file that no longer exists is lost: none of it counts.
    const auto deleted = [](int fd, std::int64_t, std::size_t) {
        return FileDeleted(fd) ? ENOENT : 0;
    };
    return out_->Commit(diskFlush, final, deleted, written);
}

}  // namespace quillon
