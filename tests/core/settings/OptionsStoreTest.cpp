/*
 * Checks loading and saving the options file inside a given directory. LoadOptionsFile returns the
 * parsed content if any, the disk flush flag taken from a nodiskflush marker, an error text for a
 * file it could not read, and KeepFile, which tells the caller to leave an unreadable or
 * unfollowed file alone at the final save. SaveOptionsFile replaces the file as a whole, keeps its
 * owner and mode, refuses read-only files and entries such as FIFOs, directories or links it may
 * not follow, and leaves no temporary file behind.
 */
#include "core/settings/OptionsStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/TempFolder.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

class OptionsStoreTest : public ::testing::Test {
  protected:
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    void WriteFile(const char* name, const std::string& bytes) const {
        // The ofstream is a temporary, so it is closed and its bytes flushed before the statement
        // ends and the code under test reads the file.
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    std::string ReadFile(const char* name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    quillon::test::TempFolder temp_{"options"};
    // dir_ is initialized from temp_, which works only because temp_ is declared first and is
    // therefore constructed first.
    fs::path dir_ = temp_.Path();
};

OptionsFileContent SampleContent() {
    OptionsFileContent content;
    content.AdapterLine = "eth0";
    content.View.Udp = false;
    content.View.PortMode = PortFilterMode::SelectPorts;
    content.View.PortTexts[0] = "80";
    content.View.PortTexts[11] = "abc";
    content.View.Direction = FilterDirection::Through;
    content.View.AddressMode = AddressFilterMode::DirectIp;
    content.View.OctetTexts = {"192", "168", "", "1"};
    content.Capture.Icmp = false;
    content.Capture.PortMode = PortFilterMode::AllPorts;
    content.Capture.PortTexts[3] = "443";
    content.Capture.Direction = FilterDirection::InputOutput;
    content.Capture.AddressMode = AddressFilterMode::DirectMac;
    content.Capture.MacTexts = {"00", "1A", "2B", "3C", "4D", "5E"};
    content.CaptureMemoryMb = 200;
    content.Mode = CaptureMode::BinaryDataOnly;
    return content;
}

TEST_F(OptionsStoreTest, NoDiskFlushMarkerTurnsFlushingOffWithOrWithoutOptionsFile) {
    const std::string valid = WriteOptionsText(SampleContent());
    struct Case {
        const char* name;
        bool marker;
        bool markerIsDirectory;
        bool optionsFile;
        bool expectedFlush;
    };
    // Flushing depends only on whether a regular file named nodiskflush exists; the options file
    // plays no part, and a directory of that name does not count.
    const Case cases[] = {
        {"no marker, no options file", false, false, false, true},
        {"no marker, options file", false, false, true, true},
        {"marker, no options file", true, false, false, false},
        {"marker and options file", true, false, true, false},
        {"a directory named nodiskflush is no marker", true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all clears both names between cases, including the directory made by the last
        // case, so no case sees what an earlier one left.
        fs::remove_all(Path(NoDiskFlushFileName));
        fs::remove_all(Path(OptionsFileName));
        if (c.marker && c.markerIsDirectory) {
            fs::create_directory(Path(NoDiskFlushFileName));
        } else if (c.marker) {
            WriteFile(NoDiskFlushFileName, "");
        }
        if (c.optionsFile) {
            WriteFile(OptionsFileName, valid);
        }
        const LoadedOptions loaded = LoadOptionsFile(dir_.string());
        EXPECT_EQ(loaded.DiskFlush, c.expectedFlush);
        EXPECT_EQ(loaded.Content.has_value(), c.optionsFile);
        // None of these cases yields an error, not even when there is no options file.
        EXPECT_EQ(loaded.Error, "");
    }
}

TEST_F(OptionsStoreTest, DirectoryNamedLikeTheOptionsFileCountsAsNoFile) {
    fs::create_directory(Path(OptionsFileName));
    // A directory under the options file's name reads as if no file were there: no content, no
    // error, flushing still on.
    const LoadedOptions loaded = LoadOptionsFile(dir_.string());
    EXPECT_FALSE(loaded.Content.has_value());
    EXPECT_EQ(loaded.Error, "");
    EXPECT_TRUE(loaded.DiskFlush);
}

TEST_F(OptionsStoreTest, SavedFileHas59CrLfLinesAndLoadsBackUnchanged) {
    const OptionsFileContent original = SampleContent();
    std::string error;
    // The directory is given with a trailing slash here and without one to the load, so both forms
    // must reach the same file.
    ASSERT_TRUE(SaveOptionsFile(dir_.string() + "/", original, &error)) << error;

    const std::string onDisk = ReadFile(OptionsFileName);
    EXPECT_EQ(onDisk, WriteOptionsText(original));
    std::size_t lineEnds = 0;
    // Counts CR LF pairs: there are 59 and the last sits at the very end, so every line, the last
    // included, is ended.
    for (std::size_t at = onDisk.find("\r\n"); at != std::string::npos;
         at = onDisk.find("\r\n", at + 2)) {
        ++lineEnds;
    }
    EXPECT_EQ(lineEnds, 59u);
    EXPECT_EQ(onDisk.substr(onDisk.size() - 2), "\r\n");

    const LoadedOptions loaded = LoadOptionsFile(dir_.string());
    ASSERT_TRUE(loaded.Content.has_value());
    const OptionsFileContent& back = *loaded.Content;
    EXPECT_TRUE(back == original);
    EXPECT_EQ(back.AdapterLine, "eth0");
    EXPECT_FALSE(back.View.Udp);
    EXPECT_EQ(back.View.PortTexts[11], "abc");
    EXPECT_EQ(back.View.Direction, FilterDirection::Through);
    EXPECT_EQ(back.Capture.AddressMode, AddressFilterMode::DirectMac);
    EXPECT_EQ(back.Capture.MacTexts[5], "5E");
    EXPECT_EQ(back.CaptureMemoryMb, 200);
    EXPECT_EQ(back.Mode, CaptureMode::BinaryDataOnly);
}

TEST_F(OptionsStoreTest, SaveReplacesTheOldFileAndLeavesNoTemporaryFileBehind) {
    WriteFile(OptionsFileName, std::string(5000, 'x'));
    ASSERT_TRUE(SaveOptionsFile(dir_.string(), SampleContent(), nullptr));
    // The old file is longer than the new text; the exact match shows no old bytes remain past the
    // new end.
    EXPECT_EQ(ReadFile(OptionsFileName), WriteOptionsText(SampleContent()));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) {
        ++entries;
    }
    // A single entry means the options file alone: any temporary file made on the way is gone.
    EXPECT_EQ(entries, 1u);
}

TEST_F(OptionsStoreTest, SaveReportsAFailureInsteadOfClaimingSuccess) {
    std::string error;
    EXPECT_FALSE(SaveOptionsFile(Path("missing-folder"), SampleContent(), &error));
    EXPECT_NE(error.find("Cannot save the options file"), std::string::npos) << error;

    // A directory in the file's place cannot be replaced by a file; it survives untouched.
    fs::create_directory(Path(OptionsFileName));
    error.clear();
    // With a directory in the file's place the save fails, the directory stays, and the count of
    // one entry shows no temporary file is left either.
    EXPECT_FALSE(SaveOptionsFile(dir_.string(), SampleContent(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fs::is_directory(Path(OptionsFileName)));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST_F(OptionsStoreTest, UnreadableOrForeignFilesGiveTheDefaults) {
    // A FIFO would block a plain read forever; it is reported instead.
    ASSERT_EQ(::mkfifo(Path(OptionsFileName).c_str(), 0600), 0);
    LoadedOptions loaded = LoadOptionsFile(dir_.string());
    EXPECT_FALSE(loaded.Content.has_value());
    // The load returns no content, and its error names the file's path.
    EXPECT_NE(loaded.Error.find(Path(OptionsFileName)), std::string::npos) << loaded.Error;

    // Far larger than any options file this program writes: not ours, defaults without a message.
    fs::remove(Path(OptionsFileName));
    // MaxOptionsFileBytes plus one byte is too large, and the load gives no content and stays
    // silent, the same as for the 60-line file below.
    WriteFile(OptionsFileName, std::string(MaxOptionsFileBytes + 1, '\n'));
    loaded = LoadOptionsFile(dir_.string());
    EXPECT_FALSE(loaded.Content.has_value());
    EXPECT_EQ(loaded.Error, "");

    // Not 59 lines: defaults, no message.
    WriteFile(OptionsFileName, WriteOptionsText(SampleContent()) + "\r\n");
    loaded = LoadOptionsFile(dir_.string());
    EXPECT_FALSE(loaded.Content.has_value());
    EXPECT_EQ(loaded.Error, "");
}

// Saving must not turn a file into something else: a link into a file, a read-only file into a
// writable one, a file of one owner and mode into one of another.
constexpr uid_t OtherUser = 65534;  // "nobody"

// lstat describes the path itself, so for a link it reports the link and not its target; it is
// used here on regular files to read mode and owner.
struct stat StatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

TEST_F(OptionsStoreTest, SymbolicLinkIsFollowedOnlyWhenLinkTargetAndUserShareTheOwner) {
    // chown and lchown to another user need root, so the test runs only as root, which makes me 0
    // as well.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of another user can only be made as root";
    }
    const std::string before = "the target's own text\r\n";
    struct Case {
        const char* name;
        bool followLinks;  // false: as a process that runs as root or with raised privilege
        uid_t linkOwner;
        uid_t targetOwner;
        bool followed;
    };
    const uid_t me = ::geteuid();
    // Only the first case is followed: the caller must allow links, and the link and its target
    // must both belong to the current user.
    const Case cases[] = {
        {"own link to own file", true, me, me, true},
        {"privileged process", false, me, me, false},
        {"target of another user", true, me, OtherUser, false},
        {"link of another user", true, OtherUser, me, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // fs::remove deletes the link left by the previous case, not the file it points to.
        fs::remove(Path(OptionsFileName));
        WriteFile("target.opt", before);
        ASSERT_EQ(::chmod(Path("target.opt").c_str(), 0640), 0);
        ASSERT_EQ(::chown(Path("target.opt").c_str(), c.targetOwner, c.targetOwner), 0);
        fs::create_symlink(Path("target.opt"), Path(OptionsFileName));
        // lchown changes the owner of the link itself, whereas chown would change the target.
        ASSERT_EQ(::lchown(Path(OptionsFileName).c_str(), c.linkOwner, c.linkOwner), 0);

        std::string error;
        EXPECT_EQ(SaveOptionsFile(dir_.string(), SampleContent(), &error, c.followLinks),
                  c.followed)
            << error;
        // Followed or not, the path stays a link: the save either writes into the target or fails,
        // and never puts a regular file in its place.
        EXPECT_TRUE(fs::is_symlink(Path(OptionsFileName))) << "the link stays a link";
        EXPECT_EQ(ReadFile("target.opt"), c.followed ? WriteOptionsText(SampleContent()) : before);
        // The target keeps its mode and owner in every case, also when its text is rewritten.
        EXPECT_EQ(StatOf(Path("target.opt")).st_mode & 07777, 0640u);
        EXPECT_EQ(StatOf(Path("target.opt")).st_uid, c.targetOwner);
        if (!c.followed) {
            EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
        }
        // Reading follows the same rule; a link that is not followed is kept at the end.
        const LoadedOptions loaded = LoadOptionsFile(dir_.string(), c.followLinks);
        EXPECT_EQ(loaded.Content.has_value(), c.followed);
        // KeepFile is set exactly when the link is not followed, so the caller will not overwrite
        // it at the end.
        EXPECT_EQ(loaded.KeepFile, !c.followed);
        fs::remove("target.opt");
    }
}

TEST_F(OptionsStoreTest, SaveKeepsTheFilesOwnerAndMode) {
    struct Case {
        mode_t mode;
        bool otherOwner;
    };
    for (const Case c :
         {Case{0600, false}, Case{0640, false}, Case{0664, false}, Case{0660, true}}) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.otherOwner ? " of another user" : ""));
        if (c.otherOwner && ::geteuid() != 0) {
            continue;  // only root can give a file away
        }
        WriteFile(OptionsFileName, "old\r\n");
        ASSERT_EQ(::chmod(Path(OptionsFileName).c_str(), c.mode), 0);
        const uid_t owner = c.otherOwner ? OtherUser : ::geteuid();
        ASSERT_EQ(::chown(Path(OptionsFileName).c_str(), owner, owner), 0);
        std::string error;
        ASSERT_TRUE(SaveOptionsFile(dir_.string(), SampleContent(), &error)) << error;
        EXPECT_EQ(ReadFile(OptionsFileName), WriteOptionsText(SampleContent()));
        const struct stat info = StatOf(Path(OptionsFileName));
        // The saved path is still a regular file, and its mode bits, owner and group are those of
        // the old file.
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, c.mode);
        EXPECT_EQ(info.st_uid, owner);
        EXPECT_EQ(info.st_gid, owner);
    }
}

TEST_F(OptionsStoreTest, ReadOnlyFileIsReportedNotReplaced) {
    const std::string before = "kept as it is\r\n";
    WriteFile(OptionsFileName, before);
    // Mode 0444 makes the file read-only for everyone.
    ASSERT_EQ(::chmod(Path(OptionsFileName).c_str(), 0444), 0);
    std::string error;
    EXPECT_FALSE(SaveOptionsFile(dir_.string(), SampleContent(), &error));
    EXPECT_NE(error.find("Cannot save the options file"), std::string::npos) << error;
    // "ermission denied" leaves out the first letter so it matches the system's message whether it
    // starts with an upper or a lower case letter.
    EXPECT_NE(error.find("ermission denied"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(OptionsFileName), before);
    EXPECT_EQ(StatOf(Path(OptionsFileName)).st_mode & 07777, 0444u);
}

TEST_F(OptionsStoreTest, AFileThatCannotBeReadIsMarkedToBeKept) {
    ASSERT_EQ(::mkfifo(Path(OptionsFileName).c_str(), 0600), 0);
    // A FIFO cannot be read, so the load marks it to be kept, and a save then fails instead of
    // replacing it.
    EXPECT_TRUE(LoadOptionsFile(dir_.string()).KeepFile);
    std::string error;
    EXPECT_FALSE(SaveOptionsFile(dir_.string(), SampleContent(), &error));
    EXPECT_TRUE(fs::is_fifo(Path(OptionsFileName))) << "not replaced by a regular file";

    // A missing file, or one that is merely not an options file, is written anew at the end.
    fs::remove(Path(OptionsFileName));
    // KeepFile is false for a missing file and for a one-line file, which is read but is no
    // options file, so both may be written anew.
    EXPECT_FALSE(LoadOptionsFile(dir_.string()).KeepFile);
    WriteFile(OptionsFileName, "one line\r\n");
    EXPECT_FALSE(LoadOptionsFile(dir_.string()).KeepFile);
}

TEST(OptionsLinks, ARootProcessFollowsNoLink) {
    // Links may be followed exactly when the effective user is not root.
    EXPECT_EQ(MayFollowOptionsLinks(), ::geteuid() != 0);
}

}  // namespace
}  // namespace quillon
