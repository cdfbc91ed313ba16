/*
 * Builds the raised bar over the packet list: the adapter list with its label, Capture Start and
 * Capture Stop, a hidden broadcast box and four hidden host octet edits, laid out left to right
 * with a stretch at the end. Button clicks only become StartRequested and StopRequested. A pick in
 * the list runs SelectAdapter, which looks the chosen text up in table_ and emits AdapterChosen or
 * AdapterNotFound. FillAdapterList fills table_ and the list together, so it must run before any
 * choice; ChooseAdapterLine and PreselectFirstStartAdapter set the list with its signals blocked.
 */
#include "gui/mainwindow/AdapterBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <array>

#include "core/adapters/FirstStartAdapter.h"
#include "gui/widgets/OutsideText.h"
#include "gui/widgets/WindowFonts.h"

namespace quillon {
namespace {

template <typename W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace

AdapterBar::AdapterBar(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("Panel1"));
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setFixedHeight(33);
    auto* bar = new QHBoxLayout(this);
    bar->setContentsMargins(8, 4, 8, 4);
    Label3 = Named(new QLabel(QStringLiteral("Select Adapter"), this), "Label3");
    ComboBox1 = Named(new QComboBox(this), "ComboBox1");
    ComboBox1->setEditable(false);
    ComboBox1->setFixedWidth(245);
    // Screen readers name a drop-down list by the label that stands for it (Qt gives the list
    // the text it shows as its name).
    Label3->setBuddy(ComboBox1);
    Button1 = Named(new QPushButton(QStringLiteral("Capture Start"), this), "Button1");
    Button2 = Named(new QPushButton(QStringLiteral("Capture Stop"), this), "Button2");
    Button2->setEnabled(false);
    CheckBox5 = Named(new QCheckBox(QStringLiteral("Get BroadCast"), this), "CheckBox5");
    CheckBox5->hide();
    bar->addWidget(Label3);
    bar->addWidget(ComboBox1);
    bar->addWidget(Button1);
    bar->addWidget(Button2);
    bar->addWidget(CheckBox5);
    bar->addStretch(1);

    // The host's address octets: hidden, enabled and disabled with the capturing state.
    Edit1 = Named(new QLineEdit(this), "Edit1");
    Edit2 = Named(new QLineEdit(this), "Edit2");
    Edit3 = Named(new QLineEdit(this), "Edit3");
    Edit4 = Named(new QLineEdit(this), "Edit4");
    const std::array<QLineEdit*, 4> hostOctets{Edit1, Edit2, Edit3, Edit4};
    for (std::size_t i = 0; i < hostOctets.size(); ++i) {
        // Counted from 1, so the four edits are named octet 1 to octet 4.
        hostOctets[i]->setAccessibleName(QStringLiteral("Host address, octet %1").arg(i + 1));
        hostOctets[i]->hide();
    }

    connect(Button1, &QPushButton::clicked, this, &AdapterBar::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &AdapterBar::Button2Click);
    // activated is emitted for the user's picks only, not for setCurrentIndex from code, so
    // choices made by the code take no adapter through this connection.
    connect(ComboBox1, qOverload<int>(&QComboBox::activated), this, &AdapterBar::ComboBox1Change);
}

void AdapterBar::Button1Click() {
    emit StartRequested();
}

void AdapterBar::Button2Click() {
    emit StopRequested();
}

void AdapterBar::ComboBox1Change() {
    SelectAdapter();
}

void AdapterBar::FillAdapterList(const std::vector<InterfaceInfo>& interfaces,
                                 const std::vector<std::string>& defaultRoutes) {
    // The list gets table rows 0..AdapterCount-1 in order, so list index i is table row i;
    // PreselectFirstStartAdapter relies on this when it uses the row as an index.
    table_ = quillon::BuildAdapterTable(interfaces);
    firstStartRow_ = FirstStartAdapterRow(interfaces, defaultRoutes);
    ComboBox1->clear();
    for (std::int32_t row = 0; row < table_.AdapterCount; ++row)
        ComboBox1->addItem(OneLineText(
            QString::fromStdString(table_.Entries[static_cast<std::size_t>(row)].Name)));
    // No entry is chosen until the options say which one.
    ComboBox1->setCurrentIndex(-1);
}

void AdapterBar::SelectAdapter() {
    // With no entry chosen (index -1, as right after FillAdapterList), an empty name is looked up
    // instead of whatever text the box holds.
    const std::string chosen =
        ComboBox1->currentIndex() < 0 ? std::string() : ComboBox1->currentText().toStdString();
    if (const auto row = FindAdapterRow(table_, chosen)) {
        emit AdapterChosen(table_.Entries[static_cast<std::size_t>(*row)]);
    } else {
        emit AdapterNotFound();
    }
}

void AdapterBar::PreselectFirstStartAdapter() {
    if (!firstStartRow_)
        return;
    {
        // Blocked only while the index is set, so the adapter is taken once, by the explicit
        // SelectAdapter below, as a user pick would take it.
        const QSignalBlocker quiet(ComboBox1);
        ComboBox1->setCurrentIndex(*firstStartRow_);
    }
    SelectAdapter();
}

QString AdapterBar::AdapterLine() const {
    return ComboBox1->currentText();
}

void AdapterBar::ChooseAdapterLine(const QString& line) {
    // Falls back to the first entry when no text matches; an empty list keeps -1. Example: items
    // "eth0" and "WLAN" with line "wlan" give index 1, "lo" gives 0.
    int index = ComboBox1->count() > 0 ? 0 : -1;
    for (int i = 0; i < ComboBox1->count(); ++i) {
        if (ComboBox1->itemText(i).compare(line, Qt::CaseInsensitive) == 0) {
            index = i;
            break;
        }
    }
    // Only the choice is made here; the adapter is taken by a later SelectAdapter.
    const QSignalBlocker quiet(ComboBox1);
    ComboBox1->setCurrentIndex(index);
}

void AdapterBar::ShowHostAddress(const Ipv4Octets& host) {
    const std::array<QLineEdit*, 4> edits{Edit1, Edit2, Edit3, Edit4};
    for (std::size_t i = 0; i < edits.size(); ++i)
        edits[i]->setText(QString::number(host[i]));
}

void AdapterBar::ShowCapturing(bool capturing) {
    // Start and Stop are always set opposite each other; the list and octet edits are locked while
    // a capture runs.
    for (QLineEdit* edit : {Edit1, Edit2, Edit3, Edit4})
        edit->setEnabled(!capturing);
    Button1->setEnabled(!capturing);
    Button2->setEnabled(capturing);
    ComboBox1->setEnabled(!capturing);
}

void AdapterBar::SetStartEnabled(bool enabled) {
    Button1->setEnabled(enabled);
}

bool AdapterBar::StartEnabled() const {
    return Button1->isEnabled();
}

void AdapterBar::AddAfterAdapterList(QPushButton* button) {
    // The button is inserted only into the bar's own horizontal layout, right after the list; the
    // tab order is set either way.
    if (auto* bar = qobject_cast<QHBoxLayout*>(layout()))
        bar->insertWidget(bar->indexOf(ComboBox1) + 1, button);
    QWidget::setTabOrder(ComboBox1, button);
}

void AdapterBar::FitWidthsToFont() {
    // The same 245 pixels the constructor uses, scaled for the list's current font.
    ComboBox1->setFixedWidth(ScaledWidth(245, ComboBox1->font()));
}

}  // namespace quillon
