#pragma once
// The main window: adapter bar, packet list, the lower panels (hex dump, packet information,
// View Options, and the protocol tree) and the status bar. It owns the program's state (settings,
// adapter table, host and capture addresses) privately and is made of parts:
//   AdapterBar         the adapter list and table, Capture Start and Stop (Panel1)
//   CaptureController  the packet store, the capture session, the timers and the supervision;
//                      every call into the session goes through it
//   FilterEditor       the View Options panel's filter controls (TabControl3), the same editor
//                      the Filter options dialog holds, with the one mapping to FilterSettings
// The handlers stay thin: each reads controls into core values, asks a part or the core, and
// shows the result. Other windows talk to it through the public functions below (the Statistics
// window asks it to show a conversation, and reads what it shows through the functions of "What
// the Statistics window reads").
//
// The handlers live in files named after what they do:
//   TForm1.cpp             creation, lower panels, font, status bar
//   TForm1Layout.cpp       the controls and the menu
//   TForm1Capture.cpp      Capture Start and Stop, the catch-up with the worker, supervision
//   TForm1PacketList.cpp   the packet list
//   TForm1Details.cpp      hex dump, packet information, ASCII View
//   TForm1Adapters.cpp     host address, the adapter the adapter bar chose
//   TForm1Savers.cpp       saving the listed packets, the hidden "Save stream options"
//   TForm1AboutMenu.cpp    the About box and the Debug View
//   TForm1ViewOptions.cpp  the View Options panel, the Filter options dialog, the options file's
//                          way into both
//   TForm1Sources.cpp      capture files, capture from a command, the pcap capture mode
//   TForm1Limits.cpp       the capture limits, rotating capture files, packets leaving memory
//   TForm1Widths.cpp       widths that fit the fonts in use
//   TForm1View.cpp         the View menu: programs and host names (ProgramsAndNames)
//   TForm1Streams.cpp      Follow TCP/UDP Stream and the Connections view over the stored packets
//   TForm1ProtocolTree.cpp the "Protocol Tree" panel, the Info column and Export Packet Details

#include <QFont>
#include <QMainWindow>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/adapters/AdapterTable.h"
#include "core/datagram/IpVersions.h"
#include "core/files/PacketSaver.h"
#include "core/settings/CaptureLimitSettings.h"
#include "core/settings/FilterSettings.h"
#include "core/settings/OptionsFile.h"
#include "core/stats/SourceCounts.h"
#include "core/streams/StreamLimits.h"
#include "core/util/Ipv4Octets.h"
#include "core/view/CharacterText.h"
#include "gui/dialogs/SaveProgressDialog.h"
#include "gui/dialogs/StandardDialogs.h"
#include "gui/mainwindow/WindowSettings.h"
#include "gui/statistics/StatisticsSource.h"

class QActionGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QProgressBar;
class QSettings;
class QPushButton;
class QSplitter;
class QTimer;
class QStatusBar;
class QTableView;
class QTimer;
class QToolButton;

namespace quillon {

class AdapterBar;
class CaptureController;
class CaptureSession;
class ExpressionCheck;
class FilterEditor;
class FollowStreamWindow;
class ConnectionsWindow;
class FilterProgram;
class StoredPacketFilter;
class FieldByteLink;
class HexDumpModel;
class PacketListModel;
class ProtocolTreeView;
class PacketStore;
class ProgramsAndNames;
class StatisticsWindow;
class TextTableModel;
class TrafficStats;
class TAboutBox;
class TForm2;
class TForm3;
class TForm4;
struct CaptureFilterOptions;
struct Conversation;
struct TForm1TestAccess;

class TForm1 : public QMainWindow, public StatisticsSource {
    Q_OBJECT
  public:
    // Builds the window and runs FormCreate (host address, lower panels, adapter table).
    explicit TForm1(QWidget* parent = nullptr);
    // Tells any worker to terminate and joins it before the store is released.
    ~TForm1() override;

