#include "core/processes/SocketProcesses.h"

#include <gtest/gtest.h>

#include "tests/core/processes/FakeProc.h"

namespace quillon {
namespace {

using Answer = SocketProcesses::Answer;
using test::FakeProc;

class SocketProcessesTest : public testing::Test {
  protected:
    SocketProcessesTest() {
        tree.AddProcess(100, "nginx", 5000, std::string("nginx\0-g\0x\0", 11));
        tree.AddSocket(100, 3, 7001);
        tree.AddProcess(200, "curl", 6000);
        tree.AddSocket(200, 5, 7002);
    }

    // Asks for `inode` as reported before any further scan, at `nowUs`.
    Answer Ask(std::uint64_t inode, std::int64_t nowUs, OwnerRef& owner) {
        return processes.Find(inode, processes.ScanCount(), nowUs, owner);
    }

    FakeProc tree;
    ProcFs proc{tree.Root()};
    SocketProcesses processes{proc, SocketProcesses::Limits{}};
};

TEST_F(SocketProcessesTest, FindsTheHolderAndRemembersIt) {
    OwnerRef owner;
    ASSERT_EQ(Ask(7001, 0, owner), Answer::Found);
    EXPECT_EQ(owner->What, Owner::Kind::Process);
    EXPECT_EQ(owner->Text, "nginx 100");
    EXPECT_EQ(owner->CommandLine, "nginx -g x");
    EXPECT_EQ(owner->StartTime, 5000u);
    // The scan learned every socket: the other one needs no scan of its own, even at once.
    ASSERT_EQ(Ask(7002, 1, owner), Answer::Found);
    EXPECT_EQ(owner->Text, "curl 200");
    ASSERT_EQ(Ask(7001, 2, owner), Answer::Found);
    EXPECT_EQ(processes.Stats().Scans, 1u);
    EXPECT_EQ(processes.CachedProcesses(), 2u);
}

TEST_F(SocketProcessesTest, AMissScansAgainAtMostOncePerInterval) {
    OwnerRef owner;
    ASSERT_EQ(Ask(7001, 0, owner), Answer::Found);
    // A socket opened after that scan: the next scan may run 20 ms after the last.
    tree.AddSocket(200, 6, 7003);
    EXPECT_EQ(Ask(7003, 5000, owner), Answer::Later);
    EXPECT_EQ(processes.NextScanUs(), 20000);
    EXPECT_EQ(Ask(7003, 19999, owner), Answer::Later);
    ASSERT_EQ(Ask(7003, 20000, owner), Answer::Found);
    EXPECT_EQ(owner->Text, "curl 200");
    EXPECT_EQ(processes.Stats().Scans, 2u);
}

TEST_F(SocketProcessesTest, ANewSocketOfARecentHolderIsFoundWithoutWaitingForAScan) {
    OwnerRef owner;
    ASSERT_EQ(Ask(7002, 0, owner), Answer::Found);  // curl: a recent holder now
    tree.AddSocket(200, 6, 7003);
    tree.AddSocket(100, 6, 7004);
    ASSERT_EQ(Ask(7003, 2000, owner), Answer::Found);
    EXPECT_EQ(owner->Text, "curl 200");
    EXPECT_EQ(processes.Stats().RecentHits, 1u);
    // nginx held none we asked for: its new socket waits for the full scan.
    EXPECT_EQ(Ask(7004, 4000, owner), Answer::Later);
    EXPECT_EQ(processes.Stats().Scans, 1u);
    ASSERT_EQ(Ask(7004, 20000, owner), Answer::Found);
    EXPECT_EQ(owner->Text, "nginx 100");
}

TEST_F(SocketProcessesTest, ASocketNoScanSeesIsNotSeenWithoutScanningForEveryQuestion) {
    OwnerRef owner;
    EXPECT_EQ(Ask(9999, 0, owner), Answer::NotSeen);  // another user's, say
    // Asked again (another conversation with that socket) soon after: no new scan.
    EXPECT_EQ(Ask(9999, 30000, owner), Answer::NotSeen);
    EXPECT_EQ(processes.Stats().Scans, 1u);
    // A socket reported before a scan that did not see it needs no scan of its own either.
    const std::uint64_t before = processes.ScanCount();
    tree.AddSocket(200, 7, 7006);
    EXPECT_EQ(Ask(7006, 40000, owner), Answer::Found);  // a scan, which does not see 8888
    EXPECT_EQ(processes.Find(8888, before, 40001, owner), Answer::NotSeen);
    EXPECT_EQ(processes.Stats().Scans, 2u);
    // Once the miss is old, it is asked again.
    tree.AddSocket(100, 9, 9999);
    EXPECT_EQ(Ask(9999, 2000000, owner), Answer::Found);
}

TEST_F(SocketProcessesTest, ASocketThatMovedIsLookedForAgain) {
    OwnerRef owner;
    ASSERT_EQ(Ask(7002, 0, owner), Answer::Found);
    // curl handed the socket to nginx and closed its own fd.
    tree.CloseFd(200, 5);
    tree.AddSocket(100, 8, 7002);
    const std::uint64_t before = processes.ScanCount();
    EXPECT_EQ(processes.Find(7002, before, 10000, owner), Answer::Later);
    ASSERT_EQ(processes.Find(7002, before, 20000, owner), Answer::Found);
    EXPECT_EQ(owner->Text, "nginx 100");
}

TEST_F(SocketProcessesTest, AReusedProcessIdNeverBringsBackTheOldName) {
    OwnerRef owner;
    ASSERT_EQ(Ask(7002, 0, owner), Answer::Found);
    // curl ended; a new process got its id and an fd of the same number on another socket.
    tree.RemoveProcess(200);
    tree.AddProcess(200, "wget", 9000);
    tree.AddSocket(200, 5, 7004);
    ASSERT_EQ(Ask(7004, 20000, owner), Answer::Found);
    EXPECT_EQ(owner->Text, "wget 200");
    EXPECT_EQ(owner->StartTime, 9000u);
    // The old socket's fd now names another socket: not held any more.
    EXPECT_EQ(Ask(7002, 40000, owner), Answer::NotSeen);
}

TEST_F(SocketProcessesTest, EndedProcessesExpire) {
    OwnerRef owner;
    ASSERT_EQ(Ask(7001, 0, owner), Answer::Found);
    OwnerRef ended;
    ASSERT_EQ(Ask(7002, 0, ended), Answer::Found);
    EXPECT_EQ(processes.CachedSockets(), 2u);
    EXPECT_EQ(processes.CachedProcesses(), 2u);
    tree.RemoveProcess(200);
    processes.Expire(1000);
    EXPECT_EQ(processes.CachedProcesses(), 1u);
    EXPECT_EQ(processes.CachedSockets(), 1u);
    EXPECT_EQ(processes.Stats().ProcessesEnded, 1u);
    // Owners already handed out stay: results keep the process they were made with.
    EXPECT_EQ(ended->Text, "curl 200");
}

TEST_F(SocketProcessesTest, CachesAreBoundedOldestFirst) {
    SocketProcesses::Limits limits;
    limits.Sockets = 2;
    limits.Processes = 1;
    SocketProcesses small(proc, limits);
    tree.AddSocket(100, 4, 7005);  // three sockets in all
    OwnerRef owner;
    ASSERT_EQ(small.Find(7001, 0, 0, owner), Answer::Found);
    EXPECT_EQ(small.CachedSockets(), 2u);
    EXPECT_EQ(small.Stats().SocketsDropped, 1u);
    ASSERT_EQ(small.Find(7002, small.ScanCount(), 20000, owner), Answer::Found);
    EXPECT_EQ(owner->Text, "curl 200");
    EXPECT_EQ(small.CachedProcesses(), 1u);
    EXPECT_GE(small.Stats().ProcessesDropped, 1u);
}

}  // namespace
}  // namespace quillon
