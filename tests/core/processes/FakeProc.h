#pragma once
// A process file system of the test's own in a temporary folder: processes with a name, a command
// line, a start time and open files, sockets among them as "socket:[INODE]" links.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/support/TempFolder.h"

namespace quillon::test {

class FakeProc {
  public:
    const std::string& Root() const { return root_.Path(); }

    // A process as the kernel shows one; `commandLine` is written as given (NULs included).
    void AddProcess(int pid, const std::string& name, std::uint64_t startTime,
                    const std::string& commandLine = "") {
        const std::string dir = Dir(pid);
        std::filesystem::create_directories(dir + "/fd");
        Write(dir + "/comm", name + "\n");
        Write(dir + "/cmdline", commandLine);
        Write(dir + "/stat", std::to_string(pid) + " (" + name +
                                 ") S 1 1 1 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 " +
                                 std::to_string(startTime) + " 10000 300 18446744073709551615\n");
    }
    void AddSocket(int pid, int fd, std::uint64_t inode) {
        AddLink(pid, fd, "socket:[" + std::to_string(inode) + "]");
    }
    void AddLink(int pid, int fd, const std::string& target) {
        std::filesystem::create_symlink(target, Dir(pid) + "/fd/" + std::to_string(fd));
    }
    void CloseFd(int pid, int fd) {
        std::filesystem::remove(Dir(pid) + "/fd/" + std::to_string(fd));
    }
    void RemoveProcess(int pid) { std::filesystem::remove_all(Dir(pid)); }

  private:
    std::string Dir(int pid) const { return root_.File(std::to_string(pid)); }
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    TempFolder root_{"proc"};
};

}  // namespace quillon::test
