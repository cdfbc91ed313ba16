// The main window's controls and menu, with their captions, sizes and initial states.
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/mainwindow/AdapterBar.h"
#include "gui/mainwindow/HexDumpModel.h"
#include "gui/mainwindow/PacketListModel.h"
#include "gui/mainwindow/TForm1.h"
#include "gui/mainwindow/TextTableModel.h"
#include "gui/protocoltree/FieldByteLink.h"
#include "gui/protocoltree/ProtocolTreeView.h"
#include "gui/statistics/StatisticsWindow.h"
#include "gui/widgets/FilterEditor.h"
#include "gui/widgets/SpeedButton.h"
#include "gui/widgets/WindowFonts.h"

namespace quillon {
namespace {

// Sets the object name and returns the same pointer, so a widget can be created, named and
// assigned in one expression.
template <typename W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The raised bevel appears only when bevel is true. All calls in this file pass false, which gives
// a plain frame.
QFrame* Panel(QWidget* parent, const char* name, bool bevel) {
    auto* frame = Named(new QFrame(parent), name);
    if (bevel)
        frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    return frame;
}

// A tab control without tabs: a framed panel.
QFrame* FramedPanel(QWidget* parent, const char* name) {
    auto* frame = Named(new QFrame(parent), name);
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    return frame;
}

// Report list: whole rows, grid lines, read-only, headers that do not react to clicks.
void SetUpReportList(QTableView* view) {
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setShowGrid(true);
    view->setWordWrap(false);
    view->setCornerButtonEnabled(false);
    // Tab leaves the table instead of stepping from cell to cell.
    view->setTabKeyNavigation(false);
    view->verticalHeader()->hide();
    // Rows keep one height, because the vertical header is hidden and cannot be dragged.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->horizontalHeader()->setMinimumSectionSize(4);
    view->horizontalHeader()->setSectionsClickable(false);
    view->horizontalHeader()->setHighlightSections(false);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view->horizontalHeader()->setStretchLastSection(false);
}

// There is no layout on the strip, so left is the x position in the parent and every button is 129
// by 22 pixels.
QToolButton* MakeSpeedButton(QWidget* parent, const char* name, const QString& caption, int left) {
    auto* button = Named(new SpeedButton(parent), name);
    button->setText(caption);  // not outside text
    button->setCheckable(true);
    button->setAutoRaise(true);
    // Tab reaches the panels' buttons, and Space presses them; a click leaves the focus where it
    // was.
    button->setFocusPolicy(Qt::TabFocus);
    button->setGeometry(left, 0, 129, 22);
    return button;
}

QAction* Entry(QMenu* menu, const char* name, const QString& caption) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

// The submenu and the action that shows it in its parent are separate objects. The action gets the
// same name plus "Action".
QMenu* Submenu(QWidget* parent, const char* name, const QString& caption) {
    auto* menu = Named(new QMenu(caption, parent), name);
    menu->menuAction()->setObjectName(QString::fromLatin1(name) + QStringLiteral("Action"));
    return menu;
}

}  // namespace

// Builds the central column: the adapter bar, then a vertical splitter with the packet list above
// the lower panels, then the menu. BuildExpressionControls later inserts its bar just after Panel1
// in this layout, so the layout must stay a QVBoxLayout.
void TForm1::BuildControls() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    BuildAdapterBar(central);
    layout->addWidget(Panel1);

    Splitter1 = Named(new QSplitter(Qt::Vertical, central), "Splitter1");
    Splitter1->setHandleWidth(6);
    Splitter1->setChildrenCollapsible(false);
    // Stretch 1 gives the splitter all the height the adapter bar does not take.
    layout->addWidget(Splitter1, 1);

