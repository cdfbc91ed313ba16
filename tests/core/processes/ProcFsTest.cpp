/*
 * Tests reading process information from a /proc tree. It first checks the pure text parsers, for
 * socket link targets, stat start times and NUL-separated command lines. It then checks ProcFs
 * over a FakeProc tree built under a root directory of its own. That tree holds processes with
 * names, start times, command lines and fd links. Last, it reads the real /proc for this test
 * process through a default-constructed ProcFs. ProcFs lists only numeric directories as
 * processes, visits just the fds whose links are sockets, and gives nullopt for a pid that does
 * not exist.
 */
#include "core/processes/ProcFs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "tests/core/processes/FakeProc.h"

namespace quillon {
namespace {

using test::FakeProc;

// Only the exact form socket:[digits] yields an inode, and the largest 64-bit value still parses.
// Empty, non-digit, signed and unterminated brackets give 0, as do other link kinds, so 0 means
// "not a socket".
TEST(ProcText, SocketLinks) {
    const struct {
        const char* Link;
        std::uint64_t Inode;
    } cases[] = {
        {"socket:[12345]", 12345},
        {"socket:[18446744073709551615]", 18446744073709551615ull},
        {"socket:[]", 0},
        {"socket:[12a]", 0},
        {"socket:[-1]", 0},
        {"socket:[123", 0},
        {"pipe:[12345]", 0},
        {"/dev/null", 0},
        {"anon_inode:[eventfd]", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SocketLinkInode(c.Link), c.Inode) << c.Link;
}

TEST(ProcText, StartTimeSurvivesAnyName) {
    // Counting the pid as field 1 and the name as field 2, 987654 is field 22 of this line. Every
    // case with an intact name must reach that same field.
    const std::string tail = " S 1 1 1 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 10000 300\n";
    const struct {
        std::string Stat;
        // The cases with ')' inside the name show that fields are counted from the last ')' in the
        // line. Counting from the first one would shift every field that follows.
        std::optional<std::uint64_t> Start;
    } cases[] = {
        {"42 (bash)" + tail, 987654},
        {"42 (a b) c)" + tail, 987654},  // a name with spaces and ')'
        {"42 ())) (x)" + tail, 987654},
        {"42 (bash) S 1 2 3", std::nullopt},  // cut short
        {"42 bash" + tail, std::nullopt},     // no name in parentheses
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatStartTime(c.Stat), c.Start) << c.Stat;
    // A lone ')' leaves no fields after the name, so it must give nullopt.
    EXPECT_TRUE(StatStartTime(std::string(1, ')')) == std::nullopt);
}

TEST(ProcText, CommandLineJoinsItsArguments) {
    // The explicit lengths keep the embedded NULs, which a plain char* constructor would cut at.
    // Each NUL between arguments becomes one space, and trailing NULs add nothing, so "sleep\0\0"
    // reads "sleep".
    EXPECT_EQ(CommandLineText(std::string("curl\0-s\0http://x/\0", 19)), "curl -s http://x/");
    EXPECT_EQ(CommandLineText(""), "");
    EXPECT_EQ(CommandLineText(std::string("sleep\0\0", 7)), "sleep");
}

TEST(ProcFs, ReadsTheTree) {
    FakeProc tree;
    // The command line is given NUL-separated, as the kernel stores it; its length counts the
    // final terminator.
    tree.AddProcess(100, "nginx", 5000, std::string("nginx: master\0-g\0daemon off;\0", 30));
    tree.AddSocket(100, 3, 7001);
    tree.AddSocket(100, 7, 7002);
    // The links to /dev/null and to a pipe with a bracketed number are fds that are not sockets.
    // VisitSockets and SocketOf must skip them.
    tree.AddLink(100, 4, "/dev/null");
    tree.AddLink(100, 5, "pipe:[7003]");
    tree.AddProcess(200, "curl", 6000);
    // Non-numeric directories, as the real /proc has, must not be taken for processes.
    std::filesystem::create_directories(tree.Root() + "/self");  // not a process id
    std::filesystem::create_directories(tree.Root() + "/sys");

    const ProcFs proc(tree.Root());
    ASSERT_TRUE(proc.Ready());
    std::vector<int> pids = proc.Processes();
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (std::vector<int>{100, 200}));

    std::map<int, std::uint64_t> sockets;
    EXPECT_TRUE(proc.VisitSockets(100, [&](int fd, std::uint64_t inode) { sockets[fd] = inode; }));
    EXPECT_EQ(sockets, (std::map<int, std::uint64_t>{{3, 7001}, {7, 7002}}));
    // A process with no socket fds still returns true and never calls the visitor; only a missing
    // pid returns false.
    EXPECT_TRUE(proc.VisitSockets(200, [](int, std::uint64_t) { ADD_FAILURE(); }));
    EXPECT_FALSE(proc.VisitSockets(300, [](int, std::uint64_t) {}));

    EXPECT_EQ(proc.SocketOf(100, 7), 7002u);
    // A non-socket fd and an fd that does not exist both give 0.
    EXPECT_EQ(proc.SocketOf(100, 4), 0u);
    EXPECT_EQ(proc.SocketOf(100, 9), 0u);
    EXPECT_EQ(proc.StartTime(100), 5000u);
    EXPECT_EQ(proc.Name(100), "nginx");
    EXPECT_EQ(proc.CommandLine(100), "nginx: master -g daemon off;");
    // A process with no command line reads as empty text, not nullopt; only the missing pid 300
    // gives nullopt.
    EXPECT_EQ(proc.CommandLine(200), "");
    EXPECT_EQ(proc.Name(300), std::nullopt);
    EXPECT_EQ(proc.StartTime(300), std::nullopt);
}

TEST(ProcFs, KeepsCommandLinesShort) {
    FakeProc tree;
    tree.AddProcess(100, "big", 1, std::string(100000, 'x'));
    const ProcFs proc(tree.Root());
    // Reading stops at MaxCommandLine bytes, so a 100000-byte argument comes back exactly that
    // long.
    EXPECT_EQ(proc.CommandLine(100)->size(), ProcFs::MaxCommandLine);
}

TEST(ProcFs, ReadsThisProcess) {
    // Default-constructed, ProcFs reads the real /proc, where the test binary's name must appear
    // in its own command line.
    const ProcFs proc;
    const int pid = getpid();
    ASSERT_TRUE(proc.StartTime(pid).has_value());
    EXPECT_FALSE(proc.Name(pid)->empty());
    EXPECT_NE(proc.CommandLine(pid)->find("quillon_core_tests"), std::string::npos);
}

}  // namespace
}  // namespace quillon
