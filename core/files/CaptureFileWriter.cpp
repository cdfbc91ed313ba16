#include "core/files/CaptureFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "core/files/AsciiDump.h"
#include "core/files/PacketRecords.h"
#include "core/files/PcapFileForm.h"

namespace quillon {

namespace {

// A full batch plus the largest dump block (a 64 KiB datagram as hexadecimal lines).
constexpr std::size_t BufferReserve = CaptureFileWriter::BatchBytes + (256u << 10);

// Shortens the file to `size` bytes and writes on from there.
bool CutFileAt(int fd, std::int64_t size) {
    return ftruncate(fd, static_cast<off_t>(size)) == 0 &&
           lseek(fd, static_cast<off_t>(size), SEEK_SET) >= 0;
}

// Whether the open file has lost its last name: writes still succeed, but into a file that
// vanishes at close.
bool FileDeleted(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && status.st_nlink == 0;
}

// Writes all `size` bytes, retrying short and interrupted writes; false with errno set.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

CaptureFileWriter::OpenOutcome CaptureFileWriter::Open(const std::string& path, CaptureMode mode) {
    OpenOutcome outcome;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        outcome.Status = OpenStatus::DeleteFailed;
        outcome.Error = errno;
        return outcome;
    }
    // O_EXCL: the file is ours and new, even if something else put one there meanwhile.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        outcome.Status = OpenStatus::CreateFailed;
        outcome.Error = errno;
        return outcome;
    }
    outcome.Writer.reset(new CaptureFileWriter(fd, mode));
    if (mode == CaptureMode::Pcap) {
        // The file header goes first, at once: the file is a valid capture from the start, and a
        // cut after a failed write never reaches into it.
        const int error = outcome.Writer->StartPcap();
        if (error != 0) {
            outcome.Writer.reset();
            unlink(path.c_str());
            outcome.Status = OpenStatus::CreateFailed;
            outcome.Error = error;
            return outcome;
        }
    }
    outcome.Status = OpenStatus::Opened;
    return outcome;
}

CaptureFileWriter::CaptureFileWriter(int fd, CaptureMode mode) : fd_(fd), mode_(mode) {
    buffer_.resize(BufferReserve);
    pending_.reserve(16384);
    unsynced_.reserve(16384);
}

int CaptureFileWriter::StartPcap() {
    pcap_ = PcapFileForm::Make();
    if (!pcap_) {
        return ENOMEM;
    }
    const std::string& header = pcap_->Header();
    if (!WriteAll(fd_, header.data(), header.size())) {
        return errno;
    }
    committed_ = static_cast<std::int64_t>(header.size());
    return 0;
}

CaptureFileWriter::~CaptureFileWriter() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

char* CaptureFileWriter::Reserve(std::size_t size) {
    if (buffer_.size() - used_ < size) {
        buffer_.resize(used_ + size);
    }
    return buffer_.data() + used_;
}

void CaptureFileWriter::Add(const Packet& packet) {
    if (failed_) {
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
            char* const start = Reserve(AsciiDumpBlockCapacity(in));
            used_ += static_cast<std::size_t>(WriteAsciiDumpBlock(start, in) - start);
            break;
        }
        case CaptureMode::Pcap:
            pcap_->Append(buffer_, used_, packet.Datagram, packet.TimestampUs);
            break;
        case CaptureMode::Memory:
            return;
    }
    ++added_;
    if (!record.empty()) {
        std::memcpy(Reserve(record.size()), record.data(), record.size());
        used_ += record.size();
    }
    pending_.push_back({used_, static_cast<std::uint32_t>(packet.Datagram.size())});
}

int CaptureFileWriter::Commit(bool diskFlush, bool final,
                              const std::function<void(std::uint32_t length)>& written) {
    if (failed_) {
        used_ = 0;
        pending_.clear();
        return 0;
    }
    int error = 0;
    std::size_t done = 0;
    while (done < used_) {
        const ssize_t n = write(fd_, buffer_.data() + done, used_ - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        if (n == 0) {  // a regular file does not do this, but it must not loop forever
            error = EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }

    if (error == 0 && FileDeleted(fd_)) {
        // What went to a file that no longer exists is lost: none of it counts.
        error = ENOENT;
        pending_.clear();
        unsynced_.clear();
        unsyncedBytes_ = 0;
    }

    // The packets that reached the file whole wait for the flush (or count now without one).
    std::size_t packetStart = 0;
    for (const PendingPacket& packet : pending_) {
        if (packet.End > done) {
            break;
        }
        unsynced_.push_back(packet.Length);
        unsyncedBytes_ += static_cast<std::int64_t>(packet.End - packetStart);
        packetStart = packet.End;
    }
    used_ = 0;
    pending_.clear();

    // One flush serves every packet written since the last one; none of them is reported before
    // it is on the disk.
    const bool settle =
        !diskFlush || final || error != 0 || unsyncedBytes_ >= static_cast<std::int64_t>(SyncBytes);
    if (settle && !unsynced_.empty()) {
        if (diskFlush && fdatasync(fd_) != 0) {
            if (error == 0) {
                error = errno;
            }
        } else {
            committed_ += unsyncedBytes_;
            for (const std::uint32_t length : unsynced_) {
                written(length);
            }
        }
        unsynced_.clear();
        unsyncedBytes_ = 0;
    }
    if (error != 0) {
        failed_ = true;
        // Nothing beyond the last packet reported may stay in the file.
        if (!CutFileAt(fd_, committed_)) {
            // The file may then end in a partial packet; the error reported stays the first one.
        }
    }
    return error;
}

}  // namespace quillon
