/*
 * Builds a modal dialog that shows a CaptureLimitSettings value and turns the controls back into
 * one through Choice. The memory half is a pair of radio buttons (the Filter options' size, or a
 * GB figure), plus a check box for keeping the newest packets. The file half sets rotation by
 * size, by time and a count of files kept. The constructor fills the controls before it connects
 * the toggles, then calls EnableEdits once, so each figure is editable only while its choice is
 * ticked. RunCaptureLimitsDialog calls a stored replacement handler when one is set, and otherwise
 * runs the dialog.
 */
#include "gui/dialogs/CaptureLimitsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/store/PacketStore.h"

namespace quillon {
namespace {

// The replacement is kept in a function-local static, made on first use and empty until
// SetCaptureLimitsDialogHandler stores one.
CaptureLimitsDialogHandler& limitsHandler() {
    static CaptureLimitsDialogHandler handler;
    return handler;
}

// Sets the object name and the accessible name and returns the same widget, so a control is
// created and named in one expression.
template <typename T>
T* Named(T* widget, const char* name, const QString& accessibleName) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setAccessibleName(accessibleName);
    return widget;
}

// The range runs from least to most, with least 1 unless given. Group separators show 10000 as
// "10,000" in an English locale.
QSpinBox* NumberBox(QWidget* parent, const char* name, const QString& accessibleName, int most,
                    int least = 1) {
    auto* box = Named(new QSpinBox(parent), name, accessibleName);
    box->setRange(least, most);
    box->setGroupSeparatorShown(true);
    return box;
}

// What a rotation figure shows while it is off: a value worth starting from.
int Shown(std::int32_t value, int unset) {
    // A figure of 0 or below means rotation is off, so the box shows `unset` instead: RotateMb 0
    // shows 100, while RotateMb 250 shows 250.
    return value > 0 ? value : unset;
}

}  // namespace

