#pragma once
// The options file and the "nodiskflush" marker on disk: what start-up reads from the program's
// directory and what the end of the run writes back there.

#include <optional>
#include <string>

#include "core/settings/OptionsFile.h"

namespace quillon {

struct LoadedOptions {
    bool DiskFlush = true;
    // The file's content; none when the file is missing, unreadable or not exactly 59 lines long,
    // and the caller then takes the defaults.
    std::optional<OptionsFileContent> Content;
    // Why an existing options file could not be read; empty otherwise. Shown to the user.
    std::string Error;
};

// Largest options file read; a genuine one is well under a kilobyte, anything bigger is not ours.
inline constexpr std::size_t MaxOptionsFileBytes = 1 << 20;

// False when `dir` holds an entry named "nodiskflush" that is not a directory; true otherwise.
bool DiskFlushFromMarker(const std::string& dir);

// Reads "nodiskflush" and then "quillon.opt" from `dir` (with or without a trailing "/"). A
// directory named "quillon.opt" counts as no file; a file that cannot be read, or is no regular
// file, gives no content and an error text; a file larger than MaxOptionsFileBytes gives no
// content.
LoadedOptions LoadOptionsFile(const std::string& dir);

// Writes `content` as "quillon.opt" in `dir`: into a new file beside it that then replaces the old
// one, so a failed write leaves the previous file whole. False with the reason in `error` (when
// given) on any failure.
bool SaveOptionsFile(const std::string& dir, const OptionsFileContent& content, std::string* error);

}  // namespace quillon
