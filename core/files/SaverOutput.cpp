#include "core/files/SaverOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillon {

namespace {

// A full batch plus the largest single part (a 64 KiB datagram as dump lines).
constexpr std::size_t BufferReserve = SaverOutput::BatchBytes + (256u << 10);

// Shortens the file to `size` bytes and writes on from there.
bool CutFileAt(int fd, std::int64_t size) {
    return ftruncate(fd, static_cast<off_t>(size)) == 0 &&
           lseek(fd, static_cast<off_t>(size), SEEK_SET) >= 0;
}

}  // namespace

SaverOutput::OpenOutcome SaverOutput::Open(const std::string& path) {
    OpenOutcome outcome;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        outcome.Status = OpenStatus::DeleteFailed;
        outcome.Error = errno;
        return outcome;
    }
    // O_EXCL: the file is new and ours, even if something put one there since the unlink.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        outcome.Status = OpenStatus::CreateFailed;
        outcome.Error = errno;
        return outcome;
    }
    outcome.Status = OpenStatus::Opened;
    outcome.Output.reset(new SaverOutput(fd));
    return outcome;
}

SaverOutput::SaverOutput(int fd) : fd_(fd) {
    buffer_.resize(BufferReserve);
    pending_.reserve(65536);
}

SaverOutput::~SaverOutput() {
    Close();
}

char* SaverOutput::Reserve(std::size_t size) {
    if (buffer_.size() - used_ < size) {
        buffer_.resize(used_ + size);
    }
    return buffer_.data() + used_;
}

void SaverOutput::Append(const void* bytes, std::size_t size) {
    if (size != 0) {
        std::memcpy(Reserve(size), bytes, size);
        used_ += size;
    }
}

void SaverOutput::EndPacket(bool counts) {
    if (failed_) {
        used_ = 0;
        return;
    }
    pending_.push_back({used_, counts});
}

int SaverOutput::Commit(bool diskFlush, bool final) {
    if (failed_ || fd_ < 0) {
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

    // Start the disk on this batch now, so the flush that counts it finds little left to write.
    if (diskFlush && done > 0) {
        sync_file_range(fd_, static_cast<off64_t>(written_), static_cast<off64_t>(done),
                        SYNC_FILE_RANGE_WRITE);
    }
    written_ += static_cast<std::int64_t>(done);

    // The parts that reached the file whole wait for the flush (or count now without one).
    std::size_t partStart = 0;
    for (const PendingPart& part : pending_) {
        if (part.End > done) {
            break;
        }
        unsyncedPackets_ += part.Counts ? 1 : 0;
        unsyncedBytes_ += static_cast<std::int64_t>(part.End - partStart);
        partStart = part.End;
    }
    used_ = 0;
    pending_.clear();

    // One flush serves every part written since the last one; none counts before it is on the
    // disk.
    const bool settle =
        !diskFlush || final || error != 0 || unsyncedBytes_ >= static_cast<std::int64_t>(SyncBytes);
    if (settle) {
        if (diskFlush && fdatasync(fd_) != 0) {
            if (error == 0) {
                error = errno;
            }
        } else {
            committed_ += unsyncedBytes_;
            saved_ += unsyncedPackets_;
        }
        unsyncedPackets_ = 0;
        unsyncedBytes_ = 0;
    }
    if (error != 0) {
        failed_ = true;
        // Nothing beyond the last part counted may stay in the file.
        if (!CutFileAt(fd_, committed_)) {
            // The file may then end in a partial packet; the error reported stays the first one.
        }
    }
    return error;
}

int SaverOutput::Close() {
    if (fd_ < 0) {
        return 0;
    }
    const int fd = fd_;
    fd_ = -1;
    return close(fd) != 0 && errno != EINTR ? errno : 0;
}

}  // namespace quillon
