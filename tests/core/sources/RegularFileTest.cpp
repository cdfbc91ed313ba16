// Files named by a user or a second start: only regular files are opened, and a named pipe, a
// device or a folder is refused at once with what it is, never waited on.
#include "core/sources/RegularFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pcap/dlt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/sources/CaptureFileSetSource.h"
#include "core/sources/CaptureFileSource.h"
#include "tests/core/capture/PcapFixtures.h"
#include "tests/support/TempFolder.h"

namespace quillon {
namespace {

class RegularFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        Fifo = dir_ + "/f.pcap";
        ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
        Capture = dir_ + "/one.pcap";
        testing::WritePcap(Capture, DLT_RAW, {});
    }
    quillon::test::TempFolder temp_{"regular"};
    std::string dir_ = temp_.Path();
    std::string Fifo;
    std::string Capture;
};

TEST_F(RegularFiles, AFolderAFifoAndDevicesAreRefusedAtOnceSayingWhatTheyAre) {
    const struct {
        std::string Path;
        const char* Kind;
    } cases[] = {{"/tmp", "It is a folder,"},
                 {Fifo, "It is a named pipe (FIFO),"},
                 {"/dev/null", "It is a character device,"},
                 {"/dev/zero", "It is a character device,"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(NotRegularFileText(c.Path).rfind(c.Kind, 0), 0u) << NotRegularFileText(c.Path);
        // The FIFO has no writer: a blocking open would never come back.
        std::string error;
        EXPECT_EQ(OpenRegularFile(c.Path, error), nullptr);
        EXPECT_EQ(error.rfind(c.Kind, 0), 0u) << error;
        EXPECT_FALSE(IsCaptureFile(c.Path));
        error.clear();
        EXPECT_EQ(CaptureFileSource::Open(c.Path, error), nullptr);
        EXPECT_EQ(error.rfind(c.Kind, 0), 0u) << error;
        error.clear();
        EXPECT_EQ(CaptureFileSetSource::Open({Capture, c.Path}, error), nullptr);
        EXPECT_NE(error.find(c.Kind), std::string::npos) << error;
    }
}

TEST_F(RegularFiles, ARegularFileOpensAndAMissingOneSaysWhy) {
    EXPECT_EQ(NotRegularFileText(Capture), "");
    EXPECT_TRUE(IsCaptureFile(Capture));
    std::string error;
    FILE* stream = OpenRegularFile(Capture, error);
    ASSERT_NE(stream, nullptr) << error;
    // The stream reads as a blocking one: the non-blocking open is undone.
    EXPECT_EQ(fcntl(fileno(stream), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC, 0);
    std::fclose(stream);
    const std::string missing = dir_ + "/missing.pcap";
    EXPECT_EQ(NotRegularFileText(missing), "");
    EXPECT_EQ(OpenRegularFile(missing, error), nullptr);
    EXPECT_EQ(error, "The file cannot be opened: No such file or directory");
}

}  // namespace
}  // namespace quillon
