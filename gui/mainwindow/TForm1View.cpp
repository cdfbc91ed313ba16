// The View menu: the Process column and the host names, and where they show in the main window;
// the characters of the hex dump and the ASCII View.
#include <QActionGroup>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>

#include "core/capture/CaptureSession.h"
#include "core/stats/TrafficStats.h"
#include "gui/dialogs/StandardDialogs.h"
#include "gui/dialogs/TForm2.h"
#include "gui/mainwindow/CaptureController.h"
#include "gui/mainwindow/HexDumpModel.h"
#include "gui/mainwindow/PacketListModel.h"
#include "gui/mainwindow/ProgramsAndNames.h"
#include "gui/mainwindow/TForm1.h"
#include "gui/widgets/FilterEditor.h"

namespace quillon {

namespace {

// Adds a checkable entry to the menu and gives it an object name; the caller connects what it
// does.
QAction* Switch(QMenu* menu, const char* name, const QString& caption) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(QString::fromLatin1(name));
    action->setCheckable(true);
    return action;
}

}  // namespace

void TForm1::BuildViewMenu(QMenuBar* bar) {
    programsAndNames_ = new ProgramsAndNames(this);
    // The list takes its Process and host-name labels from this object and the capture statistics,
    // so the object must exist before the switches are shown.
    PacketList->SetLabelSources(programsAndNames_, capture_->Statistics());

    View1 = new QMenu(QStringLiteral("&View"), bar);
    View1->setObjectName(QStringLiteral("View1"));
    View1->menuAction()->setObjectName(QStringLiteral("View1Action"));
    View1->setToolTipsVisible(true);
    bar->addMenu(View1);
    ProcessColumn1 = Switch(View1, "ProcessColumn1", QStringLiteral("&Process column"));
    ProcessColumn1->setToolTip(ProcessColumnToolTip);  // not outside text
    View1->addSeparator();
    NamesFromCapture1 =
        Switch(View1, "NamesFromCapture1", QStringLiteral("Host &names from the capture"));
    NamesFromCapture1->setToolTip(
        QStringLiteral("Names from the DNS answers, TLS server names and HTTP Host headers the "
                       "capture shows; they cost no traffic. From the next capture on."));
    ReverseLookups1 = Switch(View1, "ReverseLookups1",
                             QStringLiteral("&Reverse look-ups (send DNS queries of their own)"));
    ReverseLookups1->setToolTip(
        QStringLiteral("Asks this computer's DNS servers for the names of the addresses seen: "
                       "the look-ups add DNS traffic of their own. Not for capture files."));
    SourceNameColumn1 = Switch(View1, "SourceNameColumn1", QStringLiteral("&Source name column"));
    DestNameColumn1 = Switch(View1, "DestNameColumn1", QStringLiteral("&Dest name column"));
    // All five switches share one handler, which reads every check at once.
    for (QAction* action :
         {ProcessColumn1, NamesFromCapture1, ReverseLookups1, SourceNameColumn1, DestNameColumn1})
        connect(action, &QAction::triggered, this, &TForm1::ViewMenuClick);
    // Whatever changes the switches, the checks are redrawn from the current state of
    // ProgramsAndNames; the call below sets them once at start.
    connect(programsAndNames_, &ProgramsAndNames::SwitchesChanged, this, &TForm1::ShowViewSwitches);
    ShowViewSwitches();

    View1->addSeparator();
    Characters1 = View1->addMenu(QStringLiteral("&Characters"));
    Characters1->setObjectName(QStringLiteral("Characters1"));
    Characters1->setToolTipsVisible(true);
    ShiftJis1 = Switch(Characters1, "ShiftJis1", QStringLiteral("&Shift-JIS (code page 932)"));
    ShiftJis1->setToolTip(
        QStringLiteral("Bytes above 0x7F read as Japanese text (katakana and kanji)."));
    Ascii1 = Switch(Characters1, "Ascii1", QStringLiteral("&ASCII"));
    Ascii1->setToolTip(QStringLiteral("A dot for each byte outside 0x20 to 0x7E."));
    // The group makes Shift-JIS and ASCII exclusive; Shift-JIS is checked first, and setChecked
    // does not emit triggered, so SetCharacters does not run here.
    auto* characters = new QActionGroup(Characters1);
    characters->addAction(ShiftJis1);
    characters->addAction(Ascii1);
    ShiftJis1->setChecked(true);
    connect(ShiftJis1, &QAction::triggered, this, [this] { SetCharacters(CharacterSet::Cp932); });
    connect(Ascii1, &QAction::triggered, this, [this] { SetCharacters(CharacterSet::Ascii); });
    BuildDetailEntries();
}

