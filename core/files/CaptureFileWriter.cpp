#include "core/files/CaptureFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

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

}  // namespace

CaptureFileWriter::OpenOutcome CaptureFileWriter::Open(const std::string& path, CaptureMode mode) {
    const BatchedFileOutput::NewFile file = BatchedFileOutput::CreateNew(path);
    OpenOutcome outcome;
    outcome.Status = file.Status;
    outcome.Error = file.Error;
    if (file.Status != OpenStatus::Opened) {
        return outcome;
    }
    outcome.Writer.reset(new CaptureFileWriter(file.Fd, mode));
    if (mode == CaptureMode::Pcap) {
        // The file header goes first, at once: the file is a valid capture from the start, and a
        // cut after a failed write never reaches into it.
        const int error = outcome.Writer->StartPcap();
        if (error != 0) {
            outcome.Writer.reset();
            unlink(path.c_str());
            outcome.Status = OpenStatus::CreateFailed;
            outcome.Error = error;
        }
    }
    return outcome;
}

CaptureFileWriter::CaptureFileWriter(int fd, CaptureMode mode) : out_(fd, 16384), mode_(mode) {}

int CaptureFileWriter::StartPcap() {
    pcap_ = PcapWriter::Start(out_);
    if (!pcap_) {
        return ENOMEM;
    }
    out_.EndPart(false);
    return out_.Commit(false, true, nullptr, nullptr);
}

CaptureFileWriter::~CaptureFileWriter() = default;

void CaptureFileWriter::Add(const Packet& packet) {
    if (out_.Failed()) {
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
            char number[24];
            const auto end = std::to_chars(number, number + sizeof number, added_ + 1).ptr;
            DumpInputs in;
            in.Number = std::string_view(number, static_cast<std::size_t>(end - number));
            in.Time = packet.Time;
            in.EtherType = "0800";
            in.IpVersion = packet.Header->Version;
            in.Protocol = packet.Header->Protocol;
            in.SourceIp = packet.SourceText->view();
            in.DestIp = packet.DestText->view();
            in.SourcePort = packet.Ports.SourcePort;
            in.DestPort = packet.Ports.DestPort;
            in.Bytes = packet.Datagram;
            char* const start = out_.Reserve(AsciiDumpBlockCapacity(in));
            out_.Advance(static_cast<std::size_t>(WriteAsciiDumpBlock(start, in) - start));
            break;
        }
        case CaptureMode::Pcap:
            pcap_->Add(packet.Datagram, packet.TimestampUs);
            break;
        case CaptureMode::Memory:
            return;
    }
    ++added_;
    out_.Append(record.data(), record.size());
    out_.EndPart(true, static_cast<std::uint32_t>(packet.Datagram.size()));
}

bool CaptureFileWriter::FileGone() const {
    return out_.Fd() >= 0 && FileDeleted(out_.Fd());
}

int CaptureFileWriter::Commit(bool diskFlush, bool final,
                              const std::function<void(std::uint32_t length)>& written) {
    // What went to a file that no longer exists is lost: none of it counts.
    const auto deleted = [](int fd, std::int64_t, std::size_t) {
        return FileDeleted(fd) ? ENOENT : 0;
    };
    return out_.Commit(diskFlush, final, deleted, written);
}

}  // namespace quillon
