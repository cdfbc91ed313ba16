#include "gui/dialogs/TForm4.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <algorithm>

#include "core/filters/FilterExpression.h"
#include "core/util/NumberText.h"
#include "gui/dialogs/StandardDialogs.h"
#include "gui/widgets/EditBytes.h"
#include "gui/widgets/EditChecks.h"
#include "gui/widgets/ExpressionTexts.h"
#include "gui/widgets/FilterEditor.h"

namespace quillon {

namespace {

// The memory size may be typed beyond its range, as in a plain number edit; leaving the box (or
// "OK") brings it back into 1..256 instead of silently dropping the keystroke that went too far.
class MemorySpinBox : public QSpinBox {
  public:
    using QSpinBox::QSpinBox;

  protected:
    QValidator::State validate(QString& text, int& /*pos*/) const override {
        if (text.isEmpty()) {
            return QValidator::Intermediate;
        }
        if (text.size() > 9 ||
            !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= '0' && c <= '9'; })) {
            return QValidator::Invalid;
        }
        const int value = text.toInt();
        return value >= minimum() && value <= maximum() ? QValidator::Acceptable
                                                        : QValidator::Intermediate;
    }
    void fixup(QString& text) const override {
        bool ok = false;
        const qlonglong value = text.toLongLong(&ok);
        if (ok) {
            text = QString::number(std::clamp<qlonglong>(value, minimum(), maximum()));
        }
    }
};

template <std::size_t N>
bool AllEmpty(const std::array<QLineEdit*, N>& edits) {
    return std::all_of(edits.begin(), edits.end(),
                       [](const QLineEdit* edit) { return edit->text().isEmpty(); });
}

