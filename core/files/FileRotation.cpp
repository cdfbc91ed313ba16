/*
 * Keeps a rotating capture's status, which other threads read, behind a mutex, and builds rotated
 * pcap names: RotationBase drops a final ".pcap" from the last path component, and RotatedFileName
 * appends the number, the local start time and an optional "-N" variant.
 */
#include "core/files/FileRotation.h"

#include <cstdio>
#include <ctime>

#include "core/util/StampSplit.h"

namespace quillon {

void RotationStatus::Set(std::string currentFile, std::int32_t files) {
    // Each getter locks too, so it copies a value written by a finished Set, never a half-moved
    // string.
    std::lock_guard<std::mutex> lock(mutex_);
    currentFile_ = std::move(currentFile);
    files_ = files;
}

std::string RotationStatus::CurrentFile() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return currentFile_;
}

std::int32_t RotationStatus::Files() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_;
}

std::string RotationBase(const std::string& path) {
    static const std::string suffix = ".pcap";
    const std::size_t slash = path.rfind('/');
    // Only the name after the last slash counts: "/tmp/.pcap" (nameStart 5, size 10) stays whole,
    // "/tmp/a.pcap" gives "/tmp/a".
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // A file named only ".pcap" keeps its name as the base.
    if (path.size() > nameStart + suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return path.substr(0, path.size() - suffix.size());
    }
    return path;
}

std::string RotatedFileName(const std::string& base, std::int64_t number, std::int64_t startUs,
                            int variant) {
    const std::time_t seconds = static_cast<std::time_t>(SplitStampUs(startUs).Seconds);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[80];
    const int length =
        std::snprintf(text, sizeof text, "_%05lld_%04d%02d%02d%02d%02d%02d",
                      static_cast<long long>(number), local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // The variant is appended only after a prefix that formatted without truncation.
    if (variant > 1 && length > 0 && static_cast<std::size_t>(length) < sizeof text) {
        std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "-%d",
                      variant);
    }
    return base + text + ".pcap";
}

}  // namespace quillon
