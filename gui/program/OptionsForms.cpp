// The options file moved into and out of the two filter editors. The panel's half is here; the
// dialog's half is TForm4::LoadEditorState and TForm4::EditorState.
#include "gui/program/OptionsForms.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <cstdio>
#include <initializer_list>
#include <optional>

#include "core/settings/OptionsStore.h"
#include "gui/dialogs/TForm4.h"
#include "gui/mainwindow/TForm1.h"
#include "gui/widgets/Dialogs.h"
#include "gui/widgets/EditBytes.h"

namespace quillon {
namespace {

// The edits' lines are bytes; each becomes one character, so what is read is written back
// unchanged. The adapter line is the adapter list's own text.
QString ToQString(const std::string& text) {
    return EditTextOfBytes(text);
}

// Selects `chosen` (which runs its handler unless it is selected already), or with no button
// clears the whole group, which an auto-exclusive group only allows with exclusivity lifted.
void SelectRadio(QRadioButton* chosen, std::initializer_list<QRadioButton*> group) {
    if (chosen != nullptr) {
        chosen->setChecked(true);
        return;
    }
    for (QRadioButton* button : group) {
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(true);
    }
}

QRadioButton* PortModeButton(const TForm1& main, std::optional<PortFilterMode> mode) {
    if (!mode)
        return nullptr;
    return *mode == PortFilterMode::AllPorts ? main.RadioButton1 : main.RadioButton2;
}

QRadioButton* DirectionButton(const TForm1& main, std::optional<FilterDirection> direction) {
    if (!direction)
        return nullptr;
    switch (*direction) {
        case FilterDirection::All:
            return main.RadioButton3;
        case FilterDirection::Input:
            return main.RadioButton4;
        case FilterDirection::Output:
            return main.RadioButton5;
        case FilterDirection::Through:
            return main.RadioButton9;
        case FilterDirection::InputOutput:
            return main.RadioButton10;
    }
    return nullptr;
}

QRadioButton* AddressModeButton(const TForm1& main, std::optional<AddressFilterMode> mode) {
    if (!mode)
        return nullptr;
    switch (*mode) {
        case AddressFilterMode::Local:
            return main.RadioButton6;
        case AddressFilterMode::DirectIp:
            return main.RadioButton7;
        case AddressFilterMode::DirectMac:
            return main.RadioButton8;
    }
    return nullptr;
}

// What the View Options panel shows, as the options file stores it.
FilterEditorState PanelState(const TForm1& main) {
    FilterEditorState state;
    state.Tcp = main.CheckBox1->isChecked();
    state.Udp = main.CheckBox2->isChecked();
    state.Icmp = main.CheckBox3->isChecked();
    if (main.RadioButton1->isChecked())
        state.PortMode = PortFilterMode::AllPorts;
    else if (main.RadioButton2->isChecked())
        state.PortMode = PortFilterMode::SelectPorts;
    const std::pair<QRadioButton*, FilterDirection> directions[] = {
        {main.RadioButton3, FilterDirection::All},
        {main.RadioButton4, FilterDirection::Input},
        {main.RadioButton5, FilterDirection::Output},
        {main.RadioButton9, FilterDirection::Through},
        {main.RadioButton10, FilterDirection::InputOutput}};
    for (const auto& [button, direction] : directions) {
        if (button->isChecked()) {
            state.Direction = direction;
            break;
        }
    }
    if (main.RadioButton7->isChecked())
        state.AddressMode = AddressFilterMode::DirectIp;
    else if (main.RadioButton8->isChecked())
        state.AddressMode = AddressFilterMode::DirectMac;
    else if (main.RadioButton6->isChecked())
        state.AddressMode = AddressFilterMode::Local;
    const auto ports = main.PortEdits();
    for (std::size_t i = 0; i < ports.size(); ++i)
        state.PortTexts[i] = BytesOfEditText(ports[i]->text());
    const auto octets = main.OctetEdits();
    for (std::size_t i = 0; i < octets.size(); ++i)
        state.OctetTexts[i] = BytesOfEditText(octets[i]->text());
    const auto macs = main.MacEdits();
    for (std::size_t i = 0; i < macs.size(); ++i)
        state.MacTexts[i] = BytesOfEditText(macs[i]->text());
    return state;
}

// The view half of loading: radio buttons first, so their handlers enable and colour the edits,
// then the texts, which win over anything a handler wrote; ViewSettings then takes what the panel
// shows.
void LoadPanelState(TForm1& main, const FilterEditorState& state) {
    main.CheckBox1->setChecked(state.Tcp);
    main.CheckBox2->setChecked(state.Udp);
    main.CheckBox3->setChecked(state.Icmp);
    SelectRadio(PortModeButton(main, state.PortMode), {main.RadioButton1, main.RadioButton2});
    const auto ports = main.PortEdits();
    for (std::size_t i = 0; i < ports.size(); ++i)
        SetEditTextUncut(ports[i], ToQString(state.PortTexts[i]));
    SelectRadio(DirectionButton(main, state.Direction),
                {main.RadioButton3, main.RadioButton4, main.RadioButton5, main.RadioButton9,
                 main.RadioButton10});
    SelectRadio(AddressModeButton(main, state.AddressMode),
                {main.RadioButton6, main.RadioButton7, main.RadioButton8});
    const auto octets = main.OctetEdits();
    for (std::size_t i = 0; i < octets.size(); ++i)
        SetEditTextUncut(octets[i], ToQString(state.OctetTexts[i]));
    const auto macs = main.MacEdits();
    for (std::size_t i = 0; i < macs.size(); ++i)
        SetEditTextUncut(macs[i], ToQString(state.MacTexts[i]));
    main.ViewSettings = SettingsFromLoadedState(PanelState(main));
}

// The entry equal to `name` ignoring letter case, else the first; the adapter itself is taken
// only when the user changes the choice or starts a capture.
void ChooseAdapterEntry(QComboBox* list, const std::string& name) {
    const QString wanted = QString::fromStdString(name);
    int index = list->count() > 0 ? 0 : -1;
    for (int i = 0; i < list->count(); ++i) {
        if (list->itemText(i).compare(wanted, Qt::CaseInsensitive) == 0) {
            index = i;
            break;
        }
    }
    const QSignalBlocker quiet(list);
    list->setCurrentIndex(index);
}

std::optional<CaptureMode> CheckedCaptureMode(const TForm1& main) {
    const std::pair<QAction*, CaptureMode> entries[] = {
        {main.ToMemory1, CaptureMode::Memory},
        {main.BinaryTypeAddEthrehead1, CaptureMode::BinaryFull},
        {main.BinaryTypeDatasectiononly2, CaptureMode::BinaryDataOnly},
        {main.ASCIIType2, CaptureMode::Ascii}};
    for (const auto& [entry, mode] : entries) {
        if (entry->isChecked())
            return mode;
    }
    return std::nullopt;
}

}  // namespace

OptionsFileAtEnd LoadOptions(TForm1& main, TForm4& dialog, const std::string& dir) {
    const LoadedOptions loaded = LoadOptionsFile(dir);
    main.DiskFlush = loaded.DiskFlush;
    const OptionsFileAtEnd atEnd =
        loaded.KeepFile ? OptionsFileAtEnd::KeepAsItIs : OptionsFileAtEnd::Replace;
    if (!loaded.Error.empty()) {
        QString text = QString::fromStdString(loaded.Error);
        if (atEnd == OptionsFileAtEnd::KeepAsItIs)
            text += QStringLiteral(
                "\nThe file is left as it is: the settings of this run will not "
                "be saved to it.");
        ShowMessage(&main, text, MessageIcon::Error);
    }
    if (!loaded.Content) {
        SetDefaultOptions(main, dialog);
        return atEnd;
    }
    const OptionsFileContent& content = *loaded.Content;
    ChooseAdapterEntry(main.ComboBox1, content.AdapterLine);
    LoadPanelState(main, content.View);
    dialog.LoadEditorState(content.Capture, content.CaptureMemoryMb);
    // An unknown keyword checks no entry; the others stay as they are.
    if (content.Mode)
        main.CheckCaptureMode(*content.Mode);
    return atEnd;
}

bool SaveOptions(TForm1& main, TForm4& dialog, const std::string& dir, OptionsFileAtEnd atEnd,
                 SaveFailureReport report) {
    // The user was told at start that this file stays as it is.
    if (atEnd == OptionsFileAtEnd::KeepAsItIs)
        return true;
    OptionsFileContent content;
    content.AdapterLine = main.ComboBox1->currentText().toStdString();
    content.View = PanelState(main);
    content.Capture = dialog.EditorState();
    content.CaptureMemoryMb = dialog.MemorySizeShown();
    content.Mode = CheckedCaptureMode(main);
    std::string error;
    if (SaveOptionsFile(dir, content, &error))
        return true;
    if (report == SaveFailureReport::MessageBox) {
        ShowMessage(&main, QString::fromStdString(error), MessageIcon::Error);
    } else {
        std::fprintf(stderr, "quillon: %s\n", error.c_str());
        std::fflush(stderr);
    }
    return false;
}

void SetDefaultOptions(TForm1& main, TForm4& dialog) {
    main.CheckBox1->setChecked(true);
    main.CheckBox2->setChecked(true);
    main.CheckBox3->setChecked(true);
    main.RadioButton3->setChecked(true);
    main.RadioButton1->setChecked(true);
    main.RadioButton6->setChecked(true);
    main.CheckCaptureMode(CaptureMode::Memory);
    main.ViewSettings = FilterSettings{};
    dialog.SetDefaultOptions();
}

}  // namespace quillon
