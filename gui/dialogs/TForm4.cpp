#include "gui/dialogs/TForm4.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <algorithm>

#include "gui/widgets/Dialogs.h"
#include "core/util/Format.h"
#include "core/util/NumberText.h"
#include "gui/widgets/EditBytes.h"
#include "gui/widgets/EditChecks.h"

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

QString ToQString(const std::string& text) {
    return EditTextOfBytes(text);
}
std::string ToStdString(const QString& text) {
    return BytesOfEditText(text);
}

template <std::size_t N>
bool AllEmpty(const std::array<QLineEdit*, N>& edits) {
    return std::all_of(edits.begin(), edits.end(),
                       [](const QLineEdit* edit) { return edit->text().isEmpty(); });
}

// An exclusive group never lets its checked button go; exclusivity is lifted to clear it.
void SelectInGroup(QButtonGroup* group, int id) {
    if (QAbstractButton* button = group->button(id)) {
        button->setChecked(true);
        return;
    }
    group->setExclusive(false);
    for (QAbstractButton* button : group->buttons()) {
        button->setChecked(false);
    }
    group->setExclusive(true);
}

template <typename Enum>
std::optional<Enum> CheckedAs(const QButtonGroup* group) {
    const int id = group->checkedId();
    if (id < 0) {
        return std::nullopt;
    }
    return static_cast<Enum>(id);
}

template <typename Enum>
int IdOf(std::optional<Enum> value) {
    return value ? static_cast<int>(*value) : -1;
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
    widget->setText(caption);
    return widget;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int maxLength, const QRect& geometry) {
    auto* edit = Make<QLineEdit>(parent, name, geometry);
    edit->setMaxLength(maxLength);
    return edit;
}

}  // namespace

TForm4::TForm4(FilterSettings& captureSettings, std::int32_t& captureMemoryMb,
               std::function<Ipv4Octets()> captureAddress, QWidget* parent)
    : QDialog(parent),
      captureSettings_(captureSettings),
      captureMemoryMb_(captureMemoryMb),
      captureAddress_(std::move(captureAddress)) {
    CreateControls();
    ConnectHandlers();
}

