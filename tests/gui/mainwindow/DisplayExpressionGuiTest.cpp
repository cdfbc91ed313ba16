// The view's filter expression above the packet list: checked while typed, applied by Enter and
// "Update" together with the View Options, run over the stored packets in slices, named in the
// window's title and kept across a restart.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "gui/widgets/FilterEditor.h"
#include "tests/core/store/PacketFixtures.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

using testing::WaitFor;

const QString Title = QStringLiteral("Quillon for 2000");
const QString Dash = QStringLiteral(" \u2014 ");

// Each test starts from an emptied capture store that holds the same four datagrams, listed by an
// "Update" click. Every expression is therefore judged against the same four rows.
class DisplayExpression : public testing::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // The store is emptied before recording, so the four datagrams below are its only rows.
        ASSERT_TRUE(Form->ResetCaptureStore());
        // 1: UDP to 9999 with 300 bytes of data; 2: UDP to 53; 3: TCP to 443; 4: ICMP.
        testing::DatagramSpec big =
            testing::Packet(ProtocolUdp, {198, 18, 0, 2}, {198, 18, 0, 1}, 5000, 9999);
        // The 300 data bytes make this the one datagram longer than 300 bytes: with its IP and UDP
        // headers it is 328 bytes. The "len" cases depend on that number.
        big.Payload.assign(300, 0x41);
        for (const testing::DatagramSpec& spec :
             {big, testing::Packet(ProtocolUdp, {198, 18, 0, 2}, {198, 18, 0, 1}, 5000, 53),
              testing::Packet(ProtocolTcp, {198, 18, 0, 1}, {198, 18, 0, 2}, 40000, 443),
              testing::Packet(ProtocolIcmp)})
            ASSERT_TRUE(testing::RecordDatagram(State().Store, testing::MakeDatagram(spec)));
        // BitBtn1Click applies the view with no expression set, and the assertion checks that all
        // four rows pass.
        Form->BitBtn1Click();
        ASSERT_EQ(Form->ListedRows(), 4);
    }
    // Types `text` into the field and waits for its colour.
    void Type(const QString& text) {
        // QLineEdit emits no change when the text set is the same as the text already there.
        // Clearing first makes text typed twice in a row get checked again.
        testing::Control<QLineEdit>(*Form, "DisplayFilterEdit")->clear();
        testing::Control<QLineEdit>(*Form, "DisplayFilterEdit")->setText(text);
        // The wait ends when the field turns green or red, or at once when the text is empty,
        // since empty text leaves it neither. The result of WaitFor is not checked, so if the
        // check never ends, the caller's own expectations are the ones that fail.
        WaitFor(
            [this] {
                return Verdict() != 0 ||
                       testing::Control<QLineEdit>(*Form, "DisplayFilterEdit")->text().isEmpty();
            },
            10000);
    }
    // 1 green, -1 red, 0 neither.
    int Verdict() const {
        // Only these two exact Base colours give a verdict; the default palette or any other
        // colour reads as 0.
        const QColor base = testing::Control<QLineEdit>(*Form, "DisplayFilterEdit")
                                ->palette()
                                .color(QPalette::Base);
        if (base == QColor(0xd6, 0xf5, 0xd6))
            return 1;
        return base == QColor(0xf8, 0xd0, 0xd0) ? -1 : 0;
    }
    // Enter in the field, and the wait until the list shows its result.
    void Enter() {
        // Return goes to the field as a key press, the way a user applies the expression, not
        // through a direct call.
        QTest::keyClick(testing::Control<QLineEdit>(*Form, "DisplayFilterEdit"), Qt::Key_Return);
        // Once DisplayFilterRunning is false the run is over, so ListedRows and the status panel
        // read the filtered result.
        ASSERT_TRUE(WaitFor([this] { return !Form->DisplayFilterRunning(); }, 10000));
    }
};

