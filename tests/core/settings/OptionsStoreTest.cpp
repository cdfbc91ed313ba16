#include "core/settings/OptionsStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quillon {
namespace {

namespace fs = std::filesystem;

class OptionsStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quillon-options-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const char* name) const { return (dir_ / name).string(); }
    void WriteFile(const char* name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    std::string ReadFile(const char* name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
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
    const Case cases[] = {
        {"no marker, no options file", false, false, false, true},
        {"no marker, options file", false, false, true, true},
        {"marker, no options file", true, false, false, false},
        {"marker and options file", true, false, true, false},
        {"a directory named nodiskflush is no marker", true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
        EXPECT_EQ(loaded.Error, "");
    }
}

TEST_F(OptionsStoreTest, DirectoryNamedLikeTheOptionsFileCountsAsNoFile) {
    fs::create_directory(Path(OptionsFileName));
    const LoadedOptions loaded = LoadOptionsFile(dir_.string());
    EXPECT_FALSE(loaded.Content.has_value());
    EXPECT_EQ(loaded.Error, "");
    EXPECT_TRUE(loaded.DiskFlush);
}

TEST_F(OptionsStoreTest, SavedFileHas59CrLfLinesAndLoadsBackUnchanged) {
    const OptionsFileContent original = SampleContent();
    std::string error;
    ASSERT_TRUE(SaveOptionsFile(dir_.string() + "/", original, &error)) << error;

    const std::string onDisk = ReadFile(OptionsFileName);
    EXPECT_EQ(onDisk, WriteOptionsText(original));
    std::size_t lineEnds = 0;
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
    EXPECT_EQ(ReadFile(OptionsFileName), WriteOptionsText(SampleContent()));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST_F(OptionsStoreTest, SaveReportsAFailureInsteadOfClaimingSuccess) {
    std::string error;
    EXPECT_FALSE(SaveOptionsFile(Path("missing-folder"), SampleContent(), &error));
    EXPECT_NE(error.find("Cannot save the options file"), std::string::npos) << error;

    // A directory in the file's place cannot be replaced by a file; it survives untouched.
    fs::create_directory(Path(OptionsFileName));
    error.clear();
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
    EXPECT_NE(loaded.Error.find(Path(OptionsFileName)), std::string::npos) << loaded.Error;

    // Far larger than any options file this program writes: not ours, defaults without a message.
    fs::remove(Path(OptionsFileName));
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

}  // namespace
}  // namespace quillon