void TForm4::CreateControls() {
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Filter options"));
    // No close box: the dialog is left with "OK" or "Cancel" only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(625, 201);

    GroupBox1 = Make<QGroupBox>(this, "GroupBox1", {8, 8, 201, 41});
    GroupBox1->setTitle(QStringLiteral("Capture select protocols"));
    CheckBox1 = Make<QCheckBox>(GroupBox1, "CheckBox1", QStringLiteral("TCP"), {8, 18, 57, 17});
    CheckBox2 = Make<QCheckBox>(GroupBox1, "CheckBox2", QStringLiteral("UDP"), {72, 18, 57, 17});
    CheckBox3 = Make<QCheckBox>(GroupBox1, "CheckBox3", QStringLiteral("ICMP"), {136, 18, 57, 17});
    for (QCheckBox* box : {CheckBox1, CheckBox2, CheckBox3}) {
        box->setChecked(true);
    }

    GroupBox3 = Make<QGroupBox>(this, "GroupBox3", {8, 57, 201, 80});
    GroupBox3->setTitle(QStringLiteral("Capture select descriptions"));
    RadioButton3 =
        Make<QRadioButton>(GroupBox3, "RadioButton3", QStringLiteral("All"), {8, 18, 89, 17});
    RadioButton9 =
        Make<QRadioButton>(GroupBox3, "RadioButton9", QStringLiteral("Through"), {104, 18, 89, 17});
    RadioButton4 =
        Make<QRadioButton>(GroupBox3, "RadioButton4", QStringLiteral("Input"), {8, 38, 89, 17});
    RadioButton5 =
        Make<QRadioButton>(GroupBox3, "RadioButton5", QStringLiteral("Output"), {104, 38, 89, 17});
    RadioButton10 = Make<QRadioButton>(GroupBox3, "RadioButton10", QStringLiteral("Input / Output"),
                                       {8, 58, 185, 17});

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

    GroupBox2 = Make<QGroupBox>(this, "GroupBox2", {217, 8, 400, 68});
    GroupBox2->setTitle(QStringLiteral("Capture select ports"));
    RadioButton1 =
        Make<QRadioButton>(GroupBox2, "RadioButton1", QStringLiteral("All Ports"), {8, 20, 89, 17});
    RadioButton2 = Make<QRadioButton>(GroupBox2, "RadioButton2", QStringLiteral("Select Ports"),
                                      {8, 42, 89, 17});
    const char* const portNames[PortSlotCount] = {"Edit5",  "Edit6",  "Edit7",  "Edit8",
                                                  "Edit9",  "Edit10", "Edit15", "Edit16",
                                                  "Edit17", "Edit18", "Edit19", "Edit20"};
    for (int i = 0; i < PortSlotCount; ++i) {
        const int x = 104 + (i % 6) * 48;
        const int y = i < 6 ? 16 : 40;
        portEdits_[static_cast<std::size_t>(i)] =
            MakeEdit(GroupBox2, portNames[i], 5, {x, y, 41, 21});
    }
    Edit5 = portEdits_[0];
    Edit6 = portEdits_[1];
    Edit7 = portEdits_[2];
    Edit8 = portEdits_[3];
    Edit9 = portEdits_[4];
    Edit10 = portEdits_[5];
    Edit15 = portEdits_[6];
    Edit16 = portEdits_[7];
    Edit17 = portEdits_[8];
    Edit18 = portEdits_[9];
    Edit19 = portEdits_[10];
    Edit20 = portEdits_[11];

    GroupBox4 = Make<QGroupBox>(this, "GroupBox4", {217, 83, 400, 54});
    GroupBox4->setTitle(QStringLiteral("Capture select IP Address"));
    RadioButton6 =
        Make<QRadioButton>(GroupBox4, "RadioButton6", QStringLiteral("Local"), {8, 24, 57, 17});
    RadioButton7 = Make<QRadioButton>(GroupBox4, "RadioButton7", QStringLiteral("Direct IP"),
                                      {72, 24, 73, 17});
    const char* const octetNames[4] = {"Edit11", "Edit12", "Edit13", "Edit14"};
    for (int i = 0; i < 4; ++i) {
        octetEdits_[static_cast<std::size_t>(i)] =
            MakeEdit(GroupBox4, octetNames[i], 3, {152 + i * 36, 22, 30, 21});
    }
    Edit11 = octetEdits_[0];
    Edit12 = octetEdits_[1];
    Edit13 = octetEdits_[2];
    Edit14 = octetEdits_[3];
    // A MAC address can only arrive from the options file; it is kept and saved, never shown.
    RadioButton8 = Make<QRadioButton>(GroupBox4, "RadioButton8", QStringLiteral("Direct Mac"),
                                      {8, 48, 81, 17});
    RadioButton8->setEnabled(false);
    RadioButton8->setVisible(false);
    const char* const macNames[6] = {"Edit21", "Edit22", "Edit23", "Edit24", "Edit25", "Edit26"};
    for (int i = 0; i < 6; ++i) {
        QLineEdit* edit = MakeEdit(GroupBox4, macNames[i], 2, {152 + i * 36, 46, 30, 21});
        edit->setEnabled(false);
        edit->setVisible(false);
        macEdits_[static_cast<std::size_t>(i)] = edit;
    }
    Edit21 = macEdits_[0];
    Edit22 = macEdits_[1];
    Edit23 = macEdits_[2];
    Edit24 = macEdits_[3];
    Edit25 = macEdits_[4];
    Edit26 = macEdits_[5];

    BitBtn1 = Make<QPushButton>(this, "BitBtn1", QStringLiteral("OK"), {448, 168, 75, 25});
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    BitBtn1->setDefault(true);
    BitBtn2 = Make<QPushButton>(this, "BitBtn2", QStringLiteral("Cancel"), {536, 168, 75, 25});
    BitBtn2->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));

    // None of a group is selected until the options are loaded; the groups keep it at most one.
    portGroup_ = new QButtonGroup(this);
    portGroup_->addButton(RadioButton1, static_cast<int>(PortFilterMode::AllPorts));
    portGroup_->addButton(RadioButton2, static_cast<int>(PortFilterMode::SelectPorts));
    directionGroup_ = new QButtonGroup(this);
    directionGroup_->addButton(RadioButton3, static_cast<int>(FilterDirection::All));
    directionGroup_->addButton(RadioButton4, static_cast<int>(FilterDirection::Input));
    directionGroup_->addButton(RadioButton5, static_cast<int>(FilterDirection::Output));
    directionGroup_->addButton(RadioButton9, static_cast<int>(FilterDirection::Through));
    directionGroup_->addButton(RadioButton10, static_cast<int>(FilterDirection::InputOutput));
    addressGroup_ = new QButtonGroup(this);
    addressGroup_->addButton(RadioButton6, static_cast<int>(AddressFilterMode::Local));
    addressGroup_->addButton(RadioButton7, static_cast<int>(AddressFilterMode::DirectIp));
    addressGroup_->addButton(RadioButton8, static_cast<int>(AddressFilterMode::DirectMac));
}