    // --- The other windows, made after this one by the program entry (null: none) ---
    void SetAsciiView(TForm2* view) { Form2 = view; }
    void SetFilterOptionsDialog(TForm4* dialog) { Form4 = dialog; }
    void SetAboutBox(TAboutBox* box) { AboutBox = box; }
    void SetDebugView(TForm3* view) { Form3 = view; }

    // --- Capture session ---
    void Button1Click();  // "Capture Start"
    void Button2Click();  // "Capture Stop"
    // Puts the window into the capturing state and starts the worker on the opened source.
    void StartCapture();
    void StopCapture();
    void ReadCaptureMode();
    // Window side of the store reset: lists and status texts, then the store itself.
    bool ResetCaptureStore();
    // A capture runs or waits for its command's stream (the capture controller's phase).
    bool Capturing() const;
    // A capture, the check of its expression or a save runs: Capture Start waits.
    bool StartWaits() const;
    // Packets kept in memory that no save has written since they were captured or loaded (a
    // capture to a file keeps none).
    std::int32_t UnsavedPackets() const;
    // Before anything but Capture Start replaces the packets in memory: true when none are
    // unsaved, or the user agrees to discard them.
    bool MayDiscardPackets();
    // MayDiscardPackets where quillon.ini asks for the question; true when it does not.
    bool MayDiscardPacketsIfAsked();
    // Brings status panels 1 to 3 and, in memory mode, the packet list up to the store. Runs at
    // least every 50 ms while a capture runs and once after it ended.
    void CatchUpWithCapture();
    // Capture Mode menu: checks one entry and unchecks the other three.
    void ToMemory1Click();
    void BinaryTypeAddEthrehead1Click();
    void BinaryTypeDatasectiononly2Click();
    void ASCIIType2Click();
    // Checks the entry of `mode` as its click does (for the options file).
    void CheckCaptureMode(quillon::CaptureMode mode);

    // --- Supervision ---
    void Timer1Timer();
    bool FormCloseQuery();  // true when the window may close
    void Exit1Click();

    // --- Packet list ---
    void UpdatePacketList(bool Rebuild);
    bool AddPacketRow(std::int32_t Number);
    // Packet number of list row `row`, 0 when there is no such row.
    std::int32_t ListedPacket(int row) const;
    int ListedRows() const;
    // Ctrl+G: asks for a packet number and goes to it.
    void GoToPacket1Click();
    // Selects, shows and scrolls to the row of packet `number`; when no row shows it, says why
    // in a message. True when it was found.
    bool GoToPacket(std::int32_t number);

    // --- Detail views ---
    void ShowPacketDetail();
    void ShowAsciiView();
    void ListView2Click();
    void ListView2KeyUp();
    // The packet list's context menu on the row at `at` (viewport coordinates): copy the row or
    // its bytes, filter on its conversation, host or port (TForm1PacketListMenu.cpp).
    void ListView2ContextMenu(const QPoint& at);
    // A click on the packet list's header: sorts by `column`, up, down, then back to packet
    // number order.
    void ListView2HeaderClick(int column);
    // Sizes the list's columns to what they show (an IPv6 address only once one is listed); the
    // widths the user set are kept in quillon.ini.
    void SizeListColumns();
    void CheckBox4Click();
    void Button3Click();
    void ListView1DblClick();

    // --- Adapters ---
    void FindHostAddress();
    void ShowHostAddress();
    void BuildAdapterTable();
    // Puts `interfaces` into AdapterTable and the "Select Adapter" list, and notes the adapter a
    // first start offers (over `defaultRoutes`, the interfaces of the default routes).
    void FillAdapterList(const std::vector<InterfaceInfo>& interfaces,
                         const std::vector<std::string>& defaultRoutes = {});
    // Takes the chosen adapter (the adapter bar's AdapterChosen or AdapterNotFound).
    void SelectAdapter();
    // Without stored options: chooses the adapter of the default route, else the first usable
    // one, else loopback, and selects it as a pick of the user's does (status panel 0 shows its
    // address). Nothing when the table has none of them.
    void PreselectFirstStartAdapter();
    void ComboBox1Change();

