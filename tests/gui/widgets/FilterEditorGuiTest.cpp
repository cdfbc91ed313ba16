// The one mapping between the filter controls and FilterSettings, in both editors: each choice
// shows on the button its caption names, comes back unchanged, and survives the options file's
// form of the controls.
#include "gui/widgets/FilterEditor.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <string>

namespace quillon {
namespace {

// Collects the object names of the editor's checked radio buttons, sorted and joined with single
// spaces, so the result does not depend on child order and is empty when no button is checked.
QString Checked(const FilterEditor& editor) {
    QStringList names;
    for (const QRadioButton* button : editor.findChildren<QRadioButton*>()) {
        if (button->isChecked())
            names.push_back(button->objectName());
    }
    names.sort();
    return names.join(QLatin1Char(' '));
}

TEST(FilterEditor, EveryChoiceShowsOnItsButtonAndComesBackInBothEditors) {
    const std::pair<FilterDirection, const char*> directions[] = {
        {FilterDirection::All, "RadioButton3"},
        {FilterDirection::Input, "RadioButton4"},
        {FilterDirection::Output, "RadioButton5"},
        {FilterDirection::Through, "RadioButton9"},
        {FilterDirection::InputOutput, "RadioButton10"}};
    const std::pair<PortFilterMode, const char*> portModes[] = {
        {PortFilterMode::AllPorts, "RadioButton1"}, {PortFilterMode::SelectPorts, "RadioButton2"}};
    const std::pair<AddressFilterMode, const char*> addressModes[] = {
        {AddressFilterMode::Local, "RadioButton6"},
        {AddressFilterMode::DirectIp, "RadioButton7"},
        {AddressFilterMode::DirectMac, "RadioButton8"}};

    // Both uses run the same cases, because the one mapping has to hold for the capture editor and
    // the view editor alike.
    for (const auto use : {FilterEditor::Use::CaptureOptions, FilterEditor::Use::ViewOptions}) {
        const bool view = use == FilterEditor::Use::ViewOptions;
        FilterEditor editor(use, nullptr);
        // The reload target is made once per use and reused, so each LoadState has to replace
        // every control it set in the case before.
        FilterEditor reloaded(use, nullptr);
        // The five cases step through every direction, while port modes cycle by i % 2 and address
        // modes by i % 3; for example i = 4 gives InputOutput, AllPorts and DirectIp, so
        // RadioButton10, RadioButton1 and RadioButton7.
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(::testing::Message() << (view ? "view " : "capture ") << i);
            FilterSettings shown;
            shown.Direction = directions[i].first;
            shown.PortMode = portModes[i % 2].first;
            shown.AddressMode = addressModes[i % 3].first;
            // Tcp is set for i = 0, 2 and 4, Udp for i = 0 and 3, and Icmp for every case but i =
            // 2.
            shown.Tcp = i % 2 == 0;
            shown.Udp = i % 3 == 0;
            shown.Icmp = i != 2;
            shown.Ports[0] = 80 + i;
            shown.Ports[6] = 70000;  // beyond the range, kept as it stands
            shown.Ports[11] = 443;
            // The third octet is left empty, so the joined text must carry a blank octet through.
            shown.IpOctets = {"198", "18", "", std::to_string(i)};
            shown.IpText = JoinIpOctets(shown.IpOctets);
            editor.ShowSettings(shown);

            QStringList buttons{QString::fromLatin1(directions[i].second),
                                QString::fromLatin1(portModes[i % 2].second),
                                QString::fromLatin1(addressModes[i % 3].second)};
            // Sorted like the result of Checked, so the two strings compare directly.
            buttons.sort();
            EXPECT_EQ(Checked(editor), buttons.join(QLatin1Char(' ')));
            EXPECT_EQ(editor.CheckBox1->isChecked(), shown.Tcp);
            // Slot 11 is shown in Edit20, and Edit6 shows slot 1, which these cases never set.
            EXPECT_EQ(editor.Edit20->text(), "443");
            EXPECT_EQ(editor.Edit6->text(), "") << "an empty slot shows empty";

            // An empty slot comes back as the editor's own empty slot.
            FilterSettings expected = shown;
            // Any slot left at 0 is expected back as -1 from the view editor and as 0 from the
            // capture editor.
            for (std::int32_t& port : expected.Ports) {
                if (port == 0)
                    port = view ? -1 : 0;
            }
            EXPECT_EQ(editor.TakeSettings(FilterSettings{}), expected);

            // Loading one editor's state must give back the same state and the same checked
            // buttons.
            reloaded.LoadState(editor.State());
            EXPECT_EQ(reloaded.State(), editor.State());
            EXPECT_EQ(Checked(reloaded), Checked(editor));
        }
    }
}

}  // namespace
}  // namespace quillon
