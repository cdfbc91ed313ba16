#pragma once
// The fuzz targets' check.

namespace quillon::fuzz {

// Stops the run where `condition` fails, so libFuzzer reports the input as a crash.
inline void Require(bool condition) {
    if (!condition)
        __builtin_trap();
}

}  // namespace quillon::fuzz
