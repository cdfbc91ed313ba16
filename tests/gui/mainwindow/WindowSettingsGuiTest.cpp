// quillon.ini: every setting written and read back through the one load and save, what a
// missing or damaged file gives, and the window taking and giving back every setting.
#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>

#include "gui/mainwindow/WindowSettings.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

// Every setting away from its default, each to a value of its own.
WindowSettings Changed() {
    // Every field set here is covered by the equality checks, so a field missing from load or save
    // makes the round trip fail.
    WindowSettings s;
    s.Capture.PcapMode = true;
    s.Capture.Versions = IpVersions::V4Only;
    s.Capture.Limits.UpToGb = false;
    s.Capture.Limits.MemoryGb = 3;
    s.Capture.Limits.KeepNewest = true;
    s.Capture.Limits.RotateMb = 17;
    s.Capture.Limits.RotateMinutes = 9;
    s.Capture.Limits.RotateFiles = 4;
    s.Commands.Recent = {QStringLiteral("tcpdump -i lo -w -"), QStringLiteral("cat a.pcap")};
    s.Commands.ThroughShell = true;
    s.Filter.CaptureExpression = "udp port 53";
    s.Filter.CaptureExpressionHistory = {QStringLiteral("udp port 53"), QStringLiteral("tcp")};
    s.Filter.DisplayExpression = QStringLiteral("host 198.18.0.7");
    s.View.Switches.ProcessColumn = true;
    s.View.Switches.NamesFromCapture = false;
    s.View.Switches.ReverseLookups = true;
    s.View.Switches.SourceNameColumn = true;
    s.View.Switches.DestNameColumn = true;
    s.View.ReverseLookupServers = QStringLiteral("198.18.0.53:53");
    s.View.Characters = CharacterSet::Ascii;
    s.View.InfoColumn = false;
    s.View.ProtocolTree = false;
    s.Window.AskBeforeDiscarding = false;
    // Column-to-width pairs, which are stored as the strings "0=77" and "3=140", as the file check
    // below asserts.
    s.Window.ListColumnWidths = {{0, 77}, {3, 140}};
    s.Statistics.MaxConversations = QStringLiteral("5000");
    s.FlowExport.Enabled = true;
    // An IPv6 literal, so a host containing colons must survive the round trip.
    s.FlowExport.Host = "2001:db8::9";
    s.FlowExport.Port = 2055;
    s.FlowExport.Transport = FlowTransport::Tcp;
    s.FlowExport.IdleSeconds = 5;
    s.FlowExport.ActiveSeconds = 120;
    s.FlowExport.MaxFlows = 4242;
    // 4000000000 is above 2147483647, so a round trip through a signed 32-bit value would not give
    // it back.
    s.FlowExport.ObservationDomain = 4000000000u;
    return s;
}

class WindowSettingsFile : public ::testing::Test {
  protected:
    // Each test gets its own empty temporary folder; without a valid one, Path would name nowhere
    // usable.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString Path() const { return WindowSettingsPath(dir_.path()); }
    QTemporaryDir dir_;
};

TEST_F(WindowSettingsFile, EveryKeyIsWrittenUnderItsNameAndReadBack) {
    const WindowSettings saved = Changed();
    ASSERT_TRUE(SaveWindowSettings(Path(), saved));
    EXPECT_EQ(LoadWindowSettings(Path()), saved);

    // The names earlier versions wrote and read: a renamed key would lose the user's setting.
    const QSet<QString> expected = {"Capture/PcapMode",
                                    "Capture/IpVersions",
                                    "Capture/UpToGb",
                                    "Capture/MemoryGb",
                                    "Capture/KeepNewest",
                                    "Capture/RotateMb",
                                    "Capture/RotateMinutes",
                                    "Capture/RotateFiles",
                                    "Commands/Recent",
                                    "Commands/ThroughShell",
                                    "Filter/CaptureExpression",
                                    "Filter/CaptureExpressionHistory",
                                    "Filter/DisplayExpression",
                                    "View/ProcessColumn",
                                    "View/NamesFromCapture",
                                    "View/ReverseLookups",
                                    "View/SourceNameColumn",
                                    "View/DestNameColumn",
                                    "View/Characters",
                                    "Names/ReverseLookupServers",
                                    "Window/AskBeforeDiscarding",
                                    "View/InfoColumn",
                                    "View/ProtocolTree",
                                    "Window/ListColumnWidths",
                                    "Statistics/MaxConversations",
                                    "FlowExport/Enabled",
                                    "FlowExport/Host",
                                    "FlowExport/Port",
                                    "FlowExport/Transport",
                                    "FlowExport/IdleSeconds",
                                    "FlowExport/ActiveSeconds",
                                    "FlowExport/MaxFlows",
                                    "FlowExport/ObservationDomain"};
    // The file is read with QSettings directly, so the check is on the key names actually written;
    // set equality means no key is missing and none is extra.
    const QSettings file(Path(), QSettings::IniFormat);
    const QStringList keys = file.allKeys();
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()), expected);
    // The two ip versions are stored as "4", and "6" loads as V4AndV6, as the next test checks.
    EXPECT_EQ(file.value("Capture/IpVersions").toString(), QStringLiteral("4"));
    EXPECT_EQ(file.value("Window/ListColumnWidths").toStringList(),
              (QStringList{QStringLiteral("0=77"), QStringLiteral("3=140")}));
}

