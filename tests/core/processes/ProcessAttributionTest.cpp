/*
 * Exercises the attribution engine against a fake process tree and fake socket lookups.
 * Conversations are pushed onto a bounded queue. A background thread started by Start looks each
 * one up and stores the owners in a bounded results table. Readers then query that table with
 * Find, FindMany and HasLocalEnd. Each test builds the engine through the fixture's Make before
 * touching tree or sockets, and calls Stop before it ends. Counters are checked to confirm
 * refusals, drops and repeats.
 */
#include "core/processes/ProcessAttribution.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/core/processes/FakeProc.h"
#include "tests/core/processes/FakeSockets.h"

namespace quillon {
namespace {

using namespace test;

// Polls the condition every millisecond and gives up after ten seconds, so a stuck background
// thread fails the assertion instead of hanging the test.
template <typename Condition>
bool WaitFor(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// An engine over a fake /proc with one process ("srv" 300, sockets 8000 to 8099) and fake
// sockets: UDP 198.18.0.1:N from 198.18.7.7:9 is socket 8000 + N - 1000.
class ProcessAttributionTest : public testing::Test {
  protected:
    // Port 1003, for example, maps to socket 8003, which the tree gives to fd 13 of process 300.
    // The fake is moved into the engine, so its raw pointer is kept in sockets just before the
    // move.
    std::unique_ptr<ProcessAttribution> Make(std::size_t queueSlots, std::size_t maxResults) {
        tree.AddProcess(300, "srv", 1);
        for (int i = 0; i < 100; ++i)
            tree.AddSocket(300, 10 + i, 8000u + static_cast<unsigned>(i));
        auto fake = std::make_unique<FakeSockets>();
        for (std::uint16_t port = 1000; port < 1100; ++port) {
            const Endpoint self = At("198.18.0.1", port);
            // Each answer is a UDP socket in the close state owned by the current effective uid.
            fake->Answer(OwnerProtocolUdp, self, Peer(),
                         Sock(self, Peer(), SocketState::Close, geteuid(), 8000u + port - 1000u));
        }
        sockets = fake.get();
        AttributionOptions options;
        options.QueueSlots = queueSlots;
        options.MaxResults = maxResults;
        options.ProcRoot = tree.Root();
        return std::make_unique<ProcessAttribution>(
            options, std::move(fake),
            std::make_shared<const LocalAddresses>(std::vector<IpAddress>{Ip("198.18.0.1")}));
    }
    static Endpoint Peer() { return At("198.18.7.7", 9); }
    // The peer comes first and the local end second; the fake answers were registered with the
    // local end as self.
    static ConversationEnds Conversation(std::uint16_t port) {
        return ConversationEnds{OwnerProtocolUdp, Peer(), At("198.18.0.1", port)};
    }

    FakeProc tree;
    FakeSockets* sockets = nullptr;  // owned by the engine
};

TEST_F(ProcessAttributionTest, AFullQueueIsCountedNeverWaitedFor) {
    auto engine = Make(4, 100);
    // Not started: nothing drains the queue.
    int taken = 0;
    // Six pushes into four slots: ports 1000 to 1003 are taken, and the last two return false at
    // once and are counted as QueueFull.
    for (std::uint16_t port = 1000; port < 1006; ++port)
        taken += engine->Push(Conversation(port)) ? 1 : 0;
    EXPECT_EQ(taken, 4);
    EXPECT_EQ(engine->Counters().QueueFull, 2u);
    EXPECT_EQ(engine->Counters().Pushed, 4u);

    // What was queued is looked up once the thread runs.
    engine->Start();
    ASSERT_TRUE(WaitFor([&] { return engine->Counters().Results == 4; }));
    EXPECT_EQ(OwnersText(*engine->Find(Conversation(1003))), "srv 300");
    // Port 1004 was refused by the full queue, so no result was ever made for it.
    EXPECT_FALSE(engine->Find(Conversation(1004)).has_value());
    engine->Stop();
}

TEST_F(ProcessAttributionTest, ReadersFindResultsWhileTheTableStaysBounded) {
    // A results table of three: five lookups force the two oldest out.
    auto engine = Make(64, 3);
    engine->Start();
    const std::uint64_t version = engine->Version();
    for (std::uint16_t port = 1000; port < 1005; ++port) {
        ASSERT_TRUE(engine->Push(Conversation(port)));
        // Each push wakes the sleeping thread.
        ASSERT_TRUE(WaitFor([&] { return engine->Find(Conversation(port)).has_value(); }));
    }
    EXPECT_GT(engine->Version(), version);
    const AttributionCounters counters = engine->Counters();
    EXPECT_EQ(counters.Results, 5u);
    EXPECT_EQ(counters.ResultsDropped, 2u);
    EXPECT_FALSE(engine->Find(Conversation(1001)).has_value());  // the oldest went first

    std::vector<ConversationOwners> found;
    // FindMany fills found in the order asked: 1001 was dropped, 1002 remains and 1004 is the
    // newest.
    engine->FindMany({Conversation(1001), Conversation(1002), Conversation(1004)}, found);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(OwnersText(found[0]), "");
    EXPECT_EQ(OwnersText(found[1]), "srv 300");
    EXPECT_EQ(found[2].A, nullptr);  // the peer is not this host
    EXPECT_EQ(found[2].B->Text, "srv 300");

    EXPECT_TRUE(engine->HasLocalEnd(Conversation(1000)));
    EXPECT_TRUE(engine->HasLocalEnd({OwnerProtocolTcp, At("127.0.0.1", 1), Peer()}));
    EXPECT_FALSE(engine->HasLocalEnd({OwnerProtocolTcp, At("198.18.0.2", 1), Peer()}));

    // A conversation already known is not looked up again.
    ASSERT_TRUE(engine->Push(Conversation(1004)));
    // Six pushes but only five finds: the repeat is counted under Repeats and never reaches the
    // socket lookup.
    ASSERT_TRUE(WaitFor([&] { return engine->Counters().Repeats == 1; }));
    engine->Stop();
    EXPECT_EQ(sockets->finds, 5);
    EXPECT_GT(engine->ThreadCpuNs(), 0u);
}

TEST_F(ProcessAttributionTest, StopsPromptlyAndStartsAgain) {
    auto engine = Make(64, 100);
    engine->Start();
    const auto before = std::chrono::steady_clock::now();
    engine->Stop();
    // The thread sleeps up to a second between housekeeping rounds; a stop wakes it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    EXPECT_FALSE(engine->Running());
    // A push while stopped still queues the conversation, and the next Start looks it up.
    ASSERT_TRUE(engine->Push(Conversation(1000)));
    engine->Start();
    ASSERT_TRUE(WaitFor([&] { return engine->Find(Conversation(1000)).has_value(); }));
    engine->Stop();
    // Clear empties the results and resets the Results counter.
    engine->Clear();
    EXPECT_FALSE(engine->Find(Conversation(1000)).has_value());
    EXPECT_EQ(engine->Counters().Results, 0u);
}

}  // namespace
}  // namespace quillon
