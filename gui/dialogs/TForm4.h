#pragma once
// The Filter options dialog: the one editor of the capture filter settings and the capture memory
// size. The values it edits are the main window's: they come in when the dialog is shown and go
// back out of it, so the dialog holds nothing of the window's.

#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <string>

#include "core/settings/FilterSettings.h"
#include "core/settings/OptionsFile.h"
#include "core/util/Ipv4Octets.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace quillon {

class FilterEditor;

// What the dialog edits: the capture filter, the capture memory size and the capture filter
// expression (pcap-filter language, without the blanks around it; empty: none), taken as one
// value.
struct CaptureFilterOptions {
    FilterSettings Settings;
    std::int32_t CaptureMemoryMb = DefaultCaptureMemoryMb;
    std::string Expression;
};

class TForm4 : public QDialog {
    Q_OBJECT

  public:
    explicit TForm4(QWidget* parent = nullptr);

    // What "Direct IP" fills four empty octet edits with: the main window's CaptureAddress.
    void SetCaptureAddress(const Ipv4Octets& address);

    // Shows the dialog modally; true when "OK" closed it (its checks passed), false for "Cancel".
    bool ShowModal();
    // The controls into `options` ("OK"): the filter controls taken over its settings, the memory
    // size read by the number rule (1 when it is no number), brought into 1..256 and shown so.
    // The byte edits are not taken.
    void ApplyCaptureOptions(CaptureFilterOptions& options);
    // `options` onto the controls ("Cancel"); the byte edits are not touched.
    void RevertCaptureOptions(const CaptureFilterOptions& options);
    // The main window's Options2Click on `options`: ShowModal, then Apply or Revert.
    void RunModal(CaptureFilterOptions& options);

    // The controls as the options file stores them.
    FilterEditorState EditorState() const;
    std::int32_t MemorySizeShown() const;
    // The capture half of loading the options file: radio buttons are selected first, so their
    // handlers run, then the texts from the file replace whatever a handler wrote. Gives the
    // settings and memory size the controls then show.
    CaptureFilterOptions LoadEditorState(const FilterEditorState& state, std::int32_t memoryMb);
    // The dialog's half of SetDefaultOptions: "TCP", "UDP", "ICMP" ticked, "All", "All Ports" and
    // "Local" selected, memory size 10; the edit texts stay as they are. Gives the defaults.
    CaptureFilterOptions SetDefaultOptions();

    // The expressions offered in the expression box's list, the latest first.
    void SetExpressionHistory(const QStringList& history);
    // The expression the box shows when the dialog opens.
    void SetCaptureExpression(const QString& expression);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void CreateControls();
    // "OK": refuses to close while a chosen mode has all its edits empty.
    void BitBtn1Click();

    std::int32_t TakeMemorySize();

    // The filter controls (CheckBox1..3, RadioButton1..10, Edit5..Edit26) and their handlers.
    FilterEditor* Filters = nullptr;
    QGroupBox* GroupBox5 = nullptr;
    QSpinBox* SpinEdit1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    // The capture filter expression: typed, or taken from the last ones used.
    QLabel* Label6 = nullptr;
    QComboBox* CaptureExpression = nullptr;
    QPushButton* BitBtn1 = nullptr;  // "OK"
    QPushButton* BitBtn2 = nullptr;  // "Cancel"
};

}  // namespace quillon