    // --- View Options panel (its filter controls and their handlers are TabControl3's) ---
    bool ApplyViewOptions();
    void RevertViewOptions();
    void BitBtn1Click();  // "Update"
    void BitBtn2Click();  // "Redo"
    // The Statistics window's request to show the conversation `row`: the view expression of
    // exactly that conversation, applied; the View Options panel stays as it is. Nothing while
    // the panel is disabled or when the last capture went to a file. True when it was applied.
    bool ShowConversation(const Conversation& row) override;
    // Opens "Follow Stream" on the first stream with the ends of the TCP or UDP conversation
    // `row`, found among the stored packets off the window's thread.
    void FollowConversation(const Conversation& row) override;

    // --- Streams (TForm1Streams.cpp) ---
    // Opens "Follow Stream" on the stream of stored packet `number`; once it is rebuilt the
    // list shows that stream's conversation (the status bar says so) until the window closes,
    // which puts the view expression back.
    void FollowStreamOfPacket(std::int32_t number);
    // Opens "Follow Stream" on TCP stream `number`.
    void FollowTcpStream(std::int64_t number);
    // Opens the "Connections" view over the stored packets.
    void ShowConnections();
    FollowStreamWindow* FollowWindow() const { return followWindow_.get(); }
    ConnectionsWindow* ConnectionsView() const { return connectionsWindow_.get(); }

    // --- Filter options dialog ---
    void Options2Click();
    // The dialog's controls into CaptureSettings, CaptureMemoryMb and the capture expression,
    // and back.
    void ApplyCaptureOptions();
    void RevertCaptureOptions();
    // The capture filter expression of the captures started from now on (empty: none); a new
    // one goes first into the list of the last ones used.
    void SetCaptureExpression(const std::string& expression);
    const std::string& CaptureExpressionText() const { return captureExpression_; }
    const QStringList& CaptureExpressionHistory() const { return captureExpressionHistory_; }
    // True while the capture expression is being checked before a start.
    bool CaptureExpressionCheckRunning() const;

    // --- The view's filter expression, above the packet list ---
    // "Update" and Enter in the field apply it: compiled off the window's thread, the stored
    // packets run through it in slices, then the list rebuilt with both it and the View Options.
    // The field is green while its text compiles, red with libpcap's text beside it otherwise.
    void ApplyDisplayExpression();
    // The expression the list is filtered by (empty: none).
    const std::string& DisplayExpressionText() const { return displayExpression_; }
    // True from "Update" until the list shows the field's expression (or it was refused).
    bool DisplayFilterRunning() const;

    // --- The options file, loaded at start and saved at the end by the program entry ---
    // The adapter line: the chosen entry of the "Select Adapter" list, and the choice of the
    // entry equal to `line` ignoring letter case, else the first (the adapter itself is taken
    // only when the user changes the choice or starts a capture).
    QString AdapterLine() const;
    void ChooseAdapterLine(const QString& line);
    // The checked Capture Mode entry; none before the options were loaded.
    std::optional<quillon::CaptureMode> CheckedCaptureMode() const;
    // What the View Options panel shows, for the options file.
    FilterEditorState ViewOptionsState() const;
    void SetDiskFlush(bool on);
    void SetCaptureOptions(const CaptureFilterOptions& options);
    // The panel's half of loading: the panel shows `state`, and ViewSettings takes what it shows.
    void LoadViewOptions(const FilterEditorState& state);
    // The panel's half of the defaults: its choices and ViewSettings at their defaults.
    void SetDefaultViewOptions();

    // --- Saving the listed packets (File > "Select Stream Data") ---
    // Each handler runs its saver; the next file dialog then starts in the program's folder.
    void BinaryType1Click();
    void BinaryTypeDatasectiononly1Click();
    void ASCIItype1Click();
    void Pcaptype1Click();
    // File > "Save As...": the listed packets in the form chosen in the dialog (pcap first).
    void SaveAs1Click();
    // Each starts its save on a thread of its own, with a progress dialog, and returns.
    void SaveBinaryFull();
    void SaveBinaryDataOnly();
    void SaveAscii();
    void SavePcap();
    // File > "Export Packet Details...": the listed packets' decoded layers as JSON, saved as
    // the other forms are.
    void ExportPacketDetails1Click();
    // A save is being written: Capture Start and the save entries wait for its end.
    bool SaveRunning() const { return saveProgress_ != nullptr; }
    // The hidden "Save stream options" items: each click checks all three; nothing reads them.
    void Itisntsavedinthefile1Click();
    void Capturestoptosavepacketstream1Click();
    void Capturestoptosavepacketstream2Click();