// Of the widths, only "2=90" survives; "x=5" has no number for the column, "4=0" has zero width,
// "-1=30" has a negative column, "5=99999" is too wide, and "6" has no "=".
TEST_F(WindowSettingsFile, MissingOrDamagedValuesGiveTheDefaultsAndOtherKeysStay) {
    // Loading where no file exists gives the defaults.
    EXPECT_EQ(LoadWindowSettings(Path()), WindowSettings{});  // no file yet
    {
        QSettings file(Path(), QSettings::IniFormat);
        file.setValue("Capture/MemoryGb", "lots");
        file.setValue("Capture/IpVersions", "6");
        file.setValue("Window/ListColumnWidths",
                      QStringList{"2=90", "x=5", "4=0", "-1=30", "5=99999", "6"});
        file.setValue("Other/Kept", "yes");
        // Export asked for with a port out of range: off, rather than sent somewhere unmeant.
        file.setValue("FlowExport/Enabled", true);
        file.setValue("FlowExport/Port", 70000);
    }
    const WindowSettings loaded = LoadWindowSettings(Path());
    EXPECT_EQ(loaded.Capture.Limits.MemoryGb, CaptureLimitSettings{}.MemoryGb);
    EXPECT_EQ(loaded.Capture.Versions, IpVersions::V4AndV6);
    EXPECT_EQ(loaded.Window.ListColumnWidths, (QMap<int, int>{{2, 90}}));
    // The whole FlowExport group falls back to its defaults, not only Enabled.
    EXPECT_EQ(loaded.FlowExport, FlowExportSettings{});

    // Keys set by hand only are not added; keys of others are left alone.
    ASSERT_TRUE(SaveWindowSettings(Path(), WindowSettings{}));
    // With default values these two keys are left out of the file, although Changed() writes them;
    // Other/Kept survives the save.
    const QSettings file(Path(), QSettings::IniFormat);
    EXPECT_FALSE(file.contains("Names/ReverseLookupServers"));
    EXPECT_FALSE(file.contains("Statistics/MaxConversations"));
    EXPECT_EQ(file.value("Other/Kept").toString(), QStringLiteral("yes"));
}

TEST_F(WindowSettingsFile, SavingWhereNoFileCanBeMadeSaysSo) {
    // The folder's place is taken by a file.
    QFile blocker(dir_.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // quillon.ini cannot be created under a path whose folder is a plain file, and
    // SaveWindowSettings reports that by returning false.
    EXPECT_FALSE(SaveWindowSettings(dir_.filePath("blocked/quillon.ini"), Changed()));
}

using WindowSettingsWindow = testing::MainWindowTest;

TEST_F(WindowSettingsWindow, TheWindowTakesEverySettingAndGivesItBack) {
    // The pcap choice applies over the options file's "To Memory" only.
    Form->CheckCaptureMode(CaptureMode::Memory);
    const WindowSettings settings = Changed();
    // After ApplySettings, CurrentSettings gives back every field unchanged, and the window's own
    // getters show the applied values.
    Form->ApplySettings(settings);
    EXPECT_EQ(Form->CurrentSettings(), settings);
    EXPECT_EQ(Form->ChosenIpVersions(), IpVersions::V4Only);
    EXPECT_FALSE(Form->AskBeforeDiscarding());
    EXPECT_EQ(Form->Characters(), CharacterSet::Ascii);
    EXPECT_EQ(Form->CaptureExpressionText(), "udp port 53");

    // And back to the defaults: nothing of the changed settings stays behind.
    Form->ApplySettings(WindowSettings{});
    // Every field but PcapMode must equal the defaults after the second ApplySettings.
    WindowSettings expected;
    expected.Capture.PcapMode = true;  // the pcap mode stays checked until another is chosen
    EXPECT_EQ(Form->CurrentSettings(), expected);
}

}  // namespace
}  // namespace quillon