    ListView2 = Named(new QTableView(Splitter1), "ListView2");
    ListView2->setAccessibleName(QStringLiteral("Packet list"));
    PacketList = new PacketListModel(Store, this);
    ListView2->setModel(PacketList);
    SetUpReportList(ListView2);
    ListView2->setSelectionMode(QAbstractItemView::SingleSelection);
    {
        // The selection stays as visible when the list loses the focus.
        QPalette palette = ListView2->palette();
        // Copies the Active highlight colours into the Inactive group.
        for (const auto role : {QPalette::Highlight, QPalette::HighlightedText})
            palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
        ListView2->setPalette(palette);
    }
    // The loop reads widths[column] for every packet column, so PacketColumnCount must not exceed
    // these 10 entries.
    const int widths[] = {20, 20, 45, 90, 60, 110, 110, 50, 50, 50};
    for (int column = 0; column < PacketColumnCount; ++column)
        ListView2->horizontalHeader()->resizeSection(column, widths[column]);
    // A minimum height of 1 lets the splitter shrink the list nearly to nothing. Collapsing it
    // fully is ruled out by setChildrenCollapsible(false).
    ListView2->setMinimumHeight(1);
    Splitter1->addWidget(ListView2);
    // A header click sorts; a right click on a row offers its menu; a width the user drags is
    // kept (the window's own sizing sets UserWidthsKey's guard while it resizes).
    QHeaderView* listHeader = ListView2->horizontalHeader();
    // This must follow SetUpReportList, which had made the header unclickable.
    listHeader->setSectionsClickable(true);
    connect(listHeader, &QHeaderView::sectionClicked, this, &TForm1::ListView2HeaderClick);
    ListView2->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ListView2, &QWidget::customContextMenuRequested, this, &TForm1::ListView2ContextMenu);
    // Each resize outside the window's own sizing stores the width in a map keyed by the column
    // number as text. For example, dragging column 3 to 120 pixels stores "3" -> 120 and replaces
    // any earlier width for that column.
    connect(listHeader, &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        if (ListView2->property("quillonSizing").toBool())
            return;
        QVariantMap widths = ListView2->property("quillonUserWidths").toMap();
        widths.insert(QString::number(column), width);
        ListView2->setProperty("quillonUserWidths", widths);
    });

    // Creates Panel3, which must exist before it is added to the splitter.
    BuildLowerArea();
    Splitter1->addWidget(Panel3);
    // When the window grows or shrinks, the list takes the change and the lower panels keep their
    // height.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setSizes({200, 210});
    // Handle 1 lies between the list and the lower panels. A splitter never shows handle 0.
    if (QSplitterHandle* handle = Splitter1->handle(1)) {
        // The colour of grey text, as the splitter's face.
        QPalette palette = handle->palette();
        palette.setColor(QPalette::Window, palette.color(QPalette::Disabled, QPalette::WindowText));
        handle->setPalette(palette);
        // Without filling its background, the handle would not paint the Window colour set here.
        handle->setAutoFillBackground(true);
    }

    BuildMenu();

    FontDialog1 = GothicFont(12);
}

void TForm1::BuildAdapterBar(QWidget* central) {
    Panel1 = new AdapterBar(central);
}

// Panel3 stacks the strip of panel buttons, Panel6 holding the four detail panels, and the status
// bar.
void TForm1::BuildLowerArea() {
    Panel3 = Panel(Splitter1, "Panel3", false);
    Panel3->setMinimumHeight(1);
    auto* column = new QVBoxLayout(Panel3);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    Panel5 = Panel(Panel3, "Panel5", false);
    Panel5->setFixedHeight(25);
    // Events of the strip and of the first three buttons go through this window's event filter.
    Panel5->installEventFilter(this);
    SpeedButton1 = MakeSpeedButton(Panel5, "SpeedButton1", QStringLiteral("Packet Stream"), 0);
    SpeedButton2 =
        MakeSpeedButton(Panel5, "SpeedButton2", QStringLiteral("Packet Information"), 136);
    SpeedButton3 = MakeSpeedButton(Panel5, "SpeedButton3", QStringLiteral("View Options"), 0);
    SpeedButton3->setFont(OwnFont(TerminalFont(13)));
    // Beside the three panels of the original, the fields of the packet.
    SpeedButton4 = MakeSpeedButton(Panel5, "SpeedButton4", QStringLiteral("Protocol Tree"), 272);
    // The Packet Stream button starts pressed.
    SpeedButton1->setChecked(true);
    // Tab goes along the strip as the eye does: "View Options" stands at its right end.
    QWidget::setTabOrder(SpeedButton2, SpeedButton4);
    QWidget::setTabOrder(SpeedButton4, SpeedButton3);
    for (QToolButton* button : {SpeedButton1, SpeedButton2, SpeedButton3})
        button->installEventFilter(this);
    column->addWidget(Panel5);

    Panel6 = Panel(Panel3, "Panel6", false);
    auto* panels = new QVBoxLayout(Panel6);
    panels->setContentsMargins(0, 0, 0, 0);
    panels->setSpacing(0);
    // The order matters. The panels take their accessible names from the buttons already built.
    // BuildProtocolTreePanel also reuses HexDump and ListView1, which BuildPacketStreamPanel
    // creates.
    BuildPacketStreamPanel();
    BuildPacketInformationPanel();
    BuildViewOptionsPanel();
    BuildProtocolTreePanel();
    panels->addWidget(TabControl2);
    panels->addWidget(TabControl1);
    panels->addWidget(TabControl3);
    panels->addWidget(ProtocolTreePanel);
    column->addWidget(Panel6, 1);

    BuildStatusBar();
    column->addWidget(StatusBar1);
}

