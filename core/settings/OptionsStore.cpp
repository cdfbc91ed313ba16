#include "core/settings/OptionsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/util/Format.h"

namespace quillon {

namespace {

std::string ErrnoText(int code) {
    return std::error_code(code, std::generic_category()).message();
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }
    // Closes now and gives the result, since a failed close can be the first sign of a lost write.
    int Close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

enum class ReadResult { Missing, TooLarge, Failed, Read };

// O_NONBLOCK keeps a FIFO of that name from blocking the open; it is refused after fstat anyway.
ReadResult ReadSmallFile(const std::string& path, std::string& bytes, std::string& error) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return ReadResult::Missing;
        }
        error = "Cannot read the options file " + path + ": " + ErrnoText(errno);
        return ReadResult::Failed;
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) {
        error = "Cannot read the options file " + path + ": " + ErrnoText(errno);
        return ReadResult::Failed;
    }
    if (S_ISDIR(info.st_mode)) {
        return ReadResult::Missing;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "Cannot read the options file " + path + ": it is not a regular file";
        return ReadResult::Failed;
    }
    bytes.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = "Cannot read the options file " + path + ": " + ErrnoText(errno);
            return ReadResult::Failed;
        }
        if (got == 0) {
            return ReadResult::Read;
        }
        if (bytes.size() + static_cast<std::size_t>(got) > MaxOptionsFileBytes) {
            return ReadResult::TooLarge;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

void SetError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

}  // namespace

bool DiskFlushFromMarker(const std::string& dir) {
    const std::string path = WithTrailingBackslash(dir) + NoDiskFlushFileName;
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode);
}

LoadedOptions LoadOptionsFile(const std::string& dir) {
    LoadedOptions loaded;
    loaded.DiskFlush = DiskFlushFromMarker(dir);
    std::string bytes;
    const std::string path = WithTrailingBackslash(dir) + OptionsFileName;
    if (ReadSmallFile(path, bytes, loaded.Error) == ReadResult::Read) {
        loaded.Content = ReadOptionsText(bytes);
    }
    return loaded;
}

bool SaveOptionsFile(const std::string& dir, const OptionsFileContent& content,
                     std::string* error) {
    const std::string folder = WithTrailingBackslash(dir);
    const std::string path = folder + OptionsFileName;
    const std::string temporary =
        folder + OptionsFileName + "." + std::to_string(::getpid()) + ".tmp";
    const auto fail = [&](int code) {
        ::unlink(temporary.c_str());
        SetError(error, "Cannot save the options file " + path + ": " + ErrnoText(code));
        return false;
    };

    constexpr int Flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    int fd = ::open(temporary.c_str(), Flags, 0666);
    if (fd < 0 && errno == EEXIST) {
        // Left behind by an earlier run that ended while saving and had the same process id.
        ::unlink(temporary.c_str());
        fd = ::open(temporary.c_str(), Flags, 0666);
    }
    if (fd < 0) {
        const int code = errno;
        SetError(error, "Cannot save the options file " + path + ": " + ErrnoText(code));
        return false;
    }
    FileDescriptor file(fd);
    if (!WriteAll(file.Get(), WriteOptionsText(content))) {
        return fail(errno);
    }
    if (::fsync(file.Get()) != 0) {
        return fail(errno);
    }
    if (file.Close() != 0) {
        return fail(errno);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return fail(errno);
    }
    return true;
}

}  // namespace quillon
