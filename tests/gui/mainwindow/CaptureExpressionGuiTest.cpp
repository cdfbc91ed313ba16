// The capture filter expression as the window takes it: from the Filter options dialog into every
// kind of capture, kept with its history in quillon.ini, checked off the window's thread before
// anything starts, and its failures told with libpcap's text.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gui/dialogs/OpenCaptureDialog.h"
#include "gui/dialogs/TForm4.h"
#include "tests/core/capture/PcapFixtures.h"
#include "tests/core/store/PacketFixtures.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

using testing::WaitFor;

const QString NotValid = QStringLiteral("The capture filter expression is not valid.");

std::vector<std::uint8_t> Udp(std::uint16_t port) {
    testing::DatagramSpec spec =
        testing::Packet(ProtocolUdp, {198, 18, 0, 2}, {198, 18, 0, 1}, port, 53);
    spec.Payload.assign(10, 0x33);
    return testing::MakeDatagram(spec);
}

class CaptureExpression : public testing::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        Form->LoadQuillonSettings(dir_.path());
        form4_ = std::make_unique<TForm4>();
        Form->SetFilterOptionsDialog(form4_.get());
        SetOpenCaptureDialogHandler([this] { return QStringList{OpenPath}; });
        // Three UDP datagrams from ports 1, 2 and 3 on Ethernet.
        OpenPath = dir_.filePath("small.pcap");
        testing::WritePcap(OpenPath.toStdString(), DLT_EN10MB,
                           {{testing::EthernetFrame(Udp(1))},
                            {testing::EthernetFrame(Udp(2))},
                            {testing::EthernetFrame(Udp(3))}});
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        form4_.reset();
        SetOpenCaptureDialogHandler({});
    }
    // The expression typed into the dialog and taken with "OK".
    void Choose(const QString& expression) {
        form4_->CaptureExpression->setEditText(expression);
        Form->ApplyCaptureOptions();
    }
    // Opens the file and waits until a message came (its end, or a refusal).
    bool OpenFile() {
        Messages.clear();
        testing::Control<QAction>(*Form, "OpenCaptureFile1")->trigger();
        return WaitFor([this] { return !Form->Capturing() && !Messages.empty(); }, 30000);
    }

    QTemporaryDir dir_;
    QString OpenPath;
    std::unique_ptr<TForm4> form4_;
};

TEST_F(CaptureExpression, AFileIsReadThroughItAndItOutlivesARestartWithItsHistory) {
    Choose(QStringLiteral("  udp src port 2 or udp src port 3 "));
    EXPECT_EQ(Form->CaptureExpressionText(), "udp src port 2 or udp src port 3");
    ASSERT_TRUE(OpenFile());
    EXPECT_EQ(Form->ListedRows(), 2) << MessageTexts().join("|").toStdString();
    EXPECT_EQ(State().Store.PacketCount(), 2);

    // The last 20 expressions, latest first, each once.
    for (int i = 0; i < 25; ++i)
        Choose(QStringLiteral("udp port %1").arg(i));
    Choose(QStringLiteral("udp port 10"));
    const QStringList history = Form->CaptureExpressionHistory();
    ASSERT_EQ(history.size(), 20);
    EXPECT_EQ(history.front(), "udp port 10");
    EXPECT_EQ(history[1], "udp port 24");
    EXPECT_EQ(history.count("udp port 10"), 1);
    EXPECT_FALSE(history.contains("udp src port 2 or udp src port 3"));

    Form->SaveQuillonSettings(dir_.path());
    TForm1 restarted;
    restarted.LoadQuillonSettings(dir_.path());
    EXPECT_EQ(restarted.CaptureExpressionText(), "udp port 10");
    EXPECT_EQ(restarted.CaptureExpressionHistory(), history);

    // The dialog offers the history and shows the expression in force; "Cancel" keeps it.
    TForm4 dialog;
    restarted.SetFilterOptionsDialog(&dialog);
    dialog.SetExpressionHistory(history);
    EXPECT_EQ(dialog.CaptureExpression->count(), 20);
    dialog.CaptureExpression->setEditText(QStringLiteral("tcp"));
    restarted.RevertCaptureOptions();
    EXPECT_EQ(dialog.CaptureExpression->currentText(), "udp port 10");
    restarted.SetFilterOptionsDialog(nullptr);
}

