#include "core/util/Format.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillon {

namespace {
constexpr std::int64_t MillisecondsPerDay = 86'400'000;
constexpr std::size_t MaxPadZeros = 90;
}  // namespace

std::string TimeText(double dateTime) {
    std::int64_t ms = 0;
    if (std::isfinite(dateTime)) {
        // Taking the fraction first keeps huge day counts from overflowing; rounding the
        // fraction is the same as rounding the whole value, since whole days add whole
        // multiples of a day. A value before 1899-12-30 counts its time of day from midnight
        // like any other, as the date-time scale defines it.
        const double magnitude = std::fabs(dateTime);
        const double fraction = magnitude - std::floor(magnitude);
        ms = std::llround(fraction * static_cast<double>(MillisecondsPerDay)) % MillisecondsPerDay;
    }
    // Digits written in place: an ASCII capture asks for this once per packet.
    std::string text = "00:00:00.000";
    const auto put = [&text](std::size_t end, std::int64_t value, int digits) {
        for (; digits > 0; --digits, value /= 10) {
            text[--end] = static_cast<char>('0' + value % 10);
        }
    };
    put(2, ms / 3'600'000, 2);
    put(5, ms / 60'000 % 60, 2);
    put(8, ms / 1000 % 60, 2);
    put(12, ms % 1000, 3);
    return text;
}

std::string ZeroPad(std::string_view text, std::uint8_t width) {
    if (text.size() >= width) {
        return std::string(text);
    }
    const std::size_t zeros = std::min<std::size_t>(width - text.size(), MaxPadZeros);
    std::string padded(zeros, '0');
    padded.append(text);
    return padded;
}

std::string WithTrailingBackslash(std::string_view path) {
    std::string result(path);
    if (result.empty() || result.back() != '/') {
        result.push_back('/');
    }
    return result;
}

std::string ProgramDir() {
    // The link target has no fixed size limit; grow the buffer until it fits.
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return "./";
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            const std::string_view path(buffer.data(), static_cast<std::size_t>(n));
            const std::size_t slash = path.rfind('/');
            if (slash == std::string_view::npos) {
                return "./";
            }
            return WithTrailingBackslash(path.substr(0, slash + 1));
        }
        if (buffer.size() >= (1u << 20)) {
            return "./";
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool IsHexText(std::string_view text) {
    for (const char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool upper = c >= 'A' && c <= 'F';
        const bool lower = c >= 'a' && c <= 'f';
        if (!digit && !upper && !lower) {
            return false;
        }
    }
    return true;
}

std::string GroupedDecimal(std::int64_t value) {
    // Work on the magnitude as unsigned so the most negative value has one too.
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char reversed[32];
    std::size_t n = 0;
    int digits = 0;
    do {
        if (digits > 0 && digits % 3 == 0) {
            reversed[n++] = ',';
        }
        reversed[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
        ++digits;
    } while (magnitude != 0);
    if (value < 0) {
        reversed[n++] = '-';
    }
    std::string text(reversed, n);
    std::reverse(text.begin(), text.end());
    return text;
}

}  // namespace quillon
