// Files named to the window (File > Open, the command line, a second start): a name of markup is
// shown as its characters, and a named pipe, a device or a folder is refused at once, saying what
// it is, with the window never waiting on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pcap/dlt.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <thread>

#include "tests/core/capture/PcapFixtures.h"
#include "tests/core/store/PacketFixtures.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"
#include "tests/gui/widgets/ShownText.h"

namespace quillon {
namespace {

class NamedFiles : public testing::MainWindowTest {
  protected:
    QString Path(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
};

TEST_F(NamedFiles, AFileNamedInMarkupIsNamedLiterallyInTheErrorBox) {
    const QString path = Path(QStringLiteral("<h1>BIG.pcap"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("no capture file");
    file.close();
    Form->OpenCaptureFile(path);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Icon, MessageIcon::Error);
    const testing::SeenBox seen = testing::ShowInRealBox(Messages[0]);
    ASSERT_TRUE(seen.Shown);
    EXPECT_TRUE(seen.Text.startsWith(path + QLatin1Char('\n'))) << seen.Text.toStdString();
}

// Opening a FIFO without a writer waits for one: the test is its writer if the window waits.
class FifoWriterAfter {
  public:
    FifoWriterAfter(const QString& path, int ms)
        : thread_([this, path = QFile::encodeName(path).toStdString(), ms] {
              for (int waited = 0; waited < ms && !done_.load(); waited += 10)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              if (done_.load())
                  return;
              wrote_ = true;
              const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0)
                  close(fd);
          }) {}
    ~FifoWriterAfter() {
        done_.store(true);
        thread_.join();
    }
    bool Wrote() const { return wrote_.load(); }

  private:
    std::atomic<bool> done_{false};
    std::atomic<bool> wrote_{false};
    std::thread thread_;
};

TEST_F(NamedFiles, AFifoHandedToTheWindowIsRefusedAtOnceSayingWhatItIs) {
    const QString fifo = Path(QStringLiteral("f.pcap"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ShowWindow();
    // As a second start hands it over, and as File > Open and the command line open it.
    const std::function<void()> ways[] = {[&] { Form->OpenGivenCaptureFiles({fifo}); },
                                          [&] { Form->OpenCaptureFile(fifo); }};
    for (const auto& way : ways) {
        Messages.clear();
        FifoWriterAfter writer(fifo, 1000);
        QElapsedTimer clock;
        clock.start();
        way();
        const qint64 answeredMs = clock.elapsed();
        EXPECT_FALSE(writer.Wrote()) << "the window waited " << answeredMs << " ms on the FIFO";
        std::printf("answered in %lld ms\n", static_cast<long long>(answeredMs));
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Icon, MessageIcon::Error);
        const QString said = Messages[0].Text + QLatin1Char('\n') + Messages[0].Informative;
        EXPECT_TRUE(said.contains(fifo)) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("It is a named pipe (FIFO), not a file")))
            << said.toStdString();
        EXPECT_FALSE(Form->Capturing());
    }
}

TEST_F(NamedFiles, AFolderAndADeviceHandedOverAreRefusedSayingWhatTheyAre) {
    const struct {
        QString Path;
        QString Kind;
    } cases[] = {{dir_.path(), QStringLiteral("It is a folder")},
                 {QStringLiteral("/dev/null"), QStringLiteral("It is a character device")}};
    for (const auto& c : cases) {
        Messages.clear();
        Form->OpenGivenCaptureFiles({c.Path});
        ASSERT_EQ(Messages.size(), 1u) << c.Path.toStdString();
        EXPECT_EQ(Messages[0].Text, c.Path);
        EXPECT_TRUE(Messages[0].Informative.contains(c.Kind))
            << Messages[0].Informative.toStdString();
    }
}

TEST_F(NamedFiles, TheEndMessageOfALargeSetOfFilesKeepsToTheScreen) {
    constexpr int Files = 1100;
    // The set is read with every file open at once.
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < Files + 100) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, Files + 200);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    const std::vector<std::uint8_t> datagram = testing::MakeDatagram(
        testing::Packet(ProtocolUdp, {198, 18, 0, 1}, {198, 18, 0, 2}, 4000, 53));
    QStringList paths;
    for (int i = 0; i < Files; ++i) {
        paths << Path(QStringLiteral("part-%1.pcap").arg(i, 4, 10, QLatin1Char('0')));
        testing::WritePcap(paths.back().toStdString(), DLT_RAW,
                           {{datagram, 1'700'000'000'000'000 + i}});
    }
    Form->OpenCaptureFiles(paths);
    ASSERT_TRUE(
        testing::WaitFor([this] { return !Form->Capturing() && !Messages.empty(); }, 120000));
    ASSERT_EQ(Messages.size(), 1u);
    const QString& text = Messages[0].Text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("part-0000.pcap\npart-0001.pcap\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nand 1,090 more files\n"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("part-0010.pcap")));
    // On a screen 900 pixels high, its OK button included.
    const testing::SeenBox seen = testing::ShowInRealBox(Messages[0]);
    ASSERT_TRUE(seen.Shown);
    EXPECT_LE(seen.Size.height(), 900);
}

}  // namespace
}  // namespace quillon