// Holds the hex dump of the selected packet, with "View Data Only" and "ASCII View" in a strip
// below it.
void TForm1::BuildPacketStreamPanel() {
    TabControl2 = FramedPanel(Panel6, "TabControl2");
    TabControl2->setAccessibleName(SpeedButton1->text());
    auto* column = new QVBoxLayout(TabControl2);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(0);

    ListView1 = Named(new QTableView(TabControl2), "ListView1");
    ListView1->setAccessibleName(QStringLiteral("Hex dump"));
    HexDump = new HexDumpModel(this);
    ListView1->setModel(HexDump);
    SetUpReportList(ListView1);
    ListView1->setFont(OwnFont(TerminalFont(13)));
    ListView1->horizontalHeader()->setFont(OwnFont(TerminalFont(13)));
    // Column 0 is 70 pixels wide, each byte column from 1 to BytesPerRow is 24, and the ASCII
    // column is 150.
    ListView1->horizontalHeader()->resizeSection(0, 70);
    for (int column = 1; column <= HexDumpModel::BytesPerRow; ++column)
        ListView1->horizontalHeader()->resizeSection(column, 24);
    ListView1->horizontalHeader()->resizeSection(HexDumpModel::AsciiColumn, 150);
    // Mouse events on the dump's cells reach this window's event filter.
    ListView1->viewport()->installEventFilter(this);
    column->addWidget(ListView1, 1);

    Panel4 = Panel(TabControl2, "Panel4", false);
    Panel4->setFixedHeight(19);
    auto* strip = new QHBoxLayout(Panel4);
    strip->setContentsMargins(0, 0, 0, 0);
    // Clicking it re-runs ShowPacketDetail, which picks the dump's start offset from its state.
    CheckBox4 = Named(new QCheckBox(QStringLiteral("View Data Only"), Panel4), "CheckBox4");
    Button3 = Named(new QPushButton(QStringLiteral("ASCII View"), Panel4), "Button3");
    Button3->setFixedHeight(19);
    strip->addWidget(CheckBox4);
    strip->addWidget(Button3);
    strip->addStretch(1);
    column->addWidget(Panel4);
}

// A two-column list of names and descriptions that ShowPacketDetail fills for each packet.
void TForm1::BuildPacketInformationPanel() {
    TabControl1 = FramedPanel(Panel6, "TabControl1");
    TabControl1->setAccessibleName(SpeedButton2->text());
    auto* column = new QVBoxLayout(TabControl1);
    column->setContentsMargins(2, 2, 2, 2);
    ListView3 = Named(new QTableView(TabControl1), "ListView3");
    ListView3->setAccessibleName(QStringLiteral("Packet information list"));
    PacketInfo =
        new TextTableModel({QStringLiteral("Data Name"), QStringLiteral("Description")}, this);
    ListView3->setModel(PacketInfo);
    SetUpReportList(ListView3);
    ListView3->horizontalHeader()->resizeSection(0, 150);
    // The Description column takes whatever width the 150-pixel name column leaves.
    ListView3->horizontalHeader()->setStretchLastSection(true);
    column->addWidget(ListView3);
}

