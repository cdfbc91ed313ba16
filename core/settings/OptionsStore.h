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
    // The file exists but could not be read: the end of the run must leave it as it is, or the
    // user's settings would be lost to the defaults.
    bool KeepFile = false;
};

// Largest options file read; a genuine one is well under a kilobyte, anything bigger is not ours.
inline constexpr std::size_t MaxOptionsFileBytes = 1 << 20;

// False for a process that runs as root or with raised privilege (set-user-id, set-group-id, file
// capabilities): it must not follow a symbolic link someone else may have placed.
bool MayFollowOptionsLinks();

// False when `dir` holds an entry named "nodiskflush" that is not a directory; true otherwise.
bool DiskFlushFromMarker(const std::string& dir);

// Reads "nodiskflush" and then "quillon.opt" from `dir` (with or without a trailing "/"). A
// directory named "quillon.opt" counts as no file; a file that cannot be read, is no regular file,
// or is a symbolic link that may not be followed (below) gives no content, an error text and
// KeepFile; a file larger than MaxOptionsFileBytes gives no content.
LoadedOptions LoadOptionsFile(const std::string& dir, bool followLinks = MayFollowOptionsLinks());

// Writes `content` as "quillon.opt" in `dir`: into a new file beside it that then replaces the old
// one, so a failed write leaves the previous file whole. The new file keeps the old one's owner and
// mode. A symbolic link is followed (and stays a link) only when `followLinks` and the link, its
// target and this process's user share one owner. A file without write permission, a link that is
// not followed, or anything but a regular file is left untouched. False with the reason in `error`
// (when given) on any failure.
bool SaveOptionsFile(const std::string& dir, const OptionsFileContent& content, std::string* error,
                     bool followLinks = MayFollowOptionsLinks());

}  // namespace quillon
