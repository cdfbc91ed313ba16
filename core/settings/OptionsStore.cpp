#include "core/settings/OptionsStore.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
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

// Where "quillon.opt" really lies: the name itself, or the target of a symbolic link that may be
// followed. `info` describes that file when `exists`.
struct OptionsTarget {
    std::string Path;
    bool Exists = false;
    struct stat Info {};
};

// False with the reason in `why` when the name is a link that must not be followed, or cannot be
// looked at.
bool ResolveOptionsFile(const std::string& path, bool followLinks, OptionsTarget& target,
                        std::string& why) {
    target.Path = path;
    if (::lstat(path.c_str(), &target.Info) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        why = ErrnoText(errno);
        return false;
    }
    target.Exists = true;
    if (!S_ISLNK(target.Info.st_mode)) {
        return true;
    }
    // Whoever owns the link or its target decides what is read and replaced, so both must be
    // this user; a privileged process follows no link at all.
    if (!followLinks) {
        why =
            "it is a symbolic link, which is not followed while the program runs as root or "
            "with raised privileges";
        return false;
    }
    if (target.Info.st_uid != ::geteuid()) {
        why = "it is a symbolic link that belongs to another user";
        return false;
    }
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) == nullptr) {
        why = "the symbolic link leads nowhere: " + ErrnoText(errno);
        return false;
    }
    if (::stat(real, &target.Info) != 0) {
        why = ErrnoText(errno);
        return false;
    }
    if (target.Info.st_uid != ::geteuid()) {
        why = "it is a symbolic link to a file of another user";
        return false;
    }
    target.Path = real;
    return true;
}

enum class ReadResult { Missing, TooLarge, Failed, Read };

// O_NONBLOCK keeps a FIFO of that name from blocking the open; it is refused after fstat anyway.
// O_NOFOLLOW: a link put in place after ResolveOptionsFile looked is not followed either.
ReadResult ReadSmallFile(const std::string& path, bool followLinks, std::string& bytes,
                         std::string& error) {
    OptionsTarget target;
    std::string why;
    if (!ResolveOptionsFile(path, followLinks, target, why)) {
        error = "Cannot read the options file " + path + ": " + why;
        return ReadResult::Failed;
    }
    if (!target.Exists) {
        return ReadResult::Missing;
    }
    FileDescriptor file(
        ::open(target.Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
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

// Whether this process may replace the existing file: the kernel's answer to opening it for
// writing, and for root, who may write anything, the file's own write bits.
bool MayWrite(const OptionsTarget& target, int& code) {
    const int fd = ::open(target.Path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        code = errno;
        return false;
    }
    ::close(fd);
    if ((target.Info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        code = EACCES;
        return false;
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

bool MayFollowOptionsLinks() {
    return ::geteuid() != 0 && ::getauxval(AT_SECURE) == 0;
}

bool DiskFlushFromMarker(const std::string& dir) {
    const std::string path = WithTrailingBackslash(dir) + NoDiskFlushFileName;
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode);
}

LoadedOptions LoadOptionsFile(const std::string& dir, bool followLinks) {
    LoadedOptions loaded;
    loaded.DiskFlush = DiskFlushFromMarker(dir);
    std::string bytes;
    const std::string path = WithTrailingBackslash(dir) + OptionsFileName;
    const ReadResult result = ReadSmallFile(path, followLinks, bytes, loaded.Error);
    if (result == ReadResult::Read) {
        loaded.Content = ReadOptionsText(bytes);
    }
    loaded.KeepFile = result == ReadResult::Failed;
    return loaded;
}

bool SaveOptionsFile(const std::string& dir, const OptionsFileContent& content, std::string* error,
                     bool followLinks) {
    const std::string path = WithTrailingBackslash(dir) + OptionsFileName;
    const auto refuse = [&](const std::string& why) {
        SetError(error, "Cannot save the options file " + path + ": " + why);
        return false;
    };
    OptionsTarget target;
    std::string why;
    if (!ResolveOptionsFile(path, followLinks, target, why)) {
        return refuse(why);
    }
    if (target.Exists) {
        if (!S_ISREG(target.Info.st_mode)) {
            return refuse("it is not a regular file");
        }
        int code = 0;
        if (!MayWrite(target, code)) {
            return refuse(ErrnoText(code));
        }
    }
    // Beside the file that is replaced, so the rename stays within one file system.
    const std::string temporary = FolderOf(target.Path) + "." + BaseNameOf(target.Path) + "." +
                                  std::to_string(::getpid()) + ".tmp";
    const auto fail = [&](const std::string& why) {
        ::unlink(temporary.c_str());
        return refuse(why);
    };

    constexpr int Flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    const mode_t createMode = target.Exists ? 0600 : 0666;
    int fd = ::open(temporary.c_str(), Flags, createMode);
    if (fd < 0 && errno == EEXIST) {
        // Left behind by an earlier run that ended while saving and had the same process id.
        ::unlink(temporary.c_str());
        fd = ::open(temporary.c_str(), Flags, createMode);
    }
    if (fd < 0) {
        return refuse(ErrnoText(errno));
    }
    FileDescriptor file(fd);
    if (target.Exists) {
        // The owner first: a change of owner clears set-id bits that the mode then puts back.
        struct stat made {};
        if (::fstat(file.Get(), &made) != 0) {
            return fail(ErrnoText(errno));
        }
        if ((made.st_uid != target.Info.st_uid || made.st_gid != target.Info.st_gid) &&
            ::fchown(file.Get(), target.Info.st_uid, target.Info.st_gid) != 0) {
            return fail("its owner cannot be kept: " + ErrnoText(errno));
        }
        if (::fchmod(file.Get(), target.Info.st_mode & 07777) != 0) {
            return fail("its mode cannot be kept: " + ErrnoText(errno));
        }
    }
    if (!WriteAll(file.Get(), WriteOptionsText(content))) {
        return fail(ErrnoText(errno));
    }
    if (::fsync(file.Get()) != 0) {
        return fail(ErrnoText(errno));
    }
    if (file.Close() != 0) {
        return fail(ErrnoText(errno));
    }
    if (::rename(temporary.c_str(), target.Path.c_str()) != 0) {
        return fail(ErrnoText(errno));
    }
    return true;
}

}  // namespace quillon
