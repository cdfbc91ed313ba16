#pragma once
// Opening a file a user or a second start names, where the name may stand for a named pipe, a
// device or a folder: opening one of those for reading can wait for ever (a FIFO without a
// writer) or read without end (/dev/zero), so only regular files are opened.

#include <cstdio>
#include <string>

namespace quillon {

// Why `path` is no file to read packets from, without opening it: "It is a folder, not a file.",
// "It is a named pipe (FIFO), not a file." ...; empty for a regular file or a path that cannot be
// looked at (opening it then says why).
std::string NotRegularFileText(const std::string& path);

// Opens `path` for reading, close-on-exec, never waiting in open: null with `error` (English) when
// it cannot be opened or is no regular file.
FILE* OpenRegularFile(const std::string& path, std::string& error);

}  // namespace quillon
