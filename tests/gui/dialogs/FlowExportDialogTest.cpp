// Options > "Flow export...": the dialog shows the settings it is given, gives back what the
// controls say, and offers OK only for settings that can be used, saying why otherwise.
#include "gui/dialogs/FlowExportDialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

namespace quillon {
namespace {

// Reports a missing control with its name, so a renamed widget shows up clearly in the failure.
template <typename T>
T* Find(QDialog& dialog, const char* name) {
    T* widget = dialog.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Uses an IPv6 literal host, TCP, and an observation domain above the signed 32-bit range. The
// dialog must carry the full unsigned value back, as the check after editing shows.
FlowExportSettings Sample() {
    FlowExportSettings settings;
    settings.Enabled = true;
    settings.Host = "2001:db8::9";
    settings.Port = 2055;
    settings.Transport = FlowTransport::Tcp;
    settings.IdleSeconds = 30;
    settings.ActiveSeconds = 300;
    settings.MaxFlows = 50000;
    settings.ObservationDomain = 4000000000u;
    return settings;
}

TEST(FlowExportDialog, ShowsTheSettingsAndGivesBackWhatTheControlsSay) {
    FlowExportDialog dialog(nullptr, Sample());
    // A dialog that has not been touched gives back exactly the settings it was given.
    EXPECT_EQ(dialog.Choice(), Sample());
    EXPECT_TRUE(Find<QRadioButton>(dialog, "TransportTcp")->isChecked());

    QLineEdit* host = Find<QLineEdit>(dialog, "CollectorHost");
    // selectAll and then keyClicks replace the host the way a user typing over it would.
    host->selectAll();
    QTest::keyClicks(host, "collector.example");
    Find<QRadioButton>(dialog, "TransportUdp")->click();
    Find<QSpinBox>(dialog, "IdleTimeout")->setValue(5);
    const FlowExportSettings choice = dialog.Choice();
    EXPECT_EQ(choice.Host, "collector.example");
    EXPECT_EQ(choice.Transport, FlowTransport::Udp);
    EXPECT_EQ(choice.IdleSeconds, 5);
    EXPECT_EQ(choice.ObservationDomain, 4000000000u);
}

TEST(FlowExportDialog, OffersOkOnlyForSettingsThatCanBeUsed) {
    FlowExportDialog dialog(nullptr, Sample());
    QPushButton* ok =
        Find<QDialogButtonBox>(dialog, "FlowExportButtons")->button(QDialogButtonBox::Ok);
    QLabel* problem = Find<QLabel>(dialog, "FlowExportProblem");
    EXPECT_TRUE(ok->isEnabled());

    Find<QLineEdit>(dialog, "CollectorHost")->clear();
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(problem->text(), "The collector's address is empty.");

    Find<QLineEdit>(dialog, "CollectorHost")->setText("collector");
    // 4294967296 is 2^32, one past the largest unsigned 32-bit value, so it is refused.
    Find<QLineEdit>(dialog, "ObservationDomain")->setText("4294967296");
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(problem->text(), "The observation domain must be 0 to 4294967295.");

    // Switched off, nothing else matters.
    Find<QCheckBox>(dialog, "ExportFlows")->setChecked(false);
    EXPECT_TRUE(ok->isEnabled());
    // Unchecking ExportFlows disables the other controls, and Choice reports Enabled as false.
    EXPECT_FALSE(Find<QLineEdit>(dialog, "CollectorHost")->isEnabled());
    EXPECT_FALSE(dialog.Choice().Enabled);
}

}  // namespace
}  // namespace quillon
