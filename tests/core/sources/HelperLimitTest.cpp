// How many capture helpers one user may run: the configuration's limit, and the count of the
// user's running helpers read from the process file system.
#include "core/sources/HelperLimit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/core/processes/FakeProc.h"

namespace quillon {
namespace {

TEST(HelperLimit, TheConfigurationSetsTheLimitAndABadValueKeepsTheDefault) {
    const struct {
        const char* Text;
        int Limit;
    } cases[] = {
        {"", DefaultMaxHelpersPerUser},
        {"MaxHelpersPerUser=2\n", 2},
        {"# comment\n\n  MaxHelpersPerUser = 7 \r\n", 7},
        {"MaxHelpersPerUser=2\nMaxHelpersPerUser=3", 3},
        {"#MaxHelpersPerUser=2\n", DefaultMaxHelpersPerUser},
        {"MaxHelpersPerUser=64\n", 64},
        {"MaxHelpersPerUser=65\n", DefaultMaxHelpersPerUser},
        {"MaxHelpersPerUser=0\n", DefaultMaxHelpersPerUser},
        {"MaxHelpersPerUser=-1\n", DefaultMaxHelpersPerUser},
        {"MaxHelpersPerUser=2x\n", DefaultMaxHelpersPerUser},
        {"MaxHelpersPerUser=99999999999\n", DefaultMaxHelpersPerUser},
        {"MaxHelpersPerUserX=2\n", DefaultMaxHelpersPerUser},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaxHelpersPerUserIn(c.Text), c.Limit) << c.Text;
    EXPECT_EQ(ReadMaxHelpersPerUser("/nonexistent/quillon/capture.conf"), DefaultMaxHelpersPerUser);
}

// A /proc/PID/status as the kernel writes it, cut to the lines that matter and a few around.
std::string StatusText(const std::string& name, uid_t realUid, char state = 'S',
                       uid_t effectiveUid = 0) {
    const std::string real = std::to_string(realUid);
    const std::string effective = std::to_string(effectiveUid);
    return "Name:\t" + name + "\nUmask:\t0022\nState:\t" + state +
           " (sleeping)\nTgid:\t42\nPid:\t42\nPPid:\t1\nUid:\t" + real + "\t" + effective + "\t" +
           effective + "\t" + effective + "\nGid:\t100\t100\t100\t100\nVmRSS:\t  1000 kB\n";
}

TEST(HelperLimit, TheStatusGivesTheNameTheRealUidAndWhetherTheProcessEnded) {
    const auto status = ProcessStatusIn(StatusText("Web Content", 1000, 'R', 0));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->Name, "Web Content");
    EXPECT_EQ(status->RealUid, 1000u) << "the real uid, not the effective one";
    EXPECT_FALSE(status->Ended);
    EXPECT_TRUE(ProcessStatusIn(StatusText("x", 1000, 'Z'))->Ended);
    EXPECT_TRUE(ProcessStatusIn(StatusText("x", 1000, 'X'))->Ended);
    for (const char* broken :
         {"", "Name:\tx\n", "Uid:\t1000\t1000\t1000\t1000\n", "Name:\tx\nUid:\tabc\t1\t1\t1\n",
          "Name:\tx\nUid:\t\n", "Name:\tx\nUid:\t99999999999\t1\t1\t1\n"})
        EXPECT_FALSE(ProcessStatusIn(broken)) << broken;
}

// A process folder of the test's own holding only status files.
class HelperCount : public ::testing::Test {
  protected:
    static constexpr uid_t User = 1000;
    static constexpr uid_t Other = 1001;
    static constexpr const char* Helper = "quillon-capture";

    void AddStatus(int pid, const std::string& text) {
        const std::string dir = proc_.Root() + "/" + std::to_string(pid);
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/status", std::ios::binary) << text;
    }
    void MakeSelf(int pid) {
        std::filesystem::create_directory_symlink(std::to_string(pid), proc_.Root() + "/self");
    }
    int Count(uid_t uid) {
        std::string error;
        const std::optional<int> count = CountProcessesOf(proc_.Root(), uid, Helper, error);
        EXPECT_TRUE(count) << error;
        return count.value_or(-1);
    }

    test::FakeProc proc_;
};

TEST_F(HelperCount, OnlyRunningProcessesOfTheUidWithTheNameCount) {
    AddStatus(100, StatusText(Helper, User));
    AddStatus(101, StatusText(Helper, User, 'R'));
    AddStatus(102, StatusText("quillon", User));                        // the window
    AddStatus(103, StatusText(Helper, Other, 'S', User));               // another user's
    AddStatus(104, StatusText(Helper, User, 'Z'));                      // ended, not yet reaped
    AddStatus(105, StatusText(std::string(Helper) + "x", User));        // another name
    std::filesystem::create_directories(proc_.Root() + "/106");         // vanished meanwhile
    std::filesystem::create_directories(proc_.Root() + "/107/status");  // cannot be read
    AddStatus(108, "Name:\tquillon-capture\n");                         // no uid
    std::filesystem::create_directories(proc_.Root() + "/sys");
    MakeSelf(100);
    EXPECT_EQ(Count(User), 2);
    EXPECT_EQ(Count(Other), 1);
    EXPECT_EQ(Count(4242), 0);

    std::string error;
    EXPECT_FALSE(CountProcessesOf(proc_.Root() + "/none", User, Helper, error));
    EXPECT_NE(error.find("/none"), std::string::npos) << error;
}

TEST_F(HelperCount, TheLimitCountsTheCallerAndNoOtherUserCanTakeItsPlaces) {
    AddStatus(100, StatusText(Helper, User));
    AddStatus(101, StatusText(Helper, User));
    MakeSelf(101);
    // Another user running as many helpers as he likes, or processes named as the helper,
    // takes none of this user's places.
    for (int pid = 200; pid < 210; ++pid)
        AddStatus(pid, StatusText(Helper, Other, 'S', User));
    std::string error;
    EXPECT_TRUE(WithinHelperLimit(proc_.Root(), User, 2, error)) << error;
    EXPECT_FALSE(WithinHelperLimit(proc_.Root(), User, 1, error));
    EXPECT_EQ(error, TooManyHelpersText(1));
    EXPECT_NE(error.find("at most 1 capture helpers"), std::string::npos);
    EXPECT_TRUE(WithinHelperLimit(proc_.Root(), 0, 1, error)) << "root is not limited";

    // A helper that ended gives its place back at once.
    AddStatus(100, StatusText(Helper, User, 'Z'));
    EXPECT_TRUE(WithinHelperLimit(proc_.Root(), User, 1, error)) << error;

    // Without its own status the helper cannot tell and does not start.
    std::filesystem::remove(proc_.Root() + "/self");
    error.clear();
    EXPECT_FALSE(WithinHelperLimit(proc_.Root(), User, 4, error));
    EXPECT_FALSE(error.empty());
}

TEST(HelperLimit, TheMachinesProcessesAreReadAndThisOneCounts) {
    const auto self = ReadProcessStatus("/proc/self/status");
    ASSERT_TRUE(self);
    EXPECT_EQ(self->RealUid, getuid());
    std::string error;
    EXPECT_GE(CountProcessesOf("/proc", getuid(), self->Name, error).value_or(0), 1) << error;
}

}  // namespace
}  // namespace quillon