// Shows the protocol tree above a second table over the same HexDump model, so both tables show
// the same bytes. Each FieldByteLink ties the tree to one table; both links and the panel belong
// to the window. The panel starts hidden.
void TForm1::BuildProtocolTreePanel() {
    ProtocolTreePanel = FramedPanel(Panel6, "ProtocolTreePanel");
    ProtocolTreePanel->setAccessibleName(SpeedButton4->text());
    auto* column = new QVBoxLayout(ProtocolTreePanel);
    column->setContentsMargins(2, 2, 2, 2);
    // The fields above the bytes they came from: the hex dump's model, shown once more.
    auto* split = Named(new QSplitter(Qt::Vertical, ProtocolTreePanel), "ProtocolTreeSplitter");
    ProtocolTree = new ProtocolTreeView(split);
    ProtocolTreeBytes = Named(new QTableView(split), "ProtocolTreeBytes");
    ProtocolTreeBytes->setAccessibleName(QStringLiteral("Bytes of the field"));
    ProtocolTreeBytes->setModel(HexDump);
    SetUpReportList(ProtocolTreeBytes);
    ProtocolTreeBytes->setFont(OwnFont(TerminalFont(13)));
    ProtocolTreeBytes->horizontalHeader()->setFont(OwnFont(TerminalFont(13)));
    split->addWidget(ProtocolTree);
    split->addWidget(ProtocolTreeBytes);
    // The tree gets three parts of the height and the bytes two.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    column->addWidget(split);
    new FieldByteLink(ProtocolTree, ListView1, HexDump, this);
    new FieldByteLink(ProtocolTree, ProtocolTreeBytes, HexDump, this);
    ProtocolTreePanel->hide();
}

// The filter editor serves as the View Options panel. The Update and Redo buttons and the progress
// bar sit at fixed positions inside it, because they are not in a layout. It starts hidden.
void TForm1::BuildViewOptionsPanel() {
    // The filter controls and their handlers are the editor's; "Update", "Redo" and the progress
    // bar stand beside them (their handlers are in TForm1ViewOptions.cpp).
    TabControl3 = new FilterEditor(FilterEditor::Use::ViewOptions, Panel6);
    TabControl3->setObjectName(QStringLiteral("TabControl3"));
    TabControl3->setAccessibleName(SpeedButton3->text());
    TabControl3->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);

    BitBtn1 = Named(new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                                    QStringLiteral("Update"), TabControl3),
                    "BitBtn1");
    BitBtn1->setGeometry(552, 88, 75, 25);
    BitBtn1->setDefault(true);
    BitBtn2 = Named(new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                    QStringLiteral("Redo"), TabControl3),
                    "BitBtn2");
    BitBtn2->setGeometry(552, 120, 75, 25);

    ProgressBar1 = Named(new QProgressBar(TabControl3), "ProgressBar1");
    ProgressBar1->setGeometry(8, 144, 177, 16);
    // The progress bar runs from 0 to 100 and starts empty, with no text.
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setAccessibleName(QStringLiteral("View Options progress"));

    TabControl3->hide();
}

