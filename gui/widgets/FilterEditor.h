#pragma once
// The filter controls that the Filter options dialog and the View Options panel share: the
// protocol ticks, the direction, the ports and the address, their click and key handlers, and the
// one mapping between them and FilterSettings (and FilterEditorState, the options file's form of
// them). Its owner places it and adds its own buttons. The two editors are laid out apart and
// differ in a few checks; `Use` says which one this is.

#include <QFrame>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/settings/FilterSettings.h"
#include "core/settings/OptionsFile.h"
#include "core/util/Ipv4Octets.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace quillon {

// The one line under the filters that says how they apply to IPv6 datagrams.
inline const char* const Ipv6NoteText = "IPv6: a Direct IP never matches; the rest applies.";

class FilterEditor : public QFrame {
    Q_OBJECT
  public:
    enum class Use {
        CaptureOptions,  // the Filter options dialog: "Capture select ..." boxes
        ViewOptions,     // the View Options panel: "View select ..." boxes
    };

    // The group boxes and their controls at the places of `use`, all three protocols ticked and
    // no radio button selected; the MAC choice and edits disabled and hidden.
    FilterEditor(Use use, QWidget* parent);

    Use EditorUse() const { return use_; }

    // --- The one mapping between the controls and the settings ---

    // The controls as the options file stores them.
    FilterEditorState State() const;
    // Radio buttons first, so their handlers enable and colour the edits, then every text, which
    // wins over anything a handler wrote; each text is shown whole. A group the state leaves
    // without a choice has no button selected.
    void LoadState(const FilterEditorState& state);
    // "TCP", "UDP", "ICMP" ticked, "All", "All Ports" and "Local" selected; the texts stay.
    void SelectDefaults();
    // `settings` onto the controls: ticks, direction, port mode, address mode (their handlers
    // run), then each port slot above 0 in decimal and every other one empty, then the octets.
    // The MAC edits are not touched.
    void ShowSettings(const FilterSettings& settings);
    // The controls taken over `settings`: a group without a selected button keeps its value; a
    // port text that is empty or no number is an empty slot (-1 in the view settings, 0 in the
    // capture settings); the octets as they stand and IpText joined from them. MacBytes and
    // MacText are kept.
    FilterSettings TakeSettings(FilterSettings settings) const;

    // What "Direct IP" fills four empty octet edits with: the chosen adapter's address.
    void SetCaptureAddress(const Ipv4Octets& address) { captureAddress_ = address; }

    // The port edits by slot (1..12 at 0..11), the octet edits, the MAC edits.
    std::array<QLineEdit*, PortSlotCount> PortEdits() const { return portEdits_; }
    std::array<QLineEdit*, 4> OctetEdits() const { return octetEdits_; }
    std::array<QLineEdit*, 6> MacEdits() const { return macEdits_; }

    // --- Handlers ---
    // Run whenever their button becomes the selected one, by a click or by code; selecting the
    // selected button again runs nothing.
    void RadioButton1Click();  // "All Ports": port edits grey
    void RadioButton2Click();  // "Select Ports": port edits white
    void RadioButton6Click();  // "Local": octet and MAC edits grey
    void RadioButton7Click();  // "Direct IP": octet edits white (filled when all are empty)
    void RadioButton8Click();  // "Direct Mac": MAC edits white
    // Key released in, and focus leaving, a port, octet or MAC edit.
    void Edit5KeyUp(QLineEdit* edit);
    void Edit5Exit(QLineEdit* edit);
    void Edit11KeyUp(QLineEdit* edit);
    void Edit11Exit(QLineEdit* edit);
    void Edit21KeyUp(QLineEdit* edit);
    void Edit21Exit(QLineEdit* edit);

    // --- Controls (member name == objectName) ---
    QGroupBox* GroupBox1 = nullptr;         // protocols
    QGroupBox* GroupBox2 = nullptr;         // ports
    QGroupBox* GroupBox3 = nullptr;         // directions
    QGroupBox* GroupBox4 = nullptr;         // address
    QLabel* Ipv6Note = nullptr;             // how the settings apply to IPv6 (Ipv6NoteText)
    QCheckBox* CheckBox1 = nullptr;         // "TCP"
    QCheckBox* CheckBox2 = nullptr;         // "UDP"
    QCheckBox* CheckBox3 = nullptr;         // "ICMP"
    QRadioButton* RadioButton1 = nullptr;   // "All Ports"
    QRadioButton* RadioButton2 = nullptr;   // "Select Ports"
    QRadioButton* RadioButton3 = nullptr;   // "All"
    QRadioButton* RadioButton4 = nullptr;   // "Input"
    QRadioButton* RadioButton5 = nullptr;   // "Output"
    QRadioButton* RadioButton6 = nullptr;   // "Local"
    QRadioButton* RadioButton7 = nullptr;   // "Direct IP"
    QRadioButton* RadioButton8 = nullptr;   // "Direct Mac"
    QRadioButton* RadioButton9 = nullptr;   // "Through"
    QRadioButton* RadioButton10 = nullptr;  // "Input / Output"
    // Edit5..Edit10 and Edit15..Edit20 port slots 1..12, Edit11..Edit14 octets, Edit21..Edit26 MAC.
    QLineEdit* Edit5 = nullptr;
    QLineEdit* Edit6 = nullptr;
    QLineEdit* Edit7 = nullptr;
    QLineEdit* Edit8 = nullptr;
    QLineEdit* Edit9 = nullptr;
    QLineEdit* Edit10 = nullptr;
    QLineEdit* Edit11 = nullptr;
    QLineEdit* Edit12 = nullptr;
    QLineEdit* Edit13 = nullptr;
    QLineEdit* Edit14 = nullptr;
    QLineEdit* Edit15 = nullptr;
    QLineEdit* Edit16 = nullptr;
    QLineEdit* Edit17 = nullptr;
    QLineEdit* Edit18 = nullptr;
    QLineEdit* Edit19 = nullptr;
    QLineEdit* Edit20 = nullptr;
    QLineEdit* Edit21 = nullptr;
    QLineEdit* Edit22 = nullptr;
    QLineEdit* Edit23 = nullptr;
    QLineEdit* Edit24 = nullptr;
    QLineEdit* Edit25 = nullptr;
    QLineEdit* Edit26 = nullptr;

  signals:
    // "Direct IP" became selected: the four octet edits joined with "." as they now stand.
    void DirectIpSelected(const std::string& ipText);

  private:
    void CreateControls();
    void ConnectHandlers();
    void SelectPortMode(std::optional<PortFilterMode> mode);
    void SelectDirection(std::optional<FilterDirection> direction);
    void SelectAddressMode(std::optional<AddressFilterMode> mode);

    const Use use_;
    Ipv4Octets captureAddress_{};
    QButtonGroup* portGroup_ = nullptr;
    QButtonGroup* directionGroup_ = nullptr;
    QButtonGroup* addressGroup_ = nullptr;
    std::array<QLineEdit*, PortSlotCount> portEdits_{};
    std::array<QLineEdit*, 4> octetEdits_{};
    std::array<QLineEdit*, 6> macEdits_{};
};

}  // namespace quillon
