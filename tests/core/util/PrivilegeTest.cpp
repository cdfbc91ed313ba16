/*
 * Tests the privilege helpers that detect root or capabilities, drop every capability, forbid new
 * privileges, and strip environment variables and Qt options that could load code. Tests that
 * change users or capabilities run inside a forked child, so the test process keeps its own
 * rights. The fixture skips those tests unless the process runs as root. Results are read back
 * from /proc/self/status and through libcap.
 */
#include "core/util/Privilege.h"

#include <gtest/gtest.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace quillon {
namespace {

// The numeric user id the children switch to.
constexpr uid_t Nobody = 65534;

// Runs `check` in a forked child, so changes to users and capabilities stay there; true when it
// returned true.
bool InChild(const std::function<bool()>& check) {
    // When fork fails, child is negative and the result is false. The child leaves with _exit, so
    // the parent's exit handlers and buffered output are not run twice.
    const pid_t child = fork();
    if (child == 0) {
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The value of a line of /proc/self/status ("CapEff", "NoNewPrivs" ...), empty when missing.
std::string StatusField(const std::string& name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // rfind at position 0 checks that the line starts with "name:". Blanks after the colon are
        // skipped, so the value is what follows them.
        if (line.rfind(name + ":", 0) == 0) {
            const std::size_t value = line.find_first_not_of(" \t", name.size() + 1);
            return value == std::string::npos ? "" : line.substr(value);
        }
    }
    return {};
}

bool NoCapabilityLeft() {
    // Each capability set is shown as 16 hex digits, and all four sets must be zero.
    return StatusField("CapEff") == "0000000000000000" &&
           StatusField("CapPrm") == "0000000000000000" &&
           StatusField("CapInh") == "0000000000000000" &&
           StatusField("CapAmb") == "0000000000000000";
}

// Raises one capability in the effective set only. cap_set_proc fails when that capability is not
// in the permitted set, which the tests use to check that a drop is final.
bool SetEffective(cap_value_t capability) {
    cap_t caps = cap_get_proc();
    const bool set = caps != nullptr &&
                     cap_set_flag(caps, CAP_EFFECTIVE, 1, &capability, CAP_SET) == 0 &&
                     cap_set_proc(caps) == 0;
    cap_free(caps);
    return set;
}

class PrivilegeAsRoot : public ::testing::Test {
  protected:
    // A skipped SetUp makes GoogleTest skip the whole test body.
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "changing users and capabilities needs root";
        }
    }
};

TEST_F(PrivilegeAsRoot, RootCountsAsPrivilegedAndAPlainUserDoesNot) {
    EXPECT_TRUE(RunsPrivileged());
    // A plain setuid from root to another user, without PR_SET_KEEPCAPS, leaves the child with no
    // capabilities.
    EXPECT_TRUE(InChild([] { return setuid(Nobody) == 0 && !RunsPrivileged(); }));
}

TEST_F(PrivilegeAsRoot, AUserWithOneEffectiveCapabilityCountsAsPrivileged) {
    EXPECT_TRUE(InChild([] {
        // Keep the permitted set across the change of user; the effective set is cleared.
        if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setresuid(Nobody, Nobody, Nobody) != 0) {
            return false;
        }
        const bool plainAfterChange = !RunsPrivileged();
        // The user must first count as unprivileged, then count as privileged once one capability
        // is effective. This shows that the check looks at effective capabilities as well as the
        // user id.
        return plainAfterChange && SetEffective(CAP_NET_RAW) && RunsPrivileged();
    }));
}

// True when a program started now holds no capability; it reads its own status.
bool StartedProgramHoldsNone() {
    // The shell and grep run as new processes, so /proc/self/status here belongs to the started
    // grep, not to the caller.
    return std::system(
               "grep -qE '^CapEff:[[:space:]]+0+$' /proc/self/status && "
               "grep -qE '^CapPrm:[[:space:]]+0+$' /proc/self/status") == 0;
}

