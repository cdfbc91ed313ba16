#pragma once
// Options > "Capture limits": how much a capture to memory may hold (the Filter options' memory
// size and the table of 655,352 packets, or up to N GB with up to 2^31 - 1 packets), whether it
// then keeps the newest packets, and how a pcap capture to a file rotates its files.

#include <QDialog>
#include <functional>
#include <optional>

#include "core/settings/CaptureLimitSettings.h"

class QCheckBox;
class QDialogButtonBox;
class QRadioButton;
class QSpinBox;

namespace quillon {

class CaptureLimitsDialog : public QDialog {
    Q_OBJECT
  public:
    // Shows `settings`; "Up to N GB" goes no higher than MaxMemoryGb() and is unavailable on a
    // machine with less than that first GB to give.
    CaptureLimitsDialog(QWidget* parent, const CaptureLimitSettings& settings);
    // What the controls show, as settings (a rotation figure is 0 while its box is unticked).
    CaptureLimitSettings Choice() const;

    QRadioButton* OptionsLimits = nullptr;
    QRadioButton* GigabyteLimit = nullptr;
    QSpinBox* MemoryGb = nullptr;
    QCheckBox* KeepNewest = nullptr;
    QCheckBox* RotateBySize = nullptr;
    QSpinBox* RotateMb = nullptr;
    QCheckBox* RotateByTime = nullptr;
    QSpinBox* RotateMinutes = nullptr;
    QSpinBox* RotateFiles = nullptr;
    QDialogButtonBox* Buttons = nullptr;

  private:
    void EnableEdits();
};

// Runs the dialog on `settings`; the choice when "OK" closed it, nothing for "Cancel".
std::optional<CaptureLimitSettings> RunCaptureLimitsDialog(QWidget* owner,
                                                           const CaptureLimitSettings& settings);
using CaptureLimitsDialogHandler =
    std::function<std::optional<CaptureLimitSettings>(const CaptureLimitSettings&)>;
// Replaces the dialog (an empty handler restores the real one).
void SetCaptureLimitsDialogHandler(CaptureLimitsDialogHandler handler);

}  // namespace quillon
