/*
 * Tests where the program keeps its options and its capture helper, and how private directories
 * are created. Both path functions take the program directory, the installed bin directory and the
 * environment values as arguments, so every case runs without changing the real environment. A
 * temporary folder is used to check the modes of the created directories and that existing ones
 * are left as they are.
 */
#include "core/util/ProgramLocations.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace quillon {
namespace {

// When the program runs from the bin directory, options go to an absolute XDG_CONFIG_HOME, else to
// HOME/.config, else beside the program. Otherwise they are always stored beside the program, and
// the result always ends in '/'. "/usr/bin2/" shows that a bare prefix match does not count as
// installed.
TEST(ProgramLocations, TheOptionsLiveBesideTheProgramUnlessItRunsInstalled) {
    struct Case {
        const char* name;
        const char* programDir;
        const char* configHome;
        const char* home;
        const char* expected;
    };
    const char* bin = "/usr/bin";
    const Case cases[] = {
        {"build tree", "/home/ann/quillon/build/", "/home/ann/.cfg", "/home/ann",
         "/home/ann/quillon/build/"},
        {"copied folder", "/opt/quillon", "", "/home/ann", "/opt/quillon/"},
        {"installed, XDG_CONFIG_HOME set", "/usr/bin/", "/home/ann/.cfg", "/home/ann",
         "/home/ann/.cfg/quillon/"},
        {"installed, XDG_CONFIG_HOME with a trailing slash", "/usr/bin/", "/home/ann/.cfg/",
         "/home/ann", "/home/ann/.cfg/quillon/"},
        {"installed, XDG_CONFIG_HOME unset", "/usr/bin/", "", "/home/ann",
         "/home/ann/.config/quillon/"},
        {"installed, a relative XDG_CONFIG_HOME counts as unset", "/usr/bin/", "cfg", "/home/ann",
         "/home/ann/.config/quillon/"},
        {"installed, no home at all", "/usr/bin/", "", "", "/usr/bin/"},
        {"a directory that only starts like the installed one", "/usr/bin2/", "/c", "/h",
         "/usr/bin2/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OptionsDirFor(c.programDir, bin, c.configHome, c.home), c.expected) << c.name;
    }
}

TEST(ProgramLocations, TheHelperIsBesideTheProgramUnlessItRunsInstalled) {
    // The installed path is used only when the program directory is the bin directory. Otherwise
    // "quillon-capture" is looked for in the program's own directory, and a '/' is added when the
    // directory lacks one.
    const char* installed = "/usr/libexec/quillon/quillon-capture";
    EXPECT_EQ(CaptureHelperPathFor("/usr/bin/", "/usr/bin", installed), installed);
    EXPECT_EQ(CaptureHelperPathFor("/home/ann/quillon/build", "/usr/bin", installed),
              "/home/ann/quillon/build/quillon-capture");
}

TEST(ProgramLocations, PrivateDirectoriesAreCreatedForTheUserAloneAndExistingOnesKept) {
    const test::TempFolder folder("locations");
    const std::filesystem::path top = folder.Path();
    // Sets a known mode first so that the check further down can show the existing parent was not
    // changed.
    ASSERT_EQ(chmod(top.c_str(), 0755), 0);
    const std::string dir = (top / ".config" / "quillon").string() + "/";

    // Every missing level must be created with mode 0700, while the existing parent keeps 0755.
    EXPECT_TRUE(MakePrivateDirectories(dir));
    for (const auto& path : {top / ".config", top / ".config" / "quillon"}) {
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0) << path;
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0700u) << path;
    }
    struct stat status {};
    ASSERT_EQ(stat(top.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    EXPECT_TRUE(MakePrivateDirectories(dir));  // again: nothing to do

    // A file where a directory belongs is no directory.
    const std::string blocked = (top / "file").string();
    // A regular file where a directory belongs makes the creation fail.
    ASSERT_EQ(std::system(("touch " + blocked).c_str()), 0);
    EXPECT_FALSE(MakePrivateDirectories(blocked + "/quillon/"));
}

}  // namespace
}  // namespace quillon
