// A program started while a capture runs (a URL opener, a helper) must not inherit the capture's
// descriptors: the packet socket sends raw frames without any right of its own.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/sources/CaptureLayer.h"
#include "tests/core/capture/LiveNet.h"

extern char** environ;

namespace quillon {
namespace {

using namespace live;

// What every descriptor of a freshly started child refers to ("socket:[123]", "pipe:[4]",
// "anon_inode:[eventfd]", a path), one entry per descriptor, as the child itself lists them.
std::multiset<std::string> ChildDescriptors() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2";
        return {};
    }
    struct stat pipeInfo {};
    fstat(out[1], &pipeInfo);
    const std::string ownPipe = "pipe:[" + std::to_string(pipeInfo.st_ino) + "]";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char find[] = "find";
    char fds[] = "/proc/self/fd/";
    char minDepth[] = "-mindepth", one[] = "1", maxDepth[] = "-maxdepth", printf[] = "-printf";
    char format[] = "%l\\n";
    char* argv[] = {find, fds, minDepth, one, maxDepth, one, printf, format, nullptr};
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, find, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(out[0]);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start find";
        return {};
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::multiset<std::string> links;
    std::istringstream lines(text);
    // Left out: the child's output pipe and what find itself opens in /proc.
    for (std::string line; std::getline(lines, line);) {
        if (line != ownPipe && line.rfind("/proc/", 0) != 0)
            links.insert(line);
    }
    return links;
}

// "socket:[inode]" of every packet socket in this network namespace.
std::set<std::string> PacketSockets() {
    std::set<std::string> sockets;
    std::ifstream table("/proc/net/packet");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string field, inode;
        while (fields >> field)
            inode = field;
        sockets.insert("socket:[" + inode + "]");
    }
    return sockets;
}

TEST(CaptureCloseOnExec, AProgramStartedDuringACaptureInheritsNoCaptureDescriptor) {
    if (!CanCapture())
        GTEST_SKIP() << NoRightsMessage;
    const std::multiset<std::string> before = ChildDescriptors();
    ASSERT_FALSE(before.empty());

    CaptureLayer layer;
    ASSERT_TRUE(layer.Create()) << layer.LastError();
    ASSERT_TRUE(layer.BindInterface("lo")) << layer.LastError();
    ASSERT_TRUE(layer.SwitchToReceiveAll()) << layer.LastError();
    const std::set<std::string> packetSockets = PacketSockets();
    ASSERT_FALSE(packetSockets.empty());

    const std::multiset<std::string> during = ChildDescriptors();
    for (const std::string& link : during)
        EXPECT_EQ(packetSockets.count(link), 0u) << "the child holds the packet socket " << link;
    EXPECT_EQ(during, before) << "the child inherits nothing that the capture opened";
}

}  // namespace
}  // namespace quillon
