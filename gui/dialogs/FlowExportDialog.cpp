/*
 * Edits FlowExportSettings for exporting each capture's flows as IPFIX. The fields are whether to
 * export at all, the collector's host and port, UDP or TCP, the idle and active timeouts, the flow
 * cache size and the observation domain. Check reruns whenever the export box, the host or the
 * domain text changes. It enables the other edits only while exporting and keeps OK disabled while
 * a problem is shown. Choice reads the controls back into settings, and RunFlowExportDialog uses a
 * stored replacement handler instead of the dialog when one is set.
 */
#include "gui/dialogs/FlowExportDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

namespace quillon {
namespace {

// A function-local static that stays empty until SetFlowExportDialogHandler stores a replacement.
FlowExportDialogHandler& exportHandler() {
    static FlowExportDialogHandler handler;
    return handler;
}

// Sets the object name and accessible name and returns the widget, so creation and naming fit in
// one expression.
template <typename T>
T* Named(T* widget, const char* name, const QString& accessibleName) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setAccessibleName(accessibleName);
    return widget;
}

// Applies the range least to most, group separators and an optional suffix such as " s".
QSpinBox* NumberBox(QWidget* parent, const char* name, const QString& accessibleName, int least,
                    int most, const QString& suffix = {}) {
    auto* box = Named(new QSpinBox(parent), name, accessibleName);
    box->setRange(least, most);
    box->setGroupSeparatorShown(true);
    box->setSuffix(suffix);
    return box;
}

}  // namespace

FlowExportDialog::FlowExportDialog(QWidget* parent, const FlowExportSettings& settings)
    : QDialog(parent) {
    setObjectName(QStringLiteral("FlowExportDialog"));
    setWindowTitle(QStringLiteral("Flow export"));
    auto* layout = new QVBoxLayout(this);
    exportFlows_ =
        Named(new QCheckBox(QStringLiteral("Export the flows of each capture as IPFIX"), this),
              "ExportFlows", QStringLiteral("Export flows"));
    layout->addWidget(exportFlows_);

    auto* form = new QFormLayout;
    host_ = Named(new QLineEdit(this), "CollectorHost", QStringLiteral("Collector address"));
    host_->setPlaceholderText(QStringLiteral("collector.example or 198.18.0.9"));
    port_ = NumberBox(this, "CollectorPort", QStringLiteral("Collector port"), 1, 65535);
    // Without group separators a port such as 8080 shows as "8080" and not "8,080".
    port_->setGroupSeparatorShown(false);
    form->addRow(QStringLiteral("Collector:"), host_);
    form->addRow(QStringLiteral("Port:"), port_);
    auto* transport = new QHBoxLayout;
    udp_ = Named(new QRadioButton(QStringLiteral("UDP"), this), "TransportUdp",
                 QStringLiteral("Send over UDP"));
    tcp_ = Named(new QRadioButton(QStringLiteral("TCP"), this), "TransportTcp",
                 QStringLiteral("Send over TCP"));
    transport->addWidget(udp_);
    transport->addWidget(tcp_);
    transport->addStretch();
    form->addRow(QStringLiteral("Transport:"), transport);
    idle_ = NumberBox(this, "IdleTimeout", QStringLiteral("Idle timeout in seconds"), 1,
                      MaxFlowTimeoutSeconds, QStringLiteral(" s"));
    idle_->setToolTip(QStringLiteral("A flow without packets for this long ends."));
    active_ = NumberBox(this, "ActiveTimeout", QStringLiteral("Active timeout in seconds"), 1,
                        MaxFlowTimeoutSeconds, QStringLiteral(" s"));
    active_->setToolTip(
        QStringLiteral("A flow is reported this often while it lasts; it goes on as a new one."));
    // QSpinBox holds an int, so the cache limit is cast. The range assumes MaxFlowCacheFlows fits
    // in an int.
    maxFlows_ = NumberBox(this, "MaxFlows", QStringLiteral("Flows held at most"), 1,
                          static_cast<int>(MaxFlowCacheFlows));
    maxFlows_->setToolTip(QStringLiteral(
        "When the cache is full, the flow idle longest is ended early, and counted."));
    domain_ =
        Named(new QLineEdit(this), "ObservationDomain", QStringLiteral("Observation domain id"));
    // The validator allows up to ten digits, which reaches 9999999999. That is above the 32-bit
    // range, so Check also tests the parsed value against 0xffffffff.
    domain_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{1,10}")), domain_));
    form->addRow(QStringLiteral("Idle timeout:"), idle_);
    form->addRow(QStringLiteral("Active timeout:"), active_);
    form->addRow(QStringLiteral("Flows held at most:"), maxFlows_);
    form->addRow(QStringLiteral("Observation domain:"), domain_);
    layout->addLayout(form);

    problem_ = Named(new QLabel(this), "FlowExportProblem", QStringLiteral("Problem"));
    // Plain text keeps the problem message from being read as rich text.
    problem_->setTextFormat(Qt::PlainText);
    layout->addWidget(problem_);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->setObjectName(QStringLiteral("FlowExportButtons"));
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    exportFlows_->setChecked(settings.Enabled);
    host_->setText(QString::fromStdString(settings.Host));  // not outside text: the user's
    // The spin box clamps into 1 to 65535, so a stored port of 0 shows as 1.
    port_->setValue(settings.Port);
    (settings.Transport == FlowTransport::Tcp ? tcp_ : udp_)->setChecked(true);
    idle_->setValue(settings.IdleSeconds);
    active_->setValue(settings.ActiveSeconds);
    maxFlows_->setValue(static_cast<int>(settings.MaxFlows));
    // The domain is shown as decimal digits, which is the form the validator accepts.
    domain_->setText(QString::number(settings.ObservationDomain));

    // Only these three edits rerun Check. The final call then makes the problem label and OK match
    // the starting values.
    connect(exportFlows_, &QCheckBox::toggled, this, &FlowExportDialog::Check);
    connect(host_, &QLineEdit::textChanged, this, &FlowExportDialog::Check);
    connect(domain_, &QLineEdit::textChanged, this, &FlowExportDialog::Check);
    Check();
}