    // --- Capture files and commands ---
    void OpenCaptureFile1Click();  // File > "Open Capture File..."
    // Loads the capture file at `path` as a capture to memory would (asks first while a capture
    // runs).
    void OpenCaptureFile(const QString& path);
    // Loads the capture files `paths` as one capture, their packets merged by time stamp: the
    // files chosen together in the dialog, and `quillon FILE...`.
    void OpenCaptureFiles(const QStringList& paths);
    // Opens those of `paths` that are capture files, if any (a second start's parameters).
    void OpenGivenCaptureFiles(const QStringList& paths);
    // Says in the title when the window runs as user `uid` 0 (root), where the capture helper,
    // not the window's rights, is the way to capture.
    void ShowUser(unsigned uid);
    void CaptureFromCommand1Click();  // "Capture from command..."
    // Starts a capture from the pcap stream of `argv`, into the Capture Mode's destination.
    void StartCommandCapture(const std::vector<std::string>& argv);
    void PcapType2Click();  // Capture Mode > To File > "pcap type"
    // Quillon's own settings (quillon.ini in `dir`, beside the options file): the pcap capture
    // mode and the recent commands. Loaded after the options file, saved before it.
    void LoadQuillonSettings(const QString& dir);
    void SaveQuillonSettings(const QString& dir);
    // The window takes `settings` (all of quillon.ini), and what it holds as settings now.
    void ApplySettings(const WindowSettings& settings);
    WindowSettings CurrentSettings() const;
    QString QuillonSettingsPath() const { return quillonSettingsPath_; }
    // [Window] AskBeforeDiscarding: whether Capture Start and Exit ask before unsaved packets go.
    bool AskBeforeDiscarding() const { return askBeforeDiscarding_; }
    void SetAskBeforeDiscarding(bool ask) { askBeforeDiscarding_ = ask; }

    // --- View menu: programs and host names ---
    // Reads the View menu's switches into the programs-and-names part, which applies them.
    void ViewMenuClick();
    // The part that tells which program and which host (switches, attribution, look-ups).
    ProgramsAndNames& ProgramsNames() const override { return *programsAndNames_; }
    // View > Characters: how the hex dump's character column and the ASCII View read bytes;
    // the shown packet is shown again.
    void SetCharacters(CharacterSet set);
    CharacterSet Characters() const { return characters_; }
    // View > "Info column": the packet list's "Info" column at its right end.
    void InfoColumn1Click();
    // View > "Protocol tree": the lower area's "Protocol Tree" button (and its panel).
    void ProtocolTree1Click();

    // --- What the Statistics window reads (StatisticsSource) ---
    QWidget* StatisticsOwner() override { return this; }
    TrafficStats* CaptureStatistics() const override;
    SourceCounts CaptureSourceCounts() const override;
    IpVersions CaptureIpVersions() const override;
    // The packets in memory and the View Options' filter, for "Listed packets only".
    const PacketStore& PacketsInMemory() const override { return Store; }
    const FilterSettings& ListFilter() const override { return ViewSettings; }
    // True when captures keep their packets in memory (Capture Mode "To Memory").
    bool CapturesToMemory() const override { return CaptureMode == quillon::CaptureMode::Memory; }
    // --- Capture limits and rotating capture files ---
    // Options > "Capture limits": the dialog; its choice holds from the next Capture Start.
    void CaptureLimits1Click();
    void SetCaptureLimitSettings(const CaptureLimitSettings& settings);
    const CaptureLimitSettings& CaptureLimitChoices() const { return limitSettings_; }
    // Options > "Flow export...": the dialog; its choice holds from the next Capture Start.
    void FlowExport1Click();
    // --- Options > "IP versions": kept in quillon.ini, holds from the next Capture Start or open.
    void SetIpVersions(IpVersions versions);
    IpVersions ChosenIpVersions() const { return ipVersions_; }

