#pragma once
// Options > "Flow export...": whether the flows of each capture are exported as IPFIX, to which
// collector (address and port, UDP or TCP), the flow timeouts, the size of the flow cache and
// the observation domain id. OK is offered only for settings that can be used; the reason is
// shown otherwise.

#include <QDialog>
#include <functional>
#include <optional>

#include "core/flows/FlowExportSettings.h"

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace quillon {

class FlowExportDialog : public QDialog {
    Q_OBJECT
  public:
    FlowExportDialog(QWidget* parent, const FlowExportSettings& settings);
    // What the controls show, as settings.
    FlowExportSettings Choice() const;

  private:
    void Check();

    QCheckBox* exportFlows_ = nullptr;
    QLineEdit* host_ = nullptr;
    QSpinBox* port_ = nullptr;
    QRadioButton* udp_ = nullptr;
    QRadioButton* tcp_ = nullptr;
    QSpinBox* idle_ = nullptr;
    QSpinBox* active_ = nullptr;
    QSpinBox* maxFlows_ = nullptr;
    QLineEdit* domain_ = nullptr;
    QLabel* problem_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

// Runs the dialog on `settings`; the choice when "OK" closed it, nothing for "Cancel".
std::optional<FlowExportSettings> RunFlowExportDialog(QWidget* owner,
                                                      const FlowExportSettings& settings);
using FlowExportDialogHandler =
    std::function<std::optional<FlowExportSettings>(const FlowExportSettings&)>;
// Replaces the dialog (an empty handler restores the real one).
void SetFlowExportDialogHandler(FlowExportDialogHandler handler);

}  // namespace quillon