TEST_F(DisplayExpression, EachStoredDatagramIsJudgedWithItsIpHeaderFirst) {
    struct Case {
        const char* Expression;
        int Rows;
    };
    // The row counts follow from the four fixture packets. "udp" keeps packets 1 and 2, "len >
    // 300" keeps only the 328-byte packet 1, the net case drops only the ICMP packet 4, and the
    // empty expression brings back all 4.
    const Case cases[] = {
        {"udp and dst port 9999", 1},
        {"udp", 2},
        {"len > 300", 1},  // the datagram alone: 328 bytes; no link-layer header counted
        {"len > 328", 0},
        {"not icmp and net 198.18.0.0/15", 3},
        {"tcp[tcpflags] = 0 or icmp", 2},
        {"ip6", 0},
        {"", 4},
    };
    // Nothing is reset between cases. "udp" after "udp and dst port 9999" must give 2 rows, not 1,
    // so each case also checks that a new expression replaces the one before it instead of
    // narrowing it.
    for (const Case& c : cases) {
        Type(QString::fromLatin1(c.Expression));
        Enter();
        EXPECT_EQ(Form->ListedRows(), c.Rows) << c.Expression;
        // Status panel 2 holds the view's count, and it must match the listed rows for every case.
        EXPECT_EQ(Form->StatusPanelText(2), QStringLiteral("View packet count %1").arg(c.Rows))
            << c.Expression;
        EXPECT_EQ(Form->DisplayExpressionText(), c.Expression);
    }
}

TEST_F(DisplayExpression, ItCombinesWithTheViewOptionsAndUpdate) {
    // The expression is only typed here; the "Update" click below applies it together with the
    // panel's options.
    Type(QStringLiteral("udp or tcp"));
    // "UDP" unticked in the panel: both must pass, so only the TCP packet is left.
    testing::Control<FilterEditor>(*Form, "TabControl3")->CheckBox2->setChecked(false);
    // "udp or tcp" keeps packets 1 to 3. The unticked UDP box removes 1 and 2, which leaves the
    // single TCP row.
    testing::Control<QPushButton>(*Form, "BitBtn1")->click();
    ASSERT_TRUE(WaitFor([this] { return !Form->DisplayFilterRunning(); }, 10000));
    EXPECT_EQ(Form->ListedRows(), 1);
    EXPECT_EQ(Form->DisplayExpressionText(), "udp or tcp");

    // During a capture Enter asks first, as "Update" does; "No" changes nothing.
    PretendCapturing();
    Type(QStringLiteral("icmp"));
    // Messages is emptied so MessageTexts holds only the question that Enter raises, and Answers
    // queues "No" as the reply to it.
    Messages.clear();
    Answers.push_back(MessageAnswer::No);
    Enter();
    ASSERT_EQ(MessageTexts(),
              QStringList{"Now Capturing. Change the view options is data may be lost."});
    EXPECT_EQ(Form->DisplayExpressionText(), "udp or tcp");
    EXPECT_EQ(Form->ListedRows(), 1);
}

TEST_F(DisplayExpression, ABadOneTurnsTheFieldRedWithLibpcapsTextAndChangesNothing) {
    // A valid expression comes first so there is a known state, 2 rows and "udp", that the bad one
    // must leave as it is.
    Type(QStringLiteral("udp"));
    EXPECT_EQ(Verdict(), 1);
    Enter();
    ASSERT_EQ(Form->ListedRows(), 2);
    // "port" with no number after it fails to parse. The fault label must contain the parser's
    // "syntax error", and the label text is printed if it does not.
    Type(QStringLiteral("udp and port"));
    EXPECT_EQ(Verdict(), -1);
    EXPECT_NE(testing::Control<QLabel>(*Form, "DisplayFilterFault")->text().indexOf("syntax error"),
              -1)
        << testing::Control<QLabel>(*Form, "DisplayFilterFault")->text().toStdString();
    // The fault text is also given to the field as its accessible description, so it is not shown
    // by colour alone.
    EXPECT_EQ(testing::Control<QLineEdit>(*Form, "DisplayFilterEdit")->accessibleDescription(),
              testing::Control<QLabel>(*Form, "DisplayFilterFault")->text());
    // Enter on a red expression keeps the previous filter in force: the list and the stored
    // expression stay at "udp".
    Enter();
    EXPECT_EQ(Form->ListedRows(), 2);
    EXPECT_EQ(Form->DisplayExpressionText(), "udp");
    // Empty text clears both the colour and the fault text.
    Type(QString());
    EXPECT_EQ(Verdict(), 0);
    EXPECT_TRUE(testing::Control<QLabel>(*Form, "DisplayFilterFault")->text().isEmpty());
}