template <typename T>
T* Make(QWidget* parent, const char* name, const QRect& geometry) {
    auto* widget = new T(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

template <typename T>
T* Make(QWidget* parent, const char* name, const QString& caption, const QRect& geometry) {
    T* widget = Make<T>(parent, name, geometry);
    widget->setText(caption);  // not outside text
    return widget;
}

}  // namespace

TForm4::TForm4(QWidget* parent) : QDialog(parent) {
    CreateControls();
    connect(BitBtn1, &QPushButton::clicked, this, &TForm4::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

void TForm4::CreateControls() {
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Filter options"));
    // No close box: the dialog is left with "OK" or "Cancel" only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(625, 201);

    // The filter's group boxes stand at their places in the dialog: the editor lies over them
    // from the dialog's corner and draws nothing of its own.
    Filters = new FilterEditor(FilterEditor::Use::CaptureOptions, this);
    Filters->setObjectName(QStringLiteral("Filters"));
    Filters->setFrameStyle(QFrame::NoFrame);
    const QRect covered = Filters->childrenRect();
    Filters->setGeometry(0, 0, covered.right() + 1, covered.bottom() + 1);

    GroupBox5 = Make<QGroupBox>(this, "GroupBox5", {8, 144, 201, 49});
    GroupBox5->setTitle(QStringLiteral("Capture memory size"));
    SpinEdit1 = new MemorySpinBox(GroupBox5);
    SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
    SpinEdit1->setGeometry(8, 18, 57, 22);
    SpinEdit1->setRange(MinCaptureMemoryMb, MaxCaptureMemoryMb);
    SpinEdit1->setSingleStep(1);
    SpinEdit1->setValue(DefaultCaptureMemoryMb);
    Label1 = Make<QLabel>(GroupBox5, "Label1", QStringLiteral("MBytes"), {70, 22, 40, 13});
    Label2 = Make<QLabel>(GroupBox5, "Label2", QStringLiteral("(MAX 256MByte)"), {112, 22, 85, 13});
    // The two labels share a 201-pixel box with the spin edit: in a smaller type, each placed after
    // the one before, they fit side by side instead of running into each other.
    SpinEdit1->resize(50, SpinEdit1->height());
    QWidget* before = SpinEdit1;
    for (QLabel* label : {Label1, Label2}) {
        QFont small = label->font();
        small.setPixelSize(10);
        label->setFont(small);
        label->adjustSize();
        label->move(before->geometry().right() + 4, label->y());
        before = label;
    }
    // The memory size comes after the directions in the tab order, as it stands below them.
    QWidget::setTabOrder(Filters->RadioButton10, SpinEdit1);

    // Beside the memory size, below the address: the one place left in the dialog. The label
    // names the box for a screen reader.
    Label6 = Make<QLabel>(this, "Label6", QStringLiteral("Capture filter expression"),
                          {217, 146, 223, 16});
    CaptureExpression = Make<QComboBox>(this, "CaptureExpression", {217, 166, 223, 24});
    CaptureExpression->setEditable(true);
    CaptureExpression->setInsertPolicy(QComboBox::NoInsert);
    CaptureExpression->setMaxCount(CaptureExpressionHistoryLength);
    CaptureExpression->setToolTip(CaptureExpressionToolTip());  // not outside text
    CaptureExpression->lineEdit()->setPlaceholderText(QStringLiteral("udp and not port 53"));
    Label6->setBuddy(CaptureExpression);
    QWidget::setTabOrder(SpinEdit1, CaptureExpression);

    BitBtn1 = Make<QPushButton>(this, "BitBtn1", QStringLiteral("OK"), {448, 168, 75, 25});
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    BitBtn1->setDefault(true);
    BitBtn2 = Make<QPushButton>(this, "BitBtn2", QStringLiteral("Cancel"), {536, 168, 75, 25});
    BitBtn2->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
}

void TForm4::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QScreen* shown = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(shown->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TForm4::SetCaptureAddress(const Ipv4Octets& address) {
    Filters->SetCaptureAddress(address);
}

bool TForm4::ShowModal() {
    return exec() != QDialog::Rejected;
}

void TForm4::RunModal(CaptureFilterOptions& options) {
    if (ShowModal()) {
        ApplyCaptureOptions(options);
    } else {
        RevertCaptureOptions(options);
    }
}

void TForm4::BitBtn1Click() {
    bool failed = false;
    if (Filters->RadioButton2->isChecked() && AllEmpty(Filters->PortEdits())) {
        ShowMessage(this, BadPortNumberText, MessageIcon::Error);
        failed = true;
    }
    if (Filters->RadioButton7->isChecked() && AllEmpty(Filters->OctetEdits())) {
        ShowMessage(this, QStringLiteral("Bad IP number. Please check number!"),
                    MessageIcon::Error);
        failed = true;
    }
    if (Filters->RadioButton8->isChecked() && AllEmpty(Filters->MacEdits())) {
        ShowMessage(this, QStringLiteral("Bad Mac address number. Please check number!"),
                    MessageIcon::Error);
        failed = true;
    }
    if (!failed) {
        accept();
    }
}

std::int32_t TForm4::TakeMemorySize() {
    const std::int32_t size =
        ClampCaptureMemoryMb(ParseNumberText(BytesOfEditText(SpinEdit1->text())).value_or(1));
    SpinEdit1->setValue(size);
    return size;
}

void TForm4::ApplyCaptureOptions(CaptureFilterOptions& options) {
    // Taken whole before any is replaced, as one step.
    FilterSettings settings = Filters->TakeSettings(options.Settings);
    const std::int32_t memoryMb = TakeMemorySize();
    options.Settings = std::move(settings);
    options.CaptureMemoryMb = memoryMb;
    options.Expression = TrimmedExpression(CaptureExpression->currentText().toStdString());
    CaptureExpression->setEditText(QString::fromStdString(options.Expression));
}

void TForm4::RevertCaptureOptions(const CaptureFilterOptions& options) {
    Filters->ShowSettings(options.Settings);
    SpinEdit1->setValue(options.CaptureMemoryMb);
    CaptureExpression->setEditText(QString::fromStdString(options.Expression));
}

void TForm4::SetExpressionHistory(const QStringList& history) {
    const QString typed = CaptureExpression->currentText();
    CaptureExpression->clear();
    CaptureExpression->addItems(
        history.mid(0, CaptureExpressionHistoryLength));  // not outside text
    CaptureExpression->setEditText(typed);
}

void TForm4::SetCaptureExpression(const QString& expression) {
    CaptureExpression->setEditText(expression);
}

FilterEditorState TForm4::EditorState() const {
    return Filters->State();
}

std::int32_t TForm4::MemorySizeShown() const {
    return SpinEdit1->value();
}

CaptureFilterOptions TForm4::LoadEditorState(const FilterEditorState& state,
                                             std::int32_t memoryMb) {
    Filters->LoadState(state);
    SpinEdit1->setValue(ClampCaptureMemoryMb(memoryMb));
    return {SettingsFromLoadedState(EditorState()), SpinEdit1->value()};
}

CaptureFilterOptions TForm4::SetDefaultOptions() {
    Filters->SelectDefaults();
    SpinEdit1->setValue(DefaultCaptureMemoryMb);
    return {};
}

}  // namespace quillon
