// The main window's creation and end, the switching of the lower panels, the font and the status
// bar.
#include "gui/mainwindow/TForm1.h"
#include "gui/mainwindow/AdapterBar.h"
#include "gui/streams/ConnectionsWindow.h"
#include "gui/streams/FollowStreamWindow.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "core/adapters/SystemErrorText.h"
#include "core/filters/StoredPacketFilter.h"
#include "gui/mainwindow/CaptureController.h"
#include "gui/mainwindow/PacketListModel.h"
#include "gui/widgets/FilterEditor.h"
#include "gui/widgets/OutsideText.h"
#include "gui/widgets/WindowFonts.h"

namespace quillon {

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent),
      capture_(std::make_unique<CaptureController>(this)),
      Store(capture_->Store()) {
    setObjectName(QStringLiteral("Form1"));
    RegisterFontSubstitutes();
    setFont(TerminalFont(15));
    BuildControls();
    ConnectHandlers();
    BuildSourceControls();
    BuildExpressionControls();
    BuildLimitControls();
    BuildIpVersionControls();
    UpdateRowHeights();
    FitWidthsToFont();

    // 640 x 480 as laid out for the original's font, scaled to this one like every width.
    resize(std::max(minimumWidth(), ScaledWidth(640, font())),
           std::max(minimumHeight(), ScaledWidth(480, font())));
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    FormCreate();
    ShowSourceInTitle();
    capture_->StartSupervision();
    // A request to terminate stops any capture (worker joined, file closed) before the loop ends.
    SetTerminateStopper([this] {
        if (Capturing())
            Button2Click();
        capture_->TerminateWorker();
    });
}

TForm1::~TForm1() {
    SetTerminateStopper({});
    capture_->StopTimers();
    // No row may outlive the records it points at; the controller joins the worker before its
    // store goes.
    PacketList->Clear();
    capture_->TerminateWorker();
}

void TForm1::FormCreate() {
    capture_->Hold(false);
    try {
        FindHostAddress();
        ShowLowerPanel(LowerPanel::PacketStream);
        ShowHostAddress();
        BuildAdapterTable();
    } catch (const std::system_error& error) {
        ShowMessage(this, QString::fromStdString(SystemErrorText(error.code())),
                    MessageIcon::Error);
    } catch (const std::exception& error) {
        ShowMessage(this, QString::fromLocal8Bit(error.what()), MessageIcon::Error);
    }
}

void TForm1::ConnectHandlers() {
    connect(Panel1, &AdapterBar::StartRequested, this, &TForm1::Button1Click);
    connect(Panel1, &AdapterBar::StopRequested, this, &TForm1::Button2Click);
    connect(Panel1, &AdapterBar::AdapterChosen, this, &TForm1::TakeAdapter);
    connect(Panel1, &AdapterBar::AdapterNotFound, this, &TForm1::ReportAdapterNotFound);
    connect(SpeedButton1, &QToolButton::clicked, this, &TForm1::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TForm1::SpeedButton2Click);
    connect(SpeedButton3, &QToolButton::clicked, this, &TForm1::SpeedButton3Click);
    connect(SpeedButton4, &QToolButton::clicked, this, &TForm1::SpeedButton4Click);
    connect(ListView2, &QTableView::clicked, this, &TForm1::ListView2Click);
    // The views follow the highlighted row however it moves: a press and a release on another
    // row, a drag, a key.
    connect(ListView2->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TForm1::ShowPacketDetail);
    ListView2->installEventFilter(this);
    connect(CheckBox4, &QCheckBox::toggled, this, &TForm1::CheckBox4Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TForm1::BitBtn2Click);
    // The view filter and the marks of new rows compare with the address "Direct IP" shows from
    // the moment it is chosen, before any "Update".
    connect(TabControl3, &FilterEditor::DirectIpSelected, this,
            [this](const std::string& ipText) { ViewSettings.IpText = ipText; });

    connect(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
    connect(ToMemory1, &QAction::triggered, this, &TForm1::ToMemory1Click);
    connect(BinaryTypeAddEthrehead1, &QAction::triggered, this,
            &TForm1::BinaryTypeAddEthrehead1Click);
    connect(BinaryTypeDatasectiononly2, &QAction::triggered, this,
            &TForm1::BinaryTypeDatasectiononly2Click);
    connect(ASCIIType2, &QAction::triggered, this, &TForm1::ASCIIType2Click);
    connect(Change1, &QAction::triggered, this, &TForm1::Change1Click);
    connect(Options2, &QAction::triggered, this, &TForm1::Options2Click);
    // Keyboard ways in: F10 opens the first menu, as in other desktop programs; Ctrl+G goes to a
    // packet.
    auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this,
            [this] { menuBar()->setActiveAction(File1->menuAction()); });
    GoToPacket1 = new QAction(QStringLiteral("Go to Packet..."), this);
    GoToPacket1->setObjectName(QStringLiteral("GoToPacket1"));
    GoToPacket1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    addAction(GoToPacket1);
    connect(GoToPacket1, &QAction::triggered, this, &TForm1::GoToPacket1Click);
    ConnectSaverHandlers();
    ConnectAboutHandlers();

    connect(capture_.get(), &CaptureController::SupervisionDue, this, &TForm1::Timer1Timer);
    connect(capture_.get(), &CaptureController::PacketsArrived, this, &TForm1::CatchUpWithCapture);
}