    // --- About menu ---
    void Version1Click();  // the About box, modal
    void Debug1Click();    // the Debug View, not modal

    // --- Lower panels, font, status bar ---
    void SpeedButton1Click();
    void SpeedButton1MouseDown();
    void SpeedButton2Click();
    void SpeedButton2MouseDown();
    void SpeedButton3Click();
    void SpeedButton3MouseDown();
    void SpeedButton4Click();  // "Protocol Tree"
    void Panel5Resize();
    void Change1Click();
    void SetStatusPanel(int panel, const QString& text);
    QString StatusPanelText(int panel) const;

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // Tests and the list benchmark reach the state through it.
    friend struct TForm1TestAccess;

    // --- Controls (member name == objectName; others find them by it) ---
    // The adapter bar: the adapter list and table, Capture Start and Stop, the host octets.
    AdapterBar* Panel1 = nullptr;
    QSplitter* Splitter1 = nullptr;
    QTableView* ListView2 = nullptr;
    QFrame* Panel3 = nullptr;
    QFrame* Panel5 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QToolButton* SpeedButton3 = nullptr;
    QToolButton* SpeedButton4 = nullptr;  // "Protocol Tree"
    QFrame* Panel6 = nullptr;
    QFrame* TabControl2 = nullptr;  // Packet Stream
    QTableView* ListView1 = nullptr;
    QFrame* Panel4 = nullptr;
    QCheckBox* CheckBox4 = nullptr;
    QPushButton* Button3 = nullptr;
    QFrame* TabControl1 = nullptr;  // Packet Information
    QTableView* ListView3 = nullptr;
    // Protocol Tree: the fields of the selected packet above its bytes (the hex dump's model).
    QFrame* ProtocolTreePanel = nullptr;
    ProtocolTreeView* ProtocolTree = nullptr;
    QTableView* ProtocolTreeBytes = nullptr;
    // View Options: the filter controls (GroupBox1..4, CheckBox1..3, RadioButton1..10,
    // Edit5..Edit26) with their handlers, and beside them "Update", "Redo" and the progress bar.
    FilterEditor* TabControl3 = nullptr;
    QPushButton* BitBtn1 = nullptr;  // "Update"
    QPushButton* BitBtn2 = nullptr;  // "Redo"
    QProgressBar* ProgressBar1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    std::array<QLabel*, 5> StatusPanels{};