TEST_F(DisplayExpression, TheTitleNamesTheExpressionsInForceAndTheyOutliveARestart) {
    EXPECT_EQ(Form->windowTitle(), Title);
    Type(QStringLiteral("udp"));
    Enter();
    EXPECT_EQ(Form->windowTitle(), Title + Dash + "view: udp");
    // SetCaptureExpression changes the title at once, with no Enter. The capture segment comes
    // before the view segment.
    Form->SetCaptureExpression("tcp port 443");
    EXPECT_EQ(Form->windowTitle(), Title + Dash + "capture: tcp port 443" + Dash + "view: udp");
    Type(QString());
    Enter();
    EXPECT_EQ(Form->windowTitle(), Title + Dash + "capture: tcp port 443");
    Form->SetCaptureExpression("");
    EXPECT_EQ(Form->windowTitle(), Title);

    // QTemporaryDir deletes the directory when the test ends.
    QTemporaryDir dir;
    // This expression is typed but never entered, yet the restarted window must show it and name
    // it in the title. The saved and reloaded state is the field's text.
    Type(QStringLiteral("udp and dst port 9999"));
    Form->SetCaptureExpression("not port 22");
    Form->SaveQuillonSettings(dir.path());
    // A second window stands in for the restart; all it knows comes from the saved settings.
    TForm1 restarted;
    restarted.LoadQuillonSettings(dir.path());
    EXPECT_EQ(testing::Control<QLineEdit>(restarted, "DisplayFilterEdit")->text(),
              "udp and dst port 9999");
    EXPECT_EQ(restarted.CaptureExpressionText(), "not port 22");
    // Loading the expression starts a filtering run in the new window, so the title is read after
    // that run ends.
    ASSERT_TRUE(WaitFor([&] { return !restarted.DisplayFilterRunning(); }, 10000));
    EXPECT_EQ(restarted.windowTitle(),
              Title + Dash + "capture: not port 22" + Dash + "view: udp and dst port 9999");
}

TEST_F(DisplayExpression, ALargeStoreIsGoneThroughInSlicesWhileTheWindowAnswers) {
    // The capture memory is raised and the store reset so that the store is rebuilt with the new
    // size before the 200000 datagrams are recorded.
    State().CaptureMemoryMb = 64;
    ASSERT_TRUE(Form->ResetCaptureStore());
    const auto datagram = testing::MakeDatagram(
        testing::Packet(ProtocolUdp, {198, 18, 0, 2}, {198, 18, 0, 1}, 5000, 9999));
    constexpr int Count = 200000;
    for (int i = 0; i < Count; ++i)
        ASSERT_TRUE(testing::RecordDatagram(State().Store, datagram));
    Type(QStringLiteral("udp and dst port 9999"));
    int ticks = 0;
    // A zero-interval timer fires each time the window's event loop gets a turn, so counting its
    // ticks shows whether the loop ran during filtering.
    QTimer counter;
    counter.setInterval(0);
    QObject::connect(&counter, &QTimer::timeout, [&] { ++ticks; });
    counter.start();
    QTest::keyClick(testing::Control<QLineEdit>(*Form, "DisplayFilterEdit"), Qt::Key_Return);
    // Ticks are counted from after keyClick returns, so only turns the loop took while the run was
    // going count.
    const int ticksAtReturn = ticks;
    ASSERT_TRUE(WaitFor([this] { return !Form->DisplayFilterRunning(); }, 60000));
    std::printf("the window's thread ran %d times while %d packets were filtered\n",
                ticks - ticksAtReturn, Count);
    // More than one tick means the run gave control back to the event loop between slices instead
    // of blocking until it finished.
    EXPECT_GT(ticks - ticksAtReturn, 1);
    // Every datagram matches, so every slice adds its rows to the list.
    EXPECT_EQ(Form->ListedRows(), Count);
}

}  // namespace
}  // namespace quillon