// Sets both checks itself, so a call from code keeps the menu in step with the group, then redraws
// the hex dump and the ASCII View where they show.
void TForm1::SetCharacters(CharacterSet set) {
    characters_ = set;
    ShiftJis1->setChecked(set == CharacterSet::Cp932);
    Ascii1->setChecked(set == CharacterSet::Ascii);
    HexDump->SetCharacters(set);
    // The hex dump shows only while the View Options panel does not.
    if (TabControl3->isHidden())
        ShowPacketDetail();
    // Form2 may be absent or hidden; the ASCII View is rebuilt only while it shows.
    if (Form2 != nullptr && Form2->isVisible())
        ShowAsciiView();
}

void TForm1::ViewMenuClick() {
    // The whole set goes to SetSwitches, not just the switch that was clicked, together with the
    // capture statistics.
    ProgramsAndNames::Switches switches;
    switches.ProcessColumn = ProcessColumn1->isChecked();
    switches.NamesFromCapture = NamesFromCapture1->isChecked();
    switches.ReverseLookups = ReverseLookups1->isChecked();
    switches.SourceNameColumn = SourceNameColumn1->isChecked();
    switches.DestNameColumn = DestNameColumn1->isChecked();
    programsAndNames_->SetSwitches(switches, capture_->Statistics());
    // A non-empty LookupError after the change means reverse look-ups could not start, and its
    // text is shown in an error message.
    if (!programsAndNames_->LookupError().isEmpty())
        ShowMessage(this,
                    QStringLiteral("Reverse look-ups cannot start: %1")
                        .arg(programsAndNames_->LookupError()),
                    MessageIcon::Error);
}

void TForm1::ShowViewSwitches() {
    const ProgramsAndNames::Switches& on = programsAndNames_->Current();
    ProcessColumn1->setChecked(on.ProcessColumn);
    NamesFromCapture1->setChecked(on.NamesFromCapture);
    ReverseLookups1->setChecked(on.ReverseLookups);
    SourceNameColumn1->setChecked(on.SourceNameColumn);
    DestNameColumn1->setChecked(on.DestNameColumn);
    // Shows or hides the source name, dest name and Process columns to match the switches.
    PacketList->ShowLabelColumns(on.SourceNameColumn, on.DestNameColumn, on.ProcessColumn);
    // Room for a long host name and for two programs with their ids; the user can widen them.
    const QFontMetrics metrics = ListView2->fontMetrics();
    // The window's own widths, not the user's (see SizeListColumns).
    ListView2->setProperty("quillonSizing", true);
    // Label columns come after the PacketColumnCount fixed columns; LabelColumnAt tells which
    // label a column holds and is false for a column that holds none.
    for (int column = PacketColumnCount; column < PacketList->columnCount(); ++column) {
        PacketLabelColumn which;
        if (!PacketList->LabelColumnAt(column, &which))
            continue;  // the Info column keeps its width
        // Each width is the sample text's width in the list's font plus 12 pixels: a Process
        // column is sized for two programs with their ids, a name column for one host name.
        const QString widest = which == PacketLabelColumn::Process
                                   ? QStringLiteral("firefox-esr 43210 \u2194 nginx 3010")
                                   : QStringLiteral("www.example.example");
        ListView2->horizontalHeader()->resizeSection(column,
                                                     metrics.horizontalAdvance(widest) + 12);
    }
    // Cleared right after the loop, so only these resizes carry the flag.
    ListView2->setProperty("quillonSizing", false);
    SizeListColumns();
    // Schedules a repaint of the rows so the cells are drawn with the new columns.
    ListView2->viewport()->update();
}

}  // namespace quillon