void TForm4::ConnectHandlers() {
    // toggled fires only on a change, so re-selecting the selected button runs nothing, while a
    // selection made in code runs the handler exactly as a click does.
    const auto onSelect = [this](QRadioButton* button, void (TForm4::*handler)()) {
        connect(button, &QRadioButton::toggled, this, [this, handler](bool checked) {
            if (checked) {
                (this->*handler)();
            }
        });
    };
    onSelect(RadioButton1, &TForm4::RadioButton1Click);
    onSelect(RadioButton2, &TForm4::RadioButton2Click);
    onSelect(RadioButton6, &TForm4::RadioButton6Click);
    onSelect(RadioButton7, &TForm4::RadioButton7Click);
    onSelect(RadioButton8, &TForm4::RadioButton8Click);

    const auto watch = [this](const auto& edits, void (TForm4::*keyUp)(QLineEdit*),
                              void (TForm4::*exit)(QLineEdit*)) {
        WatchEdits(
            this, edits, [this, keyUp](QLineEdit* edit) { (this->*keyUp)(edit); },
            [this, exit](QLineEdit* edit) { (this->*exit)(edit); });
    };
    watch(portEdits_, &TForm4::Edit5KeyUp, &TForm4::Edit5Exit);
    watch(octetEdits_, &TForm4::Edit11KeyUp, &TForm4::Edit11Exit);
    watch(macEdits_, &TForm4::Edit21KeyUp, &TForm4::Edit22Exit);

    connect(BitBtn1, &QPushButton::clicked, this, &TForm4::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

void TForm4::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QScreen* shown = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(shown->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TForm4::RunModal() {
    if (exec() == QDialog::Rejected) {
        RevertCaptureOptions();
    } else {
        ApplyCaptureOptions();
    }
}

void TForm4::RadioButton1Click() {
    SetEditsUsable(portEdits_, false);
}
void TForm4::RadioButton2Click() {
    SetEditsUsable(portEdits_, true);
}

void TForm4::RadioButton6Click() {
    SetEditsUsable(octetEdits_, false);
    SetEditsUsable(macEdits_, false);
}

void TForm4::RadioButton7Click() {
    SetEditsUsable(octetEdits_, true);
    SetEditsUsable(macEdits_, false);
    if (AllEmpty(octetEdits_)) {
        const Ipv4Octets address = captureAddress_ ? captureAddress_() : Ipv4Octets{};
        for (std::size_t i = 0; i < octetEdits_.size(); ++i) {
            octetEdits_[i]->setText(QString::number(address[i]));
        }
    }
}

void TForm4::RadioButton8Click() {
    SetEditsUsable(octetEdits_, false);
    SetEditsUsable(macEdits_, true);
}

void TForm4::Edit5KeyUp(QLineEdit* edit) {
    if (RadioButton2->isChecked()) {
        CheckNumberEdit(this, edit, 65535, BadPortNumberText);
    }
}

void TForm4::Edit11KeyUp(QLineEdit* edit) {
    if (RadioButton7->isChecked()) {
        CheckNumberEdit(this, edit, 255, BadIpAddressText);
    }
}

void TForm4::Edit21KeyUp(QLineEdit* edit) {
    if (!IsHexText(ToStdString(edit->text()))) {
        RejectEditText(this, edit,
                       QStringLiteral("Bad Mac address. Please check number!\r\n"
                                      "(Please Input address by the HEX)"));
    }
}

void TForm4::Edit5Exit(QLineEdit* edit) {
    if (!edit->text().isEmpty()) {
        edit->setText(QString::number(EditNumber(edit).value_or(0)));
    }
}

void TForm4::Edit11Exit(QLineEdit* edit) {
    edit->setText(QString::number(EditNumber(edit).value_or(0)));
}

void TForm4::Edit22Exit(QLineEdit* edit) {
    QString text = edit->text();
    if (text.size() == 1) {
        text.prepend(QLatin1Char('0'));
    }
    edit->setText(text.toUpper());
}

void TForm4::BitBtn1Click() {
    bool failed = false;
    if (RadioButton2->isChecked() && AllEmpty(portEdits_)) {
        ShowMessage(this, BadPortNumberText, MessageIcon::Error);
        failed = true;
    }
    if (RadioButton7->isChecked() && AllEmpty(octetEdits_)) {
        ShowMessage(this, QStringLiteral("Bad IP number. Please check number!"),
                    MessageIcon::Error);
        failed = true;
    }
    if (RadioButton8->isChecked() && AllEmpty(macEdits_)) {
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
        ClampCaptureMemoryMb(ParseNumberText(ToStdString(SpinEdit1->text())).value_or(1));
    SpinEdit1->setValue(size);
    return size;
}

void TForm4::ApplyCaptureOptions() {
    FilterSettings next = captureSettings_;
    for (std::size_t i = 0; i < portEdits_.size(); ++i) {
        next.Ports[i] = EditNumber(portEdits_[i]).value_or(0);
    }
    next.Tcp = CheckBox1->isChecked();
    next.Udp = CheckBox2->isChecked();
    next.Icmp = CheckBox3->isChecked();
    next.PortMode = CheckedAs<PortFilterMode>(portGroup_).value_or(next.PortMode);
    next.Direction = CheckedAs<FilterDirection>(directionGroup_).value_or(next.Direction);
    next.AddressMode = CheckedAs<AddressFilterMode>(addressGroup_).value_or(next.AddressMode);
    for (std::size_t i = 0; i < octetEdits_.size(); ++i) {
        next.IpOctets[i] = ToStdString(octetEdits_[i]->text());
    }
    const std::int32_t memoryMb = TakeMemorySize();
    next.IpText = JoinIpOctets(next.IpOctets);

    captureSettings_ = std::move(next);
    captureMemoryMb_ = memoryMb;
}

void TForm4::RevertCaptureOptions() {
    const FilterSettings& settings = captureSettings_;
    CheckBox1->setChecked(settings.Tcp);
    CheckBox2->setChecked(settings.Udp);
    CheckBox3->setChecked(settings.Icmp);
    SelectPortMode(settings.PortMode);
    for (std::size_t i = 0; i < portEdits_.size(); ++i) {
        const std::int32_t port = settings.Ports[i];
        SetEditTextUncut(portEdits_[i], port > 0 ? QString::number(port) : QString());
    }
    SelectDirection(settings.Direction);
    SelectAddressMode(settings.AddressMode);
    for (std::size_t i = 0; i < octetEdits_.size(); ++i) {
        SetEditTextUncut(octetEdits_[i], ToQString(settings.IpOctets[i]));
    }
    SpinEdit1->setValue(captureMemoryMb_);
}

void TForm4::SelectPortMode(std::optional<PortFilterMode> mode) {
    SelectInGroup(portGroup_, IdOf(mode));
}
void TForm4::SelectDirection(std::optional<FilterDirection> direction) {
    SelectInGroup(directionGroup_, IdOf(direction));
}
void TForm4::SelectAddressMode(std::optional<AddressFilterMode> mode) {
    SelectInGroup(addressGroup_, IdOf(mode));
}

FilterEditorState TForm4::EditorState() const {
    FilterEditorState state;
    state.Tcp = CheckBox1->isChecked();
    state.Udp = CheckBox2->isChecked();
    state.Icmp = CheckBox3->isChecked();
    state.PortMode = CheckedAs<PortFilterMode>(portGroup_);
    for (std::size_t i = 0; i < portEdits_.size(); ++i) {
        state.PortTexts[i] = ToStdString(portEdits_[i]->text());
    }
    state.Direction = CheckedAs<FilterDirection>(directionGroup_);
    state.AddressMode = CheckedAs<AddressFilterMode>(addressGroup_);
    for (std::size_t i = 0; i < octetEdits_.size(); ++i) {
        state.OctetTexts[i] = ToStdString(octetEdits_[i]->text());
    }
    for (std::size_t i = 0; i < macEdits_.size(); ++i) {
        state.MacTexts[i] = ToStdString(macEdits_[i]->text());
    }
    return state;
}

std::int32_t TForm4::MemorySizeShown() const {
    return SpinEdit1->value();
}

void TForm4::LoadEditorState(const FilterEditorState& state, std::int32_t memoryMb) {
    CheckBox1->setChecked(state.Tcp);
    CheckBox2->setChecked(state.Udp);
    CheckBox3->setChecked(state.Icmp);
    SelectPortMode(state.PortMode);
    for (std::size_t i = 0; i < portEdits_.size(); ++i) {
        SetEditTextUncut(portEdits_[i], ToQString(state.PortTexts[i]));
    }
    SelectDirection(state.Direction);
    SelectAddressMode(state.AddressMode);
    for (std::size_t i = 0; i < octetEdits_.size(); ++i) {
        SetEditTextUncut(octetEdits_[i], ToQString(state.OctetTexts[i]));
    }
    for (std::size_t i = 0; i < macEdits_.size(); ++i) {
        SetEditTextUncut(macEdits_[i], ToQString(state.MacTexts[i]));
    }
    SpinEdit1->setValue(ClampCaptureMemoryMb(memoryMb));

    captureSettings_ = SettingsFromLoadedState(EditorState());
    captureMemoryMb_ = SpinEdit1->value();
}

void TForm4::SetDefaultOptions() {
    CheckBox1->setChecked(true);
    CheckBox2->setChecked(true);
    CheckBox3->setChecked(true);
    SelectDirection(FilterDirection::All);
    SelectPortMode(PortFilterMode::AllPorts);
    SelectAddressMode(AddressFilterMode::Local);
    SpinEdit1->setValue(DefaultCaptureMemoryMb);

    captureSettings_ = FilterSettings{};
    captureMemoryMb_ = DefaultCaptureMemoryMb;
}

}  // namespace quillon