// --- Lower panels ---

void TForm1::ShowLowerPanel(LowerPanel panel) {
    SpeedButton1->setChecked(panel == LowerPanel::PacketStream);
    SpeedButton2->setChecked(panel == LowerPanel::PacketInformation);
    SpeedButton3->setChecked(panel == LowerPanel::ViewOptions);
    SpeedButton4->setChecked(panel == LowerPanel::ProtocolTree);
    ProtocolTreePanel->setVisible(panel == LowerPanel::ProtocolTree);
    switch (panel) {
        case LowerPanel::PacketStream:
            TabControl1->hide();
            TabControl2->show();
            TabControl3->hide();
            break;
        case LowerPanel::PacketInformation:
            TabControl1->show();
            TabControl2->hide();
            TabControl3->hide();
            break;
        case LowerPanel::ViewOptions:
            TabControl1->hide();
            TabControl2->hide();
            TabControl3->show();
            BitBtn1->setFocus(Qt::OtherFocusReason);
            break;
        case LowerPanel::ProtocolTree:
            TabControl1->hide();
            TabControl2->hide();
            TabControl3->hide();
            break;
    }
}

void TForm1::SpeedButton1Click() {
    ShowLowerPanel(LowerPanel::PacketStream);
}
void TForm1::SpeedButton1MouseDown() {
    ShowLowerPanel(LowerPanel::PacketStream);
}
void TForm1::SpeedButton2Click() {
    ShowLowerPanel(LowerPanel::PacketInformation);
}
void TForm1::SpeedButton2MouseDown() {
    ShowLowerPanel(LowerPanel::PacketInformation);
}
void TForm1::SpeedButton3Click() {
    ShowLowerPanel(LowerPanel::ViewOptions);
}
void TForm1::SpeedButton3MouseDown() {
    ShowLowerPanel(LowerPanel::ViewOptions);
}

void TForm1::Panel5Resize() {
    SpeedButton3->move(Panel5->width() - SpeedButton3->width(), 0);
}

// --- Font ---

void TForm1::Change1Click() {
    // The requested face does not exist here; the dialog can only show the face it stands for.
    QFont font = FontDialog1;
    font.setFamily(QFontInfo(FontDialog1).family());
    if (!RunFontDialog(this, font))
        return;
    FontDialog1 = font;
    setFont(font);
    FitWidthsToFont();
}

void TForm1::UpdateRowHeights() {
    for (QTableView* view : {ListView1, ListView2, ListView3})
        view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
}

void TForm1::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::FontChange && StatusBar1 != nullptr && TabControl3 != nullptr) {
        UpdateRowHeights();
        FitWidthsToFont();
    }
}

// --- Status bar ---

void TForm1::SetStatusPanel(int panel, const QString& text) {
    // Panel 4 stays empty.
    if (panel < 0 || panel >= 4)
        return;
    QLabel* label = StatusPanels[static_cast<std::size_t>(panel)];
    label->setText(ShownLiterally(text));
    // A count past seven digits widens its panel; the panels after it move along.
    if (label->sizeHint().width() > label->width())
        LayOutStatusPanels();
}

QString TForm1::StatusPanelText(int panel) const {
    if (panel < 0 || panel >= static_cast<int>(StatusPanels.size()))
        return QString();
    return StatusPanels[static_cast<std::size_t>(panel)]->text();
}

// --- Events ---

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Resize:
            if (watched == Panel5)
                Panel5Resize();
            break;
        case QEvent::MouseButtonPress:
            // The panel changes as soon as any mouse button goes down on its button.
            if (watched == SpeedButton1 && SpeedButton1->isEnabled())
                SpeedButton1MouseDown();
            if (watched == SpeedButton2 && SpeedButton2->isEnabled())
                SpeedButton2MouseDown();
            if (watched == SpeedButton3 && SpeedButton3->isEnabled())
                SpeedButton3MouseDown();
            break;
        case QEvent::MouseButtonDblClick:
            if (watched == ListView1->viewport())
                ListView1DblClick();
            break;
        case QEvent::KeyPress:
            // Home and End go to the first and the last packet, not the first and last column.
            if (watched == ListView2) {
                const int key = static_cast<QKeyEvent*>(event)->key();
                if ((key == Qt::Key_Home || key == Qt::Key_End) && ListedRows() > 0) {
                    const int row = key == Qt::Key_Home ? 0 : ListedRows() - 1;
                    const QModelIndex index =
                        PacketList->index(row, std::max(0, ListView2->currentIndex().column()));
                    ListView2->setCurrentIndex(index);
                    ListView2->scrollTo(index);
                    return true;
                }
            }
            break;
        case QEvent::KeyRelease:
            if (watched == ListView2)
                ListView2KeyUp();
            break;
        default:
            break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    // Closing the main window ends the program even while the ASCII View is open.
    RequestTerminate();
}

}  // namespace quillon