// The host is trimmed of blanks. Empty or unparsable domain text reads as 0, and a value above
// 0xffffffff is truncated by the cast; while that is so, Check keeps OK disabled.
FlowExportSettings FlowExportDialog::Choice() const {
    FlowExportSettings settings;
    settings.Enabled = exportFlows_->isChecked();
    settings.Host = host_->text().trimmed().toStdString();
    settings.Port = static_cast<std::uint16_t>(port_->value());
    settings.Transport = tcp_->isChecked() ? FlowTransport::Tcp : FlowTransport::Udp;
    settings.IdleSeconds = idle_->value();
    settings.ActiveSeconds = active_->value();
    settings.MaxFlows = static_cast<std::size_t>(maxFlows_->value());
    settings.ObservationDomain = static_cast<std::uint32_t>(domain_->text().toULongLong());
    return settings;
}

// With export unticked, every other field is disabled and no problem is reported, so OK stays
// enabled and the settings can still be saved as off.
void FlowExportDialog::Check() {
    for (QWidget* edit :
         {static_cast<QWidget*>(host_), static_cast<QWidget*>(port_), static_cast<QWidget*>(udp_),
          static_cast<QWidget*>(tcp_), static_cast<QWidget*>(idle_), static_cast<QWidget*>(active_),
          static_cast<QWidget*>(maxFlows_), static_cast<QWidget*>(domain_)})
        edit->setEnabled(exportFlows_->isChecked());
    QString problem;
    if (exportFlows_->isChecked()) {
        bool ok = false;
        const qulonglong domain = domain_->text().toULongLong(&ok);
        // "" fails to parse and "4294967296" parses but exceeds 0xffffffff, so both show the
        // domain message. Only when both tests pass does FlowExportSettingsProblem judge the full
        // Choice(), and its empty string means no problem.
        if (!ok || domain > 0xffffffffULL)
            problem = QStringLiteral("The observation domain must be 0 to 4294967295.");
        else
            problem = QString::fromStdString(FlowExportSettingsProblem(Choice()));
    }
    problem_->setText(problem);  // not outside text: our own words
    problem_->setVisible(!problem.isEmpty());
    // OK is enabled exactly when the problem text is empty, the same test that hides the label.
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty());
}

// A stored handler's answer is returned as given. The real dialog gives nullopt unless it was
// accepted.
std::optional<FlowExportSettings> RunFlowExportDialog(QWidget* owner,
                                                      const FlowExportSettings& settings) {
    if (exportHandler())
        return exportHandler()(settings);
    FlowExportDialog dialog(owner, settings);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Choice();
}

// Storing an empty std::function makes exportHandler() test false, so the real dialog runs again.
void SetFlowExportDialogHandler(FlowExportDialogHandler handler) {
    exportHandler() = std::move(handler);
}

}  // namespace quillon