CaptureLimitsDialog::CaptureLimitsDialog(QWidget* parent, const CaptureLimitSettings& settings)
    : QDialog(parent) {
    setObjectName(QStringLiteral("CaptureLimitsDialog"));
    setWindowTitle(QStringLiteral("Capture limits"));
    // The default locale formats the packet counts in the labels with its group separators.
    const QLocale locale;
    auto* layout = new QVBoxLayout(this);

    auto* memory = new QGroupBox(QStringLiteral("Capture to memory"), this);
    auto* memoryLayout = new QGridLayout(memory);
    OptionsLimits =
        Named(new QRadioButton(QStringLiteral("Memory size of Filter options, at most %1 packets")
                                   .arg(locale.toString(PacketStore::TableSlots)),
                               memory),
              "OptionsLimits", QStringLiteral("Memory size of Filter options"));
    memoryLayout->addWidget(OptionsLimits, 0, 0, 1, 3);
    GigabyteLimit = Named(new QRadioButton(QStringLiteral("Up to"), memory), "GigabyteLimit",
                          QStringLiteral("Up to a number of GB"));
    memoryLayout->addWidget(GigabyteLimit, 1, 0);
    // MaxMemoryGb() can be below 1, so the box's top is held at 1 or more to keep its range valid;
    // the GB choice itself is disabled below.
    const int mostGb = MaxMemoryGb();
    MemoryGb = NumberBox(memory, "MemoryGb", QStringLiteral("GB for packets and their records"),
                         std::max(1, mostGb));
    MemoryGb->setSuffix(QStringLiteral(" GB"));
    memoryLayout->addWidget(MemoryGb, 1, 1);
    memoryLayout->addWidget(
        new QLabel(
            QStringLiteral("for packets and their records, at most %1 packets")  // not outside text
                .arg(locale.toString(HighestPacketNumber)),
            memory),
        1, 2);
    KeepNewest = Named(new QCheckBox(QStringLiteral("Keep the newest"), memory), "KeepNewest",
                       QStringLiteral("Keep the newest packets"));
    KeepNewest->setToolTip(
        QStringLiteral("At the limit the oldest packets leave memory and the capture goes on."));
    memoryLayout->addWidget(KeepNewest, 2, 0, 1, 3);
    // With no whole GB to give, the GB radio is disabled, so the initial choice falls back to
    // OptionsLimits even when settings.UpToGb is set.
    if (mostGb < 1) {
        GigabyteLimit->setEnabled(false);
        GigabyteLimit->setToolTip(QStringLiteral("This machine has too little memory."));
    }
    layout->addWidget(memory);

    auto* files = new QGroupBox(QStringLiteral("pcap type capture to a file"), this);
    auto* filesLayout = new QGridLayout(files);
    RotateBySize = Named(new QCheckBox(QStringLiteral("New file every"), files), "RotateBySize",
                         QStringLiteral("New file by size"));
    RotateMb = NumberBox(files, "RotateMb", QStringLiteral("MB per file"), MaxRotateMb);
    RotateMb->setSuffix(QStringLiteral(" MB"));
    RotateMb->setToolTip(QStringLiteral("1 MB = 1,000,000 bytes"));
    RotateByTime = Named(new QCheckBox(QStringLiteral("New file every"), files), "RotateByTime",
                         QStringLiteral("New file by time"));
    RotateMinutes =
        NumberBox(files, "RotateMinutes", QStringLiteral("Minutes per file"), MaxRotateMinutes);
    RotateMinutes->setSuffix(QStringLiteral(" minutes"));
    // The lower bound is 0 here and, shown as "all", means every file is kept.
    RotateFiles = NumberBox(files, "RotateFiles", QStringLiteral("Files kept"), MaxRotateFiles, 0);
    RotateFiles->setSpecialValueText(QStringLiteral("all"));
    filesLayout->addWidget(RotateBySize, 0, 0);
    filesLayout->addWidget(RotateMb, 0, 1);
    filesLayout->addWidget(RotateByTime, 1, 0);
    filesLayout->addWidget(RotateMinutes, 1, 1);
    filesLayout->addWidget(new QLabel(QStringLiteral("Keep the last"), files), 2, 0);
    filesLayout->addWidget(RotateFiles, 2, 1);
    filesLayout->addWidget(new QLabel(QStringLiteral("files"), files), 2, 2);
    layout->addWidget(files);

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->setObjectName(QStringLiteral("CaptureLimitsButtons"));
    layout->addWidget(Buttons);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    (settings.UpToGb && GigabyteLimit->isEnabled() ? GigabyteLimit : OptionsLimits)
        ->setChecked(true);
    // QSpinBox clamps setValue into its range, so a stored MemoryGb above the machine's
    // MaxMemoryGb() shows as that top.
    MemoryGb->setValue(settings.MemoryGb);
    KeepNewest->setChecked(settings.KeepNewest);
    RotateBySize->setChecked(settings.RotateMb > 0);
    // An unticked rotation still shows 100 MB or 60 minutes to start from; Choice writes 0 back
    // for it while its box stays unticked.
    RotateMb->setValue(Shown(settings.RotateMb, 100));
    RotateByTime->setChecked(settings.RotateMinutes > 0);
    RotateMinutes->setValue(Shown(settings.RotateMinutes, 60));
    RotateFiles->setValue(settings.RotateFiles);
    // OptionsLimits needs no connection: the two radios share a parent and are auto-exclusive, so
    // ticking it untoggles GigabyteLimit, which fires.
    for (QAbstractButton* choice :
         {static_cast<QAbstractButton*>(GigabyteLimit), static_cast<QAbstractButton*>(RotateBySize),
          static_cast<QAbstractButton*>(RotateByTime)})
        connect(choice, &QAbstractButton::toggled, this, &CaptureLimitsDialog::EnableEdits);
    // The values were set before the toggles were connected, so this one call brings the enabled
    // states in line with them.
    EnableEdits();

    // Tab follows the eye: down the memory choices, then down the files' rules.
    QWidget* order[] = {OptionsLimits, GigabyteLimit, MemoryGb,      KeepNewest,  RotateBySize,
                        RotateMb,      RotateByTime,  RotateMinutes, RotateFiles, Buttons};
    // Chains each widget to the next, from OptionsLimits through to Buttons.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
}

// Each figure is editable only while the choice it belongs to is ticked. Keep New Newest and
// RotateFiles always stay editable.
void CaptureLimitsDialog::EnableEdits() {
    MemoryGb->setEnabled(GigabyteLimit->isChecked());
    RotateMb->setEnabled(RotateBySize->isChecked());
    RotateMinutes->setEnabled(RotateByTime->isChecked());
}

// MemoryGb is read even when the Filter options limit is chosen, so the GB figure is kept for next
// time; only the rotation figures drop to 0 when unticked.
CaptureLimitSettings CaptureLimitsDialog::Choice() const {
    CaptureLimitSettings settings;
    settings.UpToGb = GigabyteLimit->isChecked();
    settings.MemoryGb = MemoryGb->value();
    settings.KeepNewest = KeepNewest->isChecked();
    settings.RotateMb = RotateBySize->isChecked() ? RotateMb->value() : 0;
    settings.RotateMinutes = RotateByTime->isChecked() ? RotateMinutes->value() : 0;
    settings.RotateFiles = RotateFiles->value();
    return settings;
}

// A stored handler replaces the dialog entirely, and its answer is returned as given. Closing the
// real dialog by Cancel, Esc or the window's close gives nullopt.
std::optional<CaptureLimitSettings> RunCaptureLimitsDialog(QWidget* owner,
                                                           const CaptureLimitSettings& settings) {
    if (limitsHandler())
        return limitsHandler()(settings);
    CaptureLimitsDialog dialog(owner, settings);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Choice();
}

// Moving in an empty std::function makes limitsHandler() test false again, so the real dialog
// runs.
void SetCaptureLimitsDialogHandler(CaptureLimitsDialogHandler handler) {
    limitsHandler() = std::move(handler);
}

}  // namespace quillon