TEST_F(CaptureExpression, ABadOneStartsNothingAndShowsLibpcapsText) {
    ASSERT_TRUE(OpenFile());
    ASSERT_EQ(State().Store.PacketCount(), 3);
    Choose(QStringLiteral("udp and"));
    Answers.push_back(MessageAnswer::Yes);  // the three unsaved packets may go
    ASSERT_TRUE(OpenFile());
    ASSERT_TRUE(WaitFor([this] { return MessageTexts().contains(NotValid); }, 30000));
    EXPECT_EQ(Messages.back().Text, NotValid) << MessageTexts().join("|").toStdString();
    EXPECT_NE(Messages.back().Informative.indexOf("syntax error"), -1)
        << Messages.back().Informative.toStdString();
    EXPECT_EQ(State().Store.PacketCount(), 3) << "nothing was replaced";

    // Capture Start on an adapter: the same, and Capture Start is offered again.
    ChooseAdapter("lo");
    Messages.clear();
    testing::Control<QPushButton>(*Form, "Button1")->click();
    EXPECT_FALSE(testing::Control<QPushButton>(*Form, "Button1")->isEnabled())
        << "no second start while the first is checked";
    ASSERT_TRUE(WaitFor([this] { return !Messages.empty(); }, 30000));
    EXPECT_EQ(Messages[0].Text, NotValid);
    EXPECT_FALSE(Form->Capturing());
    EXPECT_TRUE(testing::Control<QPushButton>(*Form, "Button1")->isEnabled());
    EXPECT_EQ(State().Store.PacketCount(), 3);
}

TEST_F(CaptureExpression, AnExpressionTheAdapterRefusesIsToldAsItsOwnFailure) {
    // A helper that opens the adapter but cannot take the expression for its link type.
    const QString helper = dir_.filePath("fake-helper");
    {
        std::ofstream script(helper.toStdString());
        script << "#!/bin/sh\necho 'quillon-capture: failed step=filter errno=0: ether proto "
                  "not known here' >&2\nexit 1\n";
    }
    QFile::setPermissions(helper, QFile::ReadOwner | QFile::ExeOwner);
    State().Session.SetCaptureHelper(helper.toStdString());
    ChooseAdapter("lo");
    Choose(QStringLiteral("udp"));
    testing::Control<QPushButton>(*Form, "Button1")->click();
    ASSERT_TRUE(WaitFor([this] { return !Messages.empty(); }, 30000));
    ASSERT_EQ(MessageTexts(), QStringList{NotValid});
    EXPECT_EQ(Messages[0].Informative, "udp\nether proto not known here");
    EXPECT_FALSE(Form->Capturing());
}

// Run by the test Gui.CaptureExpressionLookupThatNeverAnswers in a mount namespace of its own
// whose resolv.conf names only QUILLON_SILENT_RESOLVER; skipped anywhere else, so no name ever
// leaves the machine.
TEST_F(CaptureExpression, ANameThatNeverResolvesNeverFreezesTheWindow) {
    const char* silent = std::getenv("QUILLON_SILENT_RESOLVER");
    std::ifstream resolvConf("/etc/resolv.conf");
    std::stringstream conf;
    conf << resolvConf.rdbuf();
    if (silent == nullptr ||
        conf.str().find(std::string("nameserver ") + silent) == std::string::npos)
        GTEST_SKIP() << "needs the silent resolver of Gui.CaptureExpressionLookupThatNeverAnswers";
    // The server: a socket that takes the queries and never answers them.
    const int server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    ASSERT_EQ(inet_pton(AF_INET, silent, &at.sin_addr), 1);
    ASSERT_EQ(bind(server, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);

    ChooseAdapter("lo");
    Choose(QStringLiteral("udp and host quillon-never-answered.test"));
    // The window's thread is asked every 10 ms how long it kept the timer waiting.
    qint64 longestGapMs = 0;
    QElapsedTimer sinceTick;
    QTimer ticks;
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout,
                     [&] { longestGapMs = std::max(longestGapMs, sinceTick.restart()); });
    sinceTick.start();
    ticks.start();
    QElapsedTimer checking;
    checking.start();
    testing::Control<QPushButton>(*Form, "Button1")->click();
    EXPECT_TRUE(Form->CaptureExpressionCheckRunning());
    ASSERT_TRUE(WaitFor([this] { return !Messages.empty(); }, 60000));
    ticks.stop();
    close(server);
    std::printf(
        "capture expression check took %lld ms; the window's thread answered within "
        "%lld ms at the longest\n",
        static_cast<long long>(checking.elapsed()), static_cast<long long>(longestGapMs));
    EXPECT_GE(checking.elapsed(), 500) << "the look-up did not wait for the silent server";
    EXPECT_LT(longestGapMs, 500);
    EXPECT_EQ(Messages[0].Text, NotValid);
    EXPECT_NE(Messages[0].Informative.indexOf("quillon-never-answered.test"), -1)
        << Messages[0].Informative.toStdString();
    EXPECT_FALSE(Form->Capturing());
}

}  // namespace
}  // namespace quillon
