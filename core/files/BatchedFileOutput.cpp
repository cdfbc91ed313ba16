#include "core/files/BatchedFileOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillon {

namespace {

// A full batch plus the largest single part (a 64 KiB datagram as dump lines).
constexpr std::size_t BufferReserve = BatchedFileOutput::BatchBytes + (256u << 10);

// Shortens the file to `size` bytes and writes on from there.
bool CutFileAt(int fd, std::int64_t size) {
    return ftruncate(fd, static_cast<off_t>(size)) == 0 &&
           lseek(fd, static_cast<off_t>(size), SEEK_SET) >= 0;
}

}  // namespace

BatchedFileOutput::NewFile BatchedFileOutput::CreateNew(const std::string& path) {
    NewFile file;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        file.Status = OpenStatus::DeleteFailed;
        file.Error = errno;
        return file;
    }
    // Exclusive: the file is new and ours, even if something put one there since the unlink.
    return CreateExclusive(path);
}

BatchedFileOutput::NewFile BatchedFileOutput::CreateExclusive(const std::string& path) {
    NewFile file;
    file.Fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file.Fd < 0) {
        file.Status = OpenStatus::CreateFailed;
        file.Error = errno;
        return file;
    }
    file.Status = OpenStatus::Opened;
    return file;
}

BatchedFileOutput::BatchedFileOutput(int fd, std::size_t parts) : fd_(fd) {
    buffer_.resize(BufferReserve);
    pending_.reserve(parts);
    unsyncedValues_.reserve(parts);
}

BatchedFileOutput::~BatchedFileOutput() {
    Close();
}

char* BatchedFileOutput::Reserve(std::size_t size) {
    if (buffer_.size() - used_ < size) {
        buffer_.resize(used_ + size);
    }
    return buffer_.data() + used_;
}

void BatchedFileOutput::Append(const void* bytes, std::size_t size) {
    if (size != 0) {
        std::memcpy(Reserve(size), bytes, size);
        used_ += size;
    }
}

void BatchedFileOutput::EndPart(bool counts, std::uint32_t value) {
    if (failed_) {
        used_ = 0;
        return;
    }
    pending_.push_back({used_, value, counts});
}

int BatchedFileOutput::Commit(bool diskFlush, bool final, const AfterWrite& afterWrite,
                              const Counted& counted) {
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

    const int lost = afterWrite ? afterWrite(fd_, written_, done) : 0;
    written_ += static_cast<std::int64_t>(done);
    if (lost != 0 && error == 0) {
        // What went to a file that is lost: none of it counts.
        error = lost;
        pending_.clear();
        unsyncedValues_.clear();
        unsyncedParts_ = 0;
        unsyncedBytes_ = 0;
    }

    // The parts that reached the file whole wait for the flush (or count now without one).
    std::size_t partStart = 0;
    for (const PendingPart& part : pending_) {
        if (part.End > done) {
            break;
        }
        if (part.Counts) {
            unsyncedValues_.push_back(part.Value);
        }
        ++unsyncedParts_;
        unsyncedBytes_ += static_cast<std::int64_t>(part.End - partStart);
        partStart = part.End;
    }
    used_ = 0;
    pending_.clear();

    // One flush serves every part written since the last one; none counts before it is on the
    // disk.
    const bool settle =
        !diskFlush || final || error != 0 || unsyncedBytes_ >= static_cast<std::int64_t>(SyncBytes);
    if (settle && unsyncedParts_ != 0) {
        if (diskFlush && fdatasync(fd_) != 0) {
            if (error == 0) {
                error = errno;
            }
        } else {
            committed_ += unsyncedBytes_;
            if (counted) {
                for (const std::uint32_t value : unsyncedValues_) {
                    counted(value);
                }
            }
        }
        unsyncedValues_.clear();
        unsyncedParts_ = 0;
        unsyncedBytes_ = 0;
    }
    if (error != 0) {
        failed_ = true;
        // Nothing beyond the last part counted may stay in the file.
        if (!CutFileAt(fd_, committed_)) {
            // The file may then end in a partial part; the error reported stays the first one.
        }
    }
    return error;
}

int BatchedFileOutput::Close() {
    if (fd_ < 0) {
        return 0;
    }
    const int fd = fd_;
    fd_ = -1;
    return close(fd) != 0 && errno != EINTR ? errno : 0;
}

}  // namespace quillon