    // Menu: a submenu is a QMenu; its entry in the menu above is its menuAction().
    QMenu* File1 = nullptr;
    QMenu* Savepacketstream1 = nullptr;
    QAction* BinaryType1 = nullptr;
    QAction* BinaryTypeDatasectiononly1 = nullptr;
    QAction* ASCIItype1 = nullptr;
    QAction* Pcaptype1 = nullptr;
    QAction* N2 = nullptr;
    QAction* Exit1 = nullptr;
    QAction* SaveAs1 = nullptr;               // File > "Save As..."
    QAction* ExportPacketDetails1 = nullptr;  // File > "Export Packet Details..."
    QMenu* Options1 = nullptr;
    QAction* Options2 = nullptr;
    QAction* CaptureLimits1 = nullptr;  // "Capture limits..."
    QAction* FlowExport1 = nullptr;     // "Flow export..."
    QMenu* IpVersions1 = nullptr;       // "IP versions"
    QAction* Ipv4AndIpv6 = nullptr;     // "IPv4 and IPv6"
    QAction* Ipv4Only = nullptr;        // "IPv4 only"
    QMenu* Savestreamoptions1 = nullptr;
    QAction* Itisntsavedinthefile1 = nullptr;
    QAction* Capturestoptosavepacketstream1 = nullptr;
    QAction* Capturestoptosavepacketstream2 = nullptr;
    QMenu* CaptureMode1 = nullptr;
    QAction* ToMemory1 = nullptr;
    QMenu* ToFile1 = nullptr;
    QAction* BinaryTypeAddEthrehead1 = nullptr;
    QAction* BinaryTypeDatasectiononly2 = nullptr;
    QAction* ASCIIType2 = nullptr;
    QAction* PcapType2 = nullptr;
    QAction* OpenCaptureFile1 = nullptr;
    QPushButton* CaptureFromCommand1 = nullptr;
    QMenu* View1 = nullptr;
    QAction* ProcessColumn1 = nullptr;
    QAction* NamesFromCapture1 = nullptr;
    QAction* ReverseLookups1 = nullptr;
    QAction* SourceNameColumn1 = nullptr;
    QAction* DestNameColumn1 = nullptr;
    QAction* InfoColumn1 = nullptr;    // "Info column"
    QAction* ProtocolTree1 = nullptr;  // "Protocol tree"
    QMenu* Characters1 = nullptr;      // "Characters"
    QAction* ShiftJis1 = nullptr;      // "Shift-JIS (code page 932)"
    QAction* Ascii1 = nullptr;         // "ASCII"
    QAction* Statistics1 = nullptr;    // opens the Statistics window
    QAction* Connections1 = nullptr;   // opens the Connections view
    QMenu* About1 = nullptr;
    QAction* Version1 = nullptr;
    QAction* Debug1 = nullptr;
    QMenu* Font1 = nullptr;
    QAction* Change1 = nullptr;
    QAction* GoToPacket1 = nullptr;  // Ctrl+G, the window's own: in no menu

    SaveDialogRequest SaveDialog1;  // title, filter and extension of the next save dialog
    QFont FontDialog1;              // the font dialog's starting font

    PacketListModel* PacketList = nullptr;
    HexDumpModel* HexDump = nullptr;
    TextTableModel* PacketInfo = nullptr;
    // The view expression's bar above the packet list.
    QFrame* DisplayFilterBar = nullptr;
    QLabel* DisplayFilterLabel = nullptr;
    QLineEdit* DisplayFilterEdit = nullptr;
    QLabel* DisplayFilterFault = nullptr;  // libpcap's text while the field's text is refused