// A fixed 19-pixel bar holding five sunken labels on an unmanaged strip.
void TForm1::BuildStatusBar() {
    StatusBar1 = Named(new QStatusBar(Panel3), "StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setFixedHeight(19);
    StatusBar1->setFont(OwnFont(StatusBarFont()));
    StatusBar1->setContentsMargins(0, 0, 0, 0);
    // The panels keep their widths and are cut off at the window's edge, as a narrow window
    // shows them; a layout would squeeze them over each other instead.
    auto* strip = new QWidget(StatusBar1);
    strip->setObjectName(QStringLiteral("StatusPanels"));
    strip->setMinimumWidth(0);
    StatusBar1->addWidget(strip, 1);
    // Each label starts 2 pixels after the previous one ends: x is 0, 182, 324, 466 and 618 for
    // the widths 180, 140, 140, 150 and 50. StatusPanels must hold these five labels.
    const int widths[] = {180, 140, 140, 150, 50};
    int left = 0;
    for (int panel = 0; panel < 5; ++panel) {
        auto* label = new QLabel(strip);
        label->setObjectName(QStringLiteral("StatusPanel%1").arg(panel));
        label->setGeometry(left, 0, widths[panel], 17);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        StatusPanels[static_cast<std::size_t>(panel)] = label;
        left += widths[panel] + 2;
    }
}

// Builds the File, Options, View, Statistics, Connections, About and Font entries in that order
// along the bar.
void TForm1::BuildMenu() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    bar->setFont(OwnFont(StatusBarFont()));

    File1 = Submenu(bar, "File1", QStringLiteral("&File"));
    bar->addMenu(File1);
    Savepacketstream1 = Submenu(File1, "Savepacketstream1", QStringLiteral("Select Stream Data"));
    File1->addMenu(Savepacketstream1);
    BinaryType1 =
        Entry(Savepacketstream1, "BinaryType1", QStringLiteral("Binary type(Add Etherhead)"));
    BinaryTypeDatasectiononly1 = Entry(Savepacketstream1, "BinaryTypeDatasectiononly1",
                                       QStringLiteral("Binary type(Data section only)"));
    ASCIItype1 = Entry(Savepacketstream1, "ASCIItype1", QStringLiteral("ASCII type"));
    N2 = File1->addSeparator();
    N2->setObjectName(QStringLiteral("N2"));
    Exit1 = Entry(File1, "Exit1", QStringLiteral("E&xit"));

    Options1 = Submenu(bar, "Options1", QStringLiteral("&Options"));
    bar->addMenu(Options1);
    Options2 = Entry(Options1, "Options2", QStringLiteral("Filter Options"));
    Savestreamoptions1 =
        Submenu(Options1, "Savestreamoptions1", QStringLiteral("Save stream options"));
    Options1->addMenu(Savestreamoptions1);
    // The submenu stays built while hidden, because BuildIpVersionControls inserts the IP versions
    // submenu before its menu action.
    Savestreamoptions1->menuAction()->setVisible(false);
    Itisntsavedinthefile1 = Entry(Savestreamoptions1, "Itisntsavedinthefile1",
                                  QStringLiteral("It isn't saved in the file."));
    Itisntsavedinthefile1->setCheckable(true);
    // "It isn't saved in the file." starts checked.
    Itisntsavedinthefile1->setChecked(true);
    Capturestoptosavepacketstream1 = Entry(Savestreamoptions1, "Capturestoptosavepacketstream1",
                                           QStringLiteral("Save data with Binary type"));
    Capturestoptosavepacketstream2 = Entry(Savestreamoptions1, "Capturestoptosavepacketstream2",
                                           QStringLiteral("Save data with ASCII dump type"));
    CaptureMode1 = Submenu(Options1, "CaptureMode1", QStringLiteral("Capture Mode"));
    Options1->addMenu(CaptureMode1);
    ToMemory1 = Entry(CaptureMode1, "ToMemory1", QStringLiteral("To Memory"));
    ToFile1 = Submenu(CaptureMode1, "ToFile1", QStringLiteral("To File"));
    CaptureMode1->addMenu(ToFile1);
    BinaryTypeAddEthrehead1 =
        Entry(ToFile1, "BinaryTypeAddEthrehead1", QStringLiteral("Binary Type(Add Ethrehead)"));
    BinaryTypeDatasectiononly2 = Entry(ToFile1, "BinaryTypeDatasectiononly2",
                                       QStringLiteral("Binary Type(Data section only)"));
    ASCIIType2 = Entry(ToFile1, "ASCIIType2", QStringLiteral("ASCII type"));
    // One mode at a time; none checked until the options are loaded.
    captureModes_ = new QActionGroup(CaptureMode1);
    captureModes_->setObjectName(QStringLiteral("CaptureModes"));
    for (QAction* mode :
         {ToMemory1, BinaryTypeAddEthrehead1, BinaryTypeDatasectiononly2, ASCIIType2}) {
        mode->setCheckable(true);
        captureModes_->addAction(mode);
    }

    BuildViewMenu(bar);

    Statistics1 = bar->addAction(QStringLiteral("&Statistics"));
    Statistics1->setObjectName(QStringLiteral("Statistics1"));
    // Statistics and Connections are actions placed directly on the bar, not submenus.
    connect(Statistics1, &QAction::triggered, this, [this] { StatisticsWindow::ShowFor(*this); });
    Connections1 = bar->addAction(QStringLiteral("&Connections"));
    Connections1->setObjectName(QStringLiteral("Connections1"));
    connect(Connections1, &QAction::triggered, this, [this] { ShowConnections(); });

    About1 = Submenu(bar, "About1", QStringLiteral("&About"));
    bar->addMenu(About1);
    Version1 = Entry(About1, "Version1", QStringLiteral("Version"));
    Debug1 = Entry(About1, "Debug1", QStringLiteral("Debug"));

    Font1 = Submenu(bar, "Font1", QStringLiteral("Fo&nt"));
    bar->addMenu(Font1);
    Change1 = Entry(Font1, "Change1", QStringLiteral("Change"));
}

}  // namespace quillon
