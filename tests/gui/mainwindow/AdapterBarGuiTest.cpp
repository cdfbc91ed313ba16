// The adapter bar on its own: its list over the adapter table, the first-start choice and the
// signals the window listens to.
#include "gui/mainwindow/AdapterBar.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <vector>

#include "tests/gui/mainwindow/WindowControls.h"

namespace quillon {
namespace {

InterfaceInfo Adapter(const std::string& name, const std::string& address, bool up = true) {
    InterfaceInfo info;
    info.AdapterName = name;
    info.Description = name;
    info.Up = up;
    info.Loopback = name == "lo";
    if (!address.empty()) {
        // The one address is both the current address and the whole address list.
        info.CurrentIp = InterfaceAddressEntry{address, "255.254.0.0"};
        info.IpAddresses = {*info.CurrentIp};
    }
    return info;
}

class AdapterBarGuiTest : public ::testing::Test {
  protected:
    // Controls are looked up by object name inside the bar, so these names must match the bar's
    // children.
    QComboBox* List() const { return testing::Control<QComboBox>(bar, "ComboBox1"); }
    QPushButton* Button(const char* name) const { return testing::Control<QPushButton>(bar, name); }
    // Each AdapterChosen entry is recorded in `taken` and each AdapterNotFound adds one to
    // `missing`, so a test can check both signals in order through Taken().
    void SetUp() override {
        QObject::connect(&bar, &AdapterBar::AdapterChosen,
                         [this](const AdapterEntry& entry) { taken.push_back(entry); });
        QObject::connect(&bar, &AdapterBar::AdapterNotFound, [this] { ++missing; });
    }
    // The names of the entries AdapterChosen gave, then "missing" for each AdapterNotFound.
    QStringList Taken() const {
        QStringList names;
        for (const AdapterEntry& entry : taken)
            names << QString::fromStdString(entry.Name);
        for (int i = 0; i < missing; ++i)
            names << QStringLiteral("missing");
        return names;
    }