    enum class LowerPanel { PacketStream, PacketInformation, ViewOptions, ProtocolTree };
    void BuildControls();
    void BuildAdapterBar(QWidget* central);
    // The adapter bar's choice: `entry` becomes the capture's adapter; or none, which ends the
    // program after saying so.
    void TakeAdapter(const AdapterEntry& entry);
    void ReportAdapterNotFound();
    void BuildLowerArea();
    void BuildPacketStreamPanel();
    void BuildPacketInformationPanel();
    void BuildViewOptionsPanel();
    void BuildProtocolTreePanel();
    // The View menu's "Info column" and "Protocol tree".
    void BuildDetailEntries();
    void ShowInfoColumn(bool on);
    void ShowProtocolTreeButton(bool on);
    // The selected packet's layers into the Protocol Tree panel (ShowPacketDetail).
    void ShowPacketTree(const std::vector<std::uint8_t>& datagram);
    void BuildStatusBar();
    void BuildMenu();
    void BuildViewMenu(QMenuBar* bar);
    // The View menu's checks, the packet list's label columns and the Statistics window follow
    // the switches.
    void ShowViewSwitches();
    void ConnectHandlers();
    void ConnectSaverHandlers();
    void ConnectAboutHandlers();
    void FormCreate();
    void ShowLowerPanel(LowerPanel panel);
    // The steps the three savers share, for the file form `form`.
    void SavePacketStream(SaveForm form);
    // The saver's steps once the file is chosen: the listed rows into `path` in `form`.
    void StartSave(SaveForm form, const QString& path);
    // "No packet data!" with why: nothing stored, or the view hides every stored packet; false
    // when there is something to save.
    bool SaidNothingToSave();
    void CheckSaveStreamOptions();
    // Disables (or gives back) what must wait while a save reads the store.
    void HoldForSave(bool saving);
    // Shows how the save ended and lets the window save and capture again.
    void EndSave();
    void UpdateRowHeights();
    // Column, panel and button widths scaled to the fonts in use, never cutting a value
    // (TForm1Widths.cpp).
    void FitWidthsToFont();
    // Places the status panels side by side, each at its fitted width or wider where its text
    // has outgrown it.
    void LayOutStatusPanels();
    // Closes the output file and gives the View Options panel back after a capture or a start
    // that did not get as far as capturing.
    void EndFileCapture();
    // Walks packets first..last through the view filter, appending rows; false when a row failed.
    bool WalkPackets(std::int32_t first, std::int32_t last);
    // Packet number of the selected row, 0 when none.
    std::int32_t SelectedPacket() const;
    // Where the next capture reads from; an adapter unless a file or command was chosen.
    enum class CaptureSource { Adapter, File, Command };
    void BuildSourceControls();
    // Opens the chosen file; false after a message saying why.
    bool OpenCaptureSource();
    // Opens the adapter or the files of the next capture; false after the messages saying why.
    bool OpenSource();
    // Resets the store and starts the capture on a source just opened; with none (`opened`
    // false) nothing is reset and the window stays idle.
    void StartOpenedCapture(bool opened);
    void BuildExpressionControls();
    void DisplayExpressionEdited();
    void DisplayExpressionChecked(const QString& expression, const QString& fault);
    void StartDisplayRun(const std::string& expression,
                         std::shared_ptr<const FilterProgram> program);
    void RunDisplaySlice();
    bool PassesDisplayExpression(std::int32_t number);
    // The store was reset: the numbers the answers were kept by mean other packets now.
    void ForgetDisplayAnswers();
    // Capture Start once the capture expression is known to compile.
    void StartCheckedCapture();
    // OpenCaptureFiles once asked and the expression is known to compile.
    void LoadCaptureFiles(const QStringList& paths);
    // With a capture expression: compiles it on a thread of its own (it may name hosts) and
    // returns true; `start` runs once it compiled, a message shows libpcap's text otherwise.
    // Without one: false, and the caller starts at once.
    bool CheckCaptureExpressionFirst(std::function<void()> start);
    void CaptureExpressionChecked(const QString& expression, const QString& fault);
    // A command capture: starts the command and waits, without blocking the window, until its
    // stream has opened; only then is the store reset and the capture started, so a command
    // that fails replaces nothing.
    void StartCommandStream();
    void CheckCommandStream();
    // Ends the wait for a command's stream (Capture Stop during it); false when none waited.
    bool AbandonCommandStream();
    // Status of the controls while a command's stream opens, and after.
    void ShowCommandOpening(bool opening);
    // Ends a capture whose file or command has ended, with a message of what was read.
    void CheckSourceEnd();
    void ShowSourceProgress();
    // The window's title (WindowTitle): a run as root, the capture files being loaded and the
    // expressions in force.
    void ShowSourceInTitle();
    bool runsAsRoot_ = false;
    // IP versions (TForm1IpVersions.cpp).
    void BuildIpVersionControls();
    // Capture limits (TForm1Limits.cpp).
    void BuildLimitControls();
    // Takes the rows of packets that have left memory off the list, and shows when the packet of
    // the detail views has left.
    void DropLeftPackets();
    // The detail views say that the packet they showed has left memory.
    void ShowPacketGone();
    // The capture-size panel's tooltip names the rotating file being written and their number,
    // and says how many flow records were sent, wait and were lost.
    void ShowRotation();
    // The informative text under the message of the limit that stopped the capture.
    QString LimitReachedText() const;

    // The other windows (owned by the program entry).
    TForm2* Form2 = nullptr;        // the ASCII View
    TForm4* Form4 = nullptr;        // the Filter options dialog
    TAboutBox* AboutBox = nullptr;  // the About box
    TForm3* Form3 = nullptr;        // the Debug View

