#pragma once
// The Filter options dialog: the one editor of the capture filter settings and the capture memory
// size. The values it edits belong to the main window; the dialog holds references to them.

#include <QDialog>
#include <array>
#include <cstdint>
#include <functional>

#include "core/util/Ipv4Octets.h"
#include "core/settings/FilterSettings.h"
#include "core/settings/OptionsFile.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace quillon {

class TForm4 : public QDialog {
    Q_OBJECT

  public:
    // `captureAddress` gives the main window's CaptureAddress whenever "Direct IP" needs it.
    TForm4(FilterSettings& captureSettings, std::int32_t& captureMemoryMb,
           std::function<Ipv4Octets()> captureAddress, QWidget* parent = nullptr);

    // Options2Click's work: shows the dialog modally, then takes the controls ("OK") or puts them
    // back ("Cancel").
    void RunModal();
    void ApplyCaptureOptions();
    void RevertCaptureOptions();

    // The controls as the options file stores them.
    FilterEditorState EditorState() const;
    std::int32_t MemorySizeShown() const;
    // The capture half of loading the options file: radio buttons are selected first, so their
    // handlers run, then the texts from the file replace whatever a handler wrote; CaptureSettings
    // and CaptureMemoryMb then take what the controls show.
    void LoadEditorState(const FilterEditorState& state, std::int32_t memoryMb);
    // The dialog's half of SetDefaultOptions: "TCP", "UDP", "ICMP" ticked, "All", "All Ports" and
    // "Local" selected, memory size 10, and CaptureSettings and CaptureMemoryMb at their defaults.
    // The edit texts stay as they are.
    void SetDefaultOptions();

    // Handlers.
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton6Click();
    void RadioButton7Click();
    void RadioButton8Click();
    void Edit5KeyUp(QLineEdit* edit);
    void Edit11KeyUp(QLineEdit* edit);
    void Edit21KeyUp(QLineEdit* edit);
    void Edit5Exit(QLineEdit* edit);
    void Edit11Exit(QLineEdit* edit);
    void Edit22Exit(QLineEdit* edit);
    void BitBtn1Click();

    QGroupBox* GroupBox1;
    QGroupBox* GroupBox2;
    QGroupBox* GroupBox3;
    QGroupBox* GroupBox4;
    QGroupBox* GroupBox5;
    QCheckBox* CheckBox1;
    QCheckBox* CheckBox2;
    QCheckBox* CheckBox3;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QRadioButton* RadioButton3;
    QRadioButton* RadioButton4;
    QRadioButton* RadioButton5;
    QRadioButton* RadioButton6;
    QRadioButton* RadioButton7;
    QRadioButton* RadioButton8;
    QRadioButton* RadioButton9;
    QRadioButton* RadioButton10;
    QSpinBox* SpinEdit1;
    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* Edit5;
    QLineEdit* Edit6;
    QLineEdit* Edit7;
    QLineEdit* Edit8;
    QLineEdit* Edit9;
    QLineEdit* Edit10;
    QLineEdit* Edit11;
    QLineEdit* Edit12;
    QLineEdit* Edit13;
    QLineEdit* Edit14;
    QLineEdit* Edit15;
    QLineEdit* Edit16;
    QLineEdit* Edit17;
    QLineEdit* Edit18;
    QLineEdit* Edit19;
    QLineEdit* Edit20;
    QLineEdit* Edit21;
    QLineEdit* Edit22;
    QLineEdit* Edit23;
    QLineEdit* Edit24;
    QLineEdit* Edit25;
    QLineEdit* Edit26;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void CreateControls();
    void ConnectHandlers();
    void SelectPortMode(std::optional<PortFilterMode> mode);
    void SelectDirection(std::optional<FilterDirection> direction);
    void SelectAddressMode(std::optional<AddressFilterMode> mode);
    std::int32_t TakeMemorySize();

    FilterSettings& captureSettings_;
    std::int32_t& captureMemoryMb_;
    std::function<Ipv4Octets()> captureAddress_;

    QButtonGroup* portGroup_;
    QButtonGroup* directionGroup_;
    QButtonGroup* addressGroup_;
    std::array<QLineEdit*, PortSlotCount> portEdits_{};
    std::array<QLineEdit*, 4> octetEdits_{};
    std::array<QLineEdit*, 6> macEdits_{};
};

}  // namespace quillon
