#pragma once
// The Statistics window: a live chart of packets and bytes per second by direction class, the
// conversations table (with the names of their ends and, switched on, their programs), the
// programs and hosts tables gathered from them, and the totals. It reads copies from the capture
// session's statistics once a second while it is shown; it never waits for the worker, and it never
// copies or sorts the conversations itself: they are prepared on the statistics' own thread and
// swapped in whole.

#include <QWidget>
#include <cstdint>
#include <vector>

#include "core/stats/ListedConversations.h"
#include "gui/statistics/StatsTables.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QModelIndex;
class QPoint;
class QPushButton;
class QTableView;
class QTabWidget;
class QTimer;

namespace quillon {

class RateChart;
class TextTableModel;
class StatisticsSource;

class StatisticsWindow : public QWidget {
    Q_OBJECT
  public:
    // Seconds the chart shows while a capture runs; once it has stopped, the whole capture.
    static constexpr int LiveSeconds = 60;
    // The size the window asks for, within the screen's available area.
    static constexpr int PreferredWidth = 1400;
    static constexpr int PreferredHeight = 820;

    explicit StatisticsWindow(StatisticsSource& form, QWidget* parent = nullptr);

    // Shows the Statistics window of `form` (a child window of its owner, made on first use).
    static StatisticsWindow* ShowFor(StatisticsSource& form);

    // Brings chart and totals up to the session's statistics and asks for the conversations.
    void UpdateStatistics();
    // Swaps in the conversations prepared since the last request, if any (the pickup timer's
    // step).
    void TakeConversations();
    // True while conversations asked for have not been swapped in.
    bool ConversationsPending() const;
    // Puts the conversation of the double-clicked row into the View Options panel.
    void ConversationDoubleClick(const QModelIndex& index);
    // Pops up the conversations table's context menu for the row at `pos` (in the table's
    // viewport): "Follow TCP Stream" or "Follow UDP Stream" as the row's protocol is; no menu for
    // other rows.
    void ConversationMenu(const QPoint& pos);
    // Shows or hides what belongs to the programs (the Process column, the Programs table) as the
    // View menu's switch says.
    void ShowProgramsSwitch();
    // Save the table shown (conversations, programs or hosts) as CSV, the chart as PNG, through
    // the save dialog.
    void ExportCsv();
    void ExportPng();

    RateChart* PacketChart = nullptr;
    RateChart* ByteChart = nullptr;
    QWidget* ChartArea = nullptr;
    QCheckBox* ListedOnly = nullptr;  // "Listed packets only"
    QCheckBox* SplitPorts = nullptr;  // "Split by ports"
    QCheckBox* LogScale = nullptr;    // "Log scale"
    QLabel* LimitLabel = nullptr;     // "at most N conversations"
    QTabWidget* Tables = nullptr;     // "Conversations", "Programs", "Hosts"
    QTableView* ConversationView = nullptr;
    ConversationModel* Conversations = nullptr;
    QMenu* ConversationContextMenu = nullptr;
    QAction* FollowStreamAction = nullptr;  // "Follow TCP Stream" / "Follow UDP Stream"
    QTableView* ProgramView = nullptr;
    ProgramModel* Programs = nullptr;
    QTableView* HostView = nullptr;
    HostModel* Hosts = nullptr;
    QTableView* TotalsView = nullptr;
    TextTableModel* Totals = nullptr;
    // Rows of the totals: protocols, directions, a row per IP version under both, and All.
    int totalsRows_ = 7;
    QLabel* DroppedLabel = nullptr;
    QLabel* CutLabel = nullptr;
    QLabel* SkippedLabel = nullptr;
    QLabel* LostLabel = nullptr;
    QPushButton* ExportCsvButton = nullptr;
    QPushButton* ExportPngButton = nullptr;
    QTimer* UpdateTimer = nullptr;
    QTimer* PickupTimer = nullptr;  // looks for prepared conversations while some are asked for

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void SizeTotals();
    void FitIntoScreen();
    void UpdateChart();
    void UpdateConversations();
    void UpdateTotals();

    StatisticsSource& form_;
    ListedConversations listed_;
    std::uint64_t requested_ = 0;  // serial of the last conversations asked for
    std::uint64_t received_ = 0;   // serial of the last swapped in
    bool placed_ = false;          // sized and placed on the screen once
    Conversation menuRow_;         // the conversation the context menu was opened on
};

}  // namespace quillon
