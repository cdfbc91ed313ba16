#pragma once
// What a shell command writes to its standard output, for tests that ask other tools (tshark,
// tcpdump, ip) what they see.

#include <stdio.h>

#include <string>

namespace quillon::test {

// The standard output of `command` run by the shell, empty when it could not run.
inline std::string CommandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

}  // namespace quillon::test
