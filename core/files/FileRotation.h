#pragma once
// Rotating pcap files: a capture to a file that starts a new file every so many MB or minutes,
// named BASE_00001_YYYYMMDDhhmmss.pcap (its number, then when it began in local time), keeping
// the newest few. A rotation only ever creates new files and deletes its own: a name already
// taken (an earlier capture of the same base in the same second, the hour that repeats when
// summer time ends, a planted link) gets a suffix instead.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quillon {

// What another thread may show of a rotating capture: the file being written and how many of the
// capture's files there are now.
class RotationStatus {
  public:
    void Set(std::string currentFile, std::int32_t files);
    std::string CurrentFile() const;
    std::int32_t Files() const;

  private:
    mutable std::mutex mutex_;
    std::string currentFile_;
    std::int32_t files_ = 0;
};

struct FileRotation {
    // The MB (1,000,000 bytes) of a file: a packet that would take the file beyond them starts
    // the next, unless the file holds no packet yet. 0 for no such limit.
    std::int32_t EveryMb = 0;
    // A packet that comes this many minutes or more after its file began starts the next. 0 for
    // no such limit.
    std::int32_t EveryMinutes = 0;
    // The newest files kept: an older one is deleted once a new one begins. 0 keeps them all.
    std::int32_t KeepFiles = 0;
    // Told of every new file; none when null.
    std::shared_ptr<RotationStatus> Status;
    // The time now, UTC microseconds since 1970; the system's clock when empty.
    std::function<std::int64_t()> NowUs;

    bool Active() const { return EveryMb > 0 || EveryMinutes > 0; }
};

inline constexpr std::int32_t MaxRotateMb = 1000000;      // a terabyte per file
inline constexpr std::int32_t MaxRotateMinutes = 525600;  // a year per file
inline constexpr std::int32_t MaxRotateFiles = 99999;

// `path` without a final ".pcap": what the rotated files' names begin with.
std::string RotationBase(const std::string& path);
// BASE_NNNNN_YYYYMMDDhhmmss.pcap for file `number` begun at `startUs` (local time; the number
// has five digits or, beyond 99,999, as many as it needs); for a `variant` of 2 or more, the name
// to use instead when that one is taken: BASE_NNNNN_YYYYMMDDhhmmss-VARIANT.pcap.
std::string RotatedFileName(const std::string& base, std::int64_t number, std::int64_t startUs,
                            int variant = 1);
// The variants of one file's name tried before the capture gives up (EEXIST).
inline constexpr int MaxRotatedNameVariants = 1000;

}  // namespace quillon