    // The capture side, first of all: it goes last, after everything that reads its store.
    std::unique_ptr<CaptureController> capture_;
    PacketStore& Store;  // the controller's, which the list, the views and the savers read

    // --- Program state ---
    FilterSettings CaptureSettings;
    FilterSettings ViewSettings;
    std::int32_t CaptureMemoryMb = DefaultCaptureMemoryMb;
    bool DiskFlush = true;
    quillon::CaptureMode CaptureMode = quillon::CaptureMode::Memory;
    Ipv4Octets HostAddress{};
    Ipv4Octets CaptureAddress{};
    std::string LocalIpText;
    std::string CaptureInterface;  // the chosen adapter's interface, bound when it has no address
    CaptureLimitSettings limitSettings_;
    IpVersions ipVersions_ = IpVersions::V4AndV6;
    // While set, UpdatePacketList moves ProgressBar1 as it walks the packets.
    bool ShowRebuildProgress = false;

    CaptureSource captureSource_ = CaptureSource::Adapter;
    QStringList sourceFiles_;  // the capture files being loaded, as one capture
    std::vector<std::string> sourceCommand_;
    QActionGroup* captureModes_ = nullptr;  // the Capture Mode entries, one checked at a time
    QTimer* commandStreamTimer_ = nullptr;  // runs while a command's stream opens
    QString quillonSettingsPath_;
    ProgramsAndNames* programsAndNames_ = nullptr;  // a child of the window
    std::string captureExpression_;
    QStringList captureExpressionHistory_;     // the latest first
    ExpressionCheck* captureCheck_ = nullptr;  // a child of the window
    std::function<void()> startAfterCheck_;
    ExpressionCheck* displayCheck_ = nullptr;  // a child of the window
    QTimer* displaySlices_ = nullptr;
    std::unique_ptr<StoredPacketFilter> displayFilter_;  // the one in force
    std::unique_ptr<StoredPacketFilter> displayRun_;     // the one being run over the store
    std::string displayExpression_;
    std::string displayRunExpression_;
    std::string displayCheckedText_;  // the text the last answer was about
    bool displayApplyPending_ = false;

    // The status panels' widths for the fonts in use: seven-digit counts and sizes.
    std::array<int, 5> statusPanelWidths_{};
    std::int32_t walkedPackets_ = 0;      // packets the list has looked at since the last reset
    std::int32_t detailPacket_ = 0;       // the packet the detail views show, 0 for none
    std::int32_t shownPacketCount_ = -1;  // PacketCount as status panel 1 last showed it
    bool listUpdateRunning_ = false;
    bool startHeldBySave_ = false;  // Capture Start was disabled for the save
    // The packets (1..this) that a save wrote whole, and the count when the running save began.
    std::int32_t savedPacketCount_ = 0;
    // The packets in memory were read from capture files: a copy is on the disk already.
    bool packetsFromFiles_ = false;
    // quillon.ini [Window] AskBeforeDiscarding: Capture Start and Exit ask before unsaved
    // packets go.
    bool askBeforeDiscarding_ = true;
    CharacterSet characters_ = CharacterSet::Cp932;  // quillon.ini [View] Characters
    // quillon.ini as last loaded, for the settings the window keeps no control or member of.
    WindowSettings settings_;
    bool ipv6Listed_ = false;  // an IPv6 address is in view: its columns are sized for one
    std::int32_t packetsAtSaveStart_ = 0;
    std::string saveFile_;  // the file of the save running or last run
    // Streams: the windows over the stored packets, and the view expression to put back when
    // "Follow Stream" closes (set while it is what the list shows).
    StreamLimits streamLimits_;
    void EnsureFollowWindow();
    void FollowStreamShown(int kind, qint64 number);
    void FollowStreamClosed();
    std::optional<QString> expressionBeforeFollow_;
    std::unique_ptr<FollowStreamWindow> followWindow_;
    std::unique_ptr<ConnectionsWindow> connectionsWindow_;
    // The running save, last of all: it ends (cancelled, the file whole) before the store goes.
    std::unique_ptr<SaveProgressDialog> saveProgress_;
};

}  // namespace quillon