    // Signal slots are only connected in SetUp, so anything the bar emits before that is not
    // recorded.
    AdapterBar bar;
    std::vector<AdapterEntry> taken;
    int missing = 0;
};

TEST_F(AdapterBarGuiTest, TheListShowsTheTableAndAPickTakesTheEntryOrSaysItIsMissing) {
    bar.FillAdapterList({Adapter("eth0", "198.18.0.2"), Adapter("lo", "127.0.0.1")});
    EXPECT_EQ(bar.objectName(), "Panel1");
    ASSERT_EQ(List()->count(), 2);
    // After filling, the list has rows but no current row until a stored line or a first start
    // picks one.
    EXPECT_EQ(List()->currentIndex(), -1) << "none chosen before the options say which";
    EXPECT_EQ(bar.AdapterTable().AdapterCount, 2);

    // Nothing chosen names no adapter.
    bar.SelectAdapter();
    // With no current row, SelectAdapter emits AdapterNotFound instead of AdapterChosen.
    EXPECT_EQ(Taken(), QStringList{"missing"});
    // The counter is reset so the checks below see only the pick.
    missing = 0;

    // A pick in the list, as the user makes it.
    List()->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, so the test emits it the way a user's pick would.
    emit List()->activated(1);
    ASSERT_EQ(taken.size(), 1u);
    const AdapterEntry& entry = taken[0];
    EXPECT_EQ(entry.Name, "lo");
    EXPECT_EQ(entry.Octets, (Ipv4Octets{127, 0, 0, 1}));
    EXPECT_EQ(entry.Interface, "lo");
}

TEST_F(AdapterBarGuiTest, AStoredLineChoosesIgnoringCaseElseTheFirstWithoutTakingIt) {
    bar.FillAdapterList({Adapter("eth0", "198.18.0.2"), Adapter("wlan0", "198.18.1.2")});
    const struct {
        const char* Line;
        const char* Chosen;
    } cases[] = {{"WLAN0", "wlan0"}, {"gone", "eth0"}, {"", "eth0"}};
    for (const auto& c : cases) {
        bar.ChooseAdapterLine(QString::fromLatin1(c.Line));
        EXPECT_EQ(bar.AdapterLine(), c.Chosen) << c.Line;
    }
    EXPECT_TRUE(Taken().isEmpty()) << "the adapter is taken only at a pick or a start";

    // With an empty table there is nothing to fall back to, so the index stays -1.
    bar.FillAdapterList({});
    bar.ChooseAdapterLine(QStringLiteral("eth0"));
    EXPECT_EQ(List()->currentIndex(), -1);
}

TEST_F(AdapterBarGuiTest, AFirstStartTakesTheAdapterOfTheDefaultRouteIfAny) {
    const std::vector<InterfaceInfo> adapters{Adapter("eth0", "198.18.0.2"),
                                              Adapter("wlan0", "198.18.1.2")};
    // The second list names the adapter of the default route, so a first start takes wlan0 over
    // the first row eth0 and emits AdapterChosen for it.
    bar.FillAdapterList(adapters, {"wlan0"});
    bar.PreselectFirstStartAdapter();
    EXPECT_EQ(bar.AdapterLine(), "wlan0");
    EXPECT_EQ(Taken(), QStringList{"wlan0"});

    // No adapter to offer: nothing chosen, nothing taken.
    taken.clear();
    // The only adapter is down and has no address, so no row is offered.
    bar.FillAdapterList({Adapter("down0", "", false)});
    bar.PreselectFirstStartAdapter();
    EXPECT_EQ(List()->currentIndex(), -1);
    EXPECT_TRUE(Taken().isEmpty());
}

// Button1 is start and Button2 is stop. Before any capture, only start is enabled.
TEST_F(AdapterBarGuiTest, StartAndStopAreSignalledAndOfferedByTheCapturingState) {
    QSignalSpy starts(&bar, &AdapterBar::StartRequested);
    QSignalSpy stops(&bar, &AdapterBar::StopRequested);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    EXPECT_TRUE(Button("Button1")->isEnabled());
    EXPECT_FALSE(Button("Button2")->isEnabled());
    QTest::mouseClick(Button("Button1"), Qt::LeftButton);
    EXPECT_EQ(starts.count(), 1);

    // While capturing, start, the list and Edit1 are disabled, so a click on start emits nothing.
    bar.ShowCapturing(true);
    EXPECT_FALSE(Button("Button1")->isEnabled());
    EXPECT_FALSE(List()->isEnabled());
    EXPECT_FALSE(testing::Control<QLineEdit>(bar, "Edit1")->isEnabled());
    QTest::mouseClick(Button("Button1"), Qt::LeftButton);
    EXPECT_EQ(starts.count(), 1) << "no start while capturing";
    QTest::mouseClick(Button("Button2"), Qt::LeftButton);
    EXPECT_EQ(stops.count(), 1);

    // Leaving the capturing state enables start again. SetStartEnabled can still disable it on its
    // own.
    bar.ShowCapturing(false);
    EXPECT_TRUE(bar.StartEnabled());
    EXPECT_FALSE(Button("Button2")->isEnabled());
    EXPECT_TRUE(List()->isEnabled());
    bar.SetStartEnabled(false);
    EXPECT_FALSE(Button("Button1")->isEnabled());
}

TEST_F(AdapterBarGuiTest, TheHostAddressGoesIntoItsFourHiddenOctets) {
    // Each octet is written in decimal into Edit1 to Edit4 in order. The edits stay hidden.
    bar.ShowHostAddress({198, 18, 0, 1});
    const char* names[] = {"Edit1", "Edit2", "Edit3", "Edit4"};
    const char* texts[] = {"198", "18", "0", "1"};
    for (int i = 0; i < 4; ++i) {
        QLineEdit* edit = testing::Control<QLineEdit>(bar, names[i]);
        EXPECT_EQ(edit->text(), texts[i]);
        EXPECT_TRUE(edit->isHidden());
    }
}

}  // namespace
}  // namespace quillon