TEST_F(PrivilegeAsRoot, DroppingEveryCapabilityEmptiesTheSetsForGood) {
    // As root: nothing is left, and a program started later does not get root's back.
    EXPECT_FALSE(InChild(StartedProgramHoldsNone)) << "the check sees root's capabilities";
    EXPECT_TRUE(InChild([] {
        return DropAllCapabilities() && NoCapabilityLeft() && StartedProgramHoldsNone() &&
               StatusField("NoNewPrivs") == "0";  // the helper's file capability still applies
    }));
    // As a user holding a capability: it is gone and cannot be taken back.
    EXPECT_TRUE(InChild([] {
        if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setresuid(Nobody, Nobody, Nobody) != 0 ||
            !SetEffective(CAP_NET_RAW) || !RunsPrivileged()) {
            return false;
        }
        // After the drop the permitted set is empty, so raising CAP_NET_RAW again must fail.
        return DropAllCapabilities() && NoCapabilityLeft() && !RunsPrivileged() &&
               !SetEffective(CAP_NET_RAW);
    }));
}

TEST(Privilege, ForbiddingNewPrivilegesHolds) {
    EXPECT_TRUE(InChild([] { return ForbidNewPrivileges() && StatusField("NoNewPrivs") == "1"; }));
}

TEST(Privilege, TheVariablesThatLoadCodeAreRemovedAndOthersKept) {
    // These setenv calls and RemoveCodeLoadingVariables act on the test process itself, not on a
    // child.
    for (const std::string_view name : CodeLoadingVariables()) {
        setenv(std::string(name).c_str(), "/tmp/elsewhere", 1);
    }
    // A Qt variable that loads no code, which must survive the removal unchanged.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    RemoveCodeLoadingVariables();
    for (const char* name :
         {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_PLATFORMTHEME",
          "QT_STYLE_OVERRIDE", "QT_QPA_GENERIC_PLUGINS", "GTK_MODULES", "GTK_PATH"}) {
        EXPECT_EQ(getenv(name), nullptr) << name;
    }
    ASSERT_NE(getenv("QT_QPA_PLATFORM"), nullptr);
    EXPECT_STREQ(getenv("QT_QPA_PLATFORM"), "offscreen");
}

// Options that load code (style, platformpluginpath, plugin and platformtheme) are removed with
// their values, in one-dash, two-dash or "=" form. A trailing option with no value is removed
// alone. -stylesheet, -platform, "-" and "--" are kept.
TEST(Privilege, QtOptionsThatLoadCodeAreRemovedWithTheirValues) {
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {{"quillon", "a.pcap"}, {"quillon", "a.pcap"}},
        {{"quillon", "-style", "evil", "a.pcap"}, {"quillon", "a.pcap"}},
        {{"quillon", "--style", "evil"}, {"quillon"}},
        {{"quillon", "-style=evil", "b"}, {"quillon", "b"}},
        {{"quillon", "-platformpluginpath", "/tmp/p", "-plugin", "x", "-platformtheme", "t"},
         {"quillon"}},
        {{"quillon", "--platformpluginpath=/tmp/p"}, {"quillon"}},
        {{"quillon", "-style"}, {"quillon"}},  // no value left to take
        {{"quillon", "-stylesheet", "s.qss", "-platform", "offscreen"},
         {"quillon", "-stylesheet", "s.qss", "-platform", "offscreen"}},
        {{"quillon", "-", "--"}, {"quillon", "-", "--"}},
    };
    for (const Case& c : cases) {
        // storage owns the strings and argv points into them, ending in nullptr like a real argv,
        // so the function can reorder the pointers in place.
        std::vector<std::string> storage = c.in;
        std::vector<char*> argv;
        for (std::string& argument : storage) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const int argc = RemoveCodeLoadingArguments(static_cast<int>(c.in.size()), argv.data());
        std::vector<std::string> kept(argv.begin(), argv.begin() + argc);
        EXPECT_EQ(kept, c.out) << ::testing::PrintToString(c.in);
        // After compaction the entry at the new argc must still be the terminating null.
        EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr);
    }
}

}  // namespace
}  // namespace quillon
