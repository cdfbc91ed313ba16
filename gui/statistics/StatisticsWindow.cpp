/*
 * Builds the Statistics window and keeps it current from the owning window's capture statistics
 * through the StatisticsSource interface. A one-second timer, started when the window shows and
 * stopped when it hides, redraws the two rate charts, rebuilds the totals table and labels, and
 * requests a new conversation snapshot. The snapshot is asked of the statistics object and picked
 * up by a 20 ms polling timer until the serial of the latest request has arrived. Taking a
 * snapshot replaces the conversations, programs and hosts tables while keeping each table's
 * selected row and scroll position. A double-click and the context menu hand a conversation back
 * to the owner, and two buttons export the shown table as CSV or the charts as PNG.
 */
#include "gui/statistics/StatisticsWindow.h"

#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <type_traits>

#include "core/capture/CaptureSession.h"
#include "core/datagram/IpHeader.h"
#include "core/settings/FilterSettings.h"
#include "core/stats/SourceCounts.h"
#include "core/stats/StatsCsv.h"
#include "core/stats/TrafficStats.h"
#include "core/store/PacketStore.h"
#include "core/util/Format.h"
#include "core/view/Ipv6NotWrittenText.h"
#include "gui/dialogs/StandardDialogs.h"
#include "gui/mainwindow/ProgramsAndNames.h"
#include "gui/mainwindow/TextTableModel.h"
#include "gui/statistics/RateChart.h"
#include "gui/statistics/StatisticsSource.h"
#include "gui/statistics/StatsTables.h"

namespace quillon {

namespace {

// How often the window looks for conversations it asked for; they take a few milliseconds to a
// few hundred (a million rows sorted).
constexpr int PickupIntervalMs = 20;
// Room left around the window for the frame the window manager adds.
constexpr int FrameAllowance = 48;

// Gives the object its name and returns it, so a widget is made and named in one expression.
template <typename W>
W* Named(W* object, const char* name) {
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

// A control with its name for screen readers.
template <typename W>
W* Named(W* widget, const char* name, const QString& accessibleName) {
    widget->setAccessibleName(accessibleName);
    return Named(widget, name);
}

// GroupedDecimal takes a signed 64-bit value, so counts above INT64_MAX are shown as INT64_MAX.
QString Count(std::uint64_t value) {
    return QString::fromStdString(
        GroupedDecimal(static_cast<std::int64_t>(std::min<std::uint64_t>(value, INT64_MAX))));
}

// Percentage with one decimal: 1 of 3 gives "33.3 %". A zero whole gives "0.0 %" instead of
// dividing by zero.
QString Share(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0)
        return QStringLiteral("0.0 %");
    return QStringLiteral("%1 %").arg(
        100.0 * static_cast<double>(part) / static_cast<double>(whole), 0, 'f', 1);
}

// Five cells in the order of the totals table's columns: caption, packets, packet share, bytes,
// byte share.
QStringList TotalsRow(const QString& caption, std::uint64_t packets, std::uint64_t allPackets,
                      std::uint64_t bytes, std::uint64_t allBytes) {
    return {caption, Count(packets), Share(packets, allPackets), Count(bytes),
            Share(bytes, allBytes)};
}

QString LimitText(std::size_t limit) {
    return QStringLiteral("at most %1 conversations").arg(Count(limit));
}

const QString WriteFailedText = QStringLiteral("The file could not be written.");

// A sortable table of whole rows that Tab leaves at once, in rows of one height.
void SetUpTable(QTableView* view, QAbstractItemModel* model, int sortColumn, bool descending) {
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setTabKeyNavigation(false);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The indicator is set to the model's own order before sorting is enabled, because enabling it
    // makes the view call the model's sort with the indicator.
    view->horizontalHeader()->setSortIndicator(
        sortColumn, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    view->setSortingEnabled(true);
}

// Replaces the rows of `model` shown in `view` with `table`, keeping the selected row (found
// again by its program or host) and the place the table is scrolled to.
template <typename Table>
void KeepPlace(QTableView* view, StatsTable<Table>* model, Table&& table) {
    const QModelIndex current = view->currentIndex();
    // The selected row is copied, not referred to, since SetTable discards the table it lives in.
    std::optional<typename StatsTable<Table>::Row> selected;
    if (current.isValid() && current.row() < model->rowCount())
        selected = model->RowAt(current.row());
    const int scrolled = view->verticalScrollBar()->value();
    model->SetTable(std::make_unique<Table>(std::move(table)));
    if (selected) {
        // A row that is no longer present leaves nothing selected.
        const int row = model->RowOf(*selected);
        if (row >= 0)
            view->selectRow(row);
    }
    // Restored after the swap and the selection, so the table stays where the user left it.
    view->verticalScrollBar()->setValue(scrolled);
}

// Widths from the widest texts the columns shown hold, and room for the caption and the sort
// arrow, so no cell is cut.
void SizeColumns(QTableView* view, const StatsTableModel& model) {
    const QFontMetrics metrics = view->fontMetrics();
    for (int column = 0; column < model.columnCount(); ++column) {
        const QString caption =
            model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        // Example: a widest cell of 80 px and a caption of 50 px give max(80, 66) + 12 = 92 px.
        const int width = std::max(metrics.horizontalAdvance(model.Widest(column)),
                                   metrics.horizontalAdvance(caption) + 16);
        view->horizontalHeader()->resizeSection(column, width + 12);
    }
}

}  // namespace

StatisticsWindow::StatisticsWindow(StatisticsSource& form, QWidget* parent)
    : QWidget(parent, Qt::Window), form_(form) {
    setObjectName(QStringLiteral("StatisticsWindow"));
    setWindowTitle(QStringLiteral("Statistics"));
    auto* layout = new QVBoxLayout(this);

    // The two charts (what the PNG holds) and the totals beside them.
    auto* top = new QWidget(this);
    auto* charts = new QHBoxLayout(top);
    charts->setContentsMargins(0, 0, 0, 0);
    // ChartArea holds only the two charts, so ExportPng's grab of it leaves out the totals.
    ChartArea = Named(new QWidget(top), "ChartArea");
    auto* chartPair = new QHBoxLayout(ChartArea);
    chartPair->setContentsMargins(0, 0, 0, 0);
    PacketChart = Named(new RateChart(RateChart::Quantity::Packets, ChartArea), "PacketChart");
    ByteChart = Named(new RateChart(RateChart::Quantity::Bytes, ChartArea), "ByteChart");
    chartPair->addWidget(PacketChart);
    chartPair->addWidget(ByteChart);
    ChartArea->setMinimumHeight(280);
    charts->addWidget(ChartArea, 1);

    auto* controls = new QHBoxLayout();
    ListedOnly = Named(new QCheckBox(QStringLiteral("Listed packets only"), this), "ListedOnly",
                       QStringLiteral("Listed packets only"));
    SplitPorts = Named(new QCheckBox(QStringLiteral("Split by ports"), this), "SplitPorts",
                       QStringLiteral("Split by ports"));
    SplitPorts->setChecked(true);
    LogScale = Named(new QCheckBox(QStringLiteral("Log scale"), this), "LogScale",
                     QStringLiteral("Log scale of the charts"));
    LimitLabel = Named(new QLabel(this), "LimitLabel");
    // The limit in force until the first rows arrive, so the layout has room for it at once.
    const TrafficStats* stats = form_.CaptureStatistics();
    LimitLabel->setText(  // not outside text
        LimitText(stats != nullptr ? stats->ConversationLimit() : DefaultTableLimit));
    ExportCsvButton = Named(new QPushButton(QStringLiteral("Export CSV..."), this),
                            "ExportCsvButton", QStringLiteral("Export the table shown as CSV"));
    ExportPngButton = Named(new QPushButton(QStringLiteral("Export Chart..."), this),
                            "ExportPngButton", QStringLiteral("Export chart as PNG"));
    controls->addWidget(ListedOnly);
    controls->addWidget(SplitPorts);
    controls->addWidget(LogScale);
    controls->addSpacing(12);
    controls->addWidget(LimitLabel);
    controls->addStretch(1);
    controls->addWidget(ExportCsvButton);
    controls->addWidget(ExportPngButton);

    // The conversations and what is gathered from them, one table at a time. Each table's name
    // says it is the table, apart from the name of its tab.
    Tables = Named(new QTabWidget(this), "Tables", QStringLiteral("Tables"));
    Tables->tabBar()->setObjectName(QStringLiteral("TablesTabs"));
    Tables->tabBar()->setAccessibleName(QStringLiteral("Tables shown"));
    ConversationView =
        Named(new QTableView(Tables), "ConversationView", QStringLiteral("Conversations table"));
    Conversations = NewConversationModel(this);
    // Tab leaves a table for the next control instead of walking its cells; rows of one height,
    // so the view never measures a million of them.
    SetUpTable(ConversationView, Conversations, Conversations->Order().Column,
               Conversations->Order().Descending);
    SizeColumns(ConversationView, *Conversations);
    ProgramView = Named(new QTableView(Tables), "ProgramView", QStringLiteral("Programs table"));
    Programs = NewProgramModel(this);
    SetUpTable(ProgramView, Programs, Programs->Order().Column, Programs->Order().Descending);
    SizeColumns(ProgramView, *Programs);
    ProgramView->horizontalHeader()->setStretchLastSection(true);
    HostView = Named(new QTableView(Tables), "HostView", QStringLiteral("Hosts table"));
    Hosts = NewHostModel(this);
    SetUpTable(HostView, Hosts, Hosts->Order().Column, Hosts->Order().Descending);
    SizeColumns(HostView, *Hosts);
    Tables->addTab(ConversationView, QStringLiteral("Conversations"));
    Tables->addTab(ProgramView, QStringLiteral("Programs"));
    Tables->addTab(HostView, QStringLiteral("Hosts"));
    // Index 1 is the Programs tab, the second one added above.
    Tables->setTabToolTip(1, ProcessColumnToolTip);

    auto* totalsPanel = Named(new QWidget(this), "TotalsPanel");
    auto* totalsLayout = new QVBoxLayout(totalsPanel);
    totalsLayout->setContentsMargins(0, 0, 0, 0);
    TotalsView = Named(new QTableView(totalsPanel), "TotalsView", QStringLiteral("Totals"));
    Totals =
        new TextTableModel({QString(), QStringLiteral("Packets"), QStringLiteral("Packet share"),
                            QStringLiteral("Bytes"), QStringLiteral("Byte share")},
                           this);
    TotalsView->setModel(Totals);
    TotalsView->verticalHeader()->hide();
    TotalsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TotalsView->setSelectionMode(QAbstractItemView::NoSelection);
    TotalsView->setTabKeyNavigation(false);
    TotalsView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TotalsView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    totalsLayout->addWidget(TotalsView, 1);
    DroppedLabel = Named(new QLabel(totalsPanel), "DroppedLabel");
    CutLabel = Named(new QLabel(totalsPanel), "CutLabel");
    SkippedLabel = Named(new QLabel(totalsPanel), "SkippedLabel");
    LostLabel = Named(new QLabel(totalsPanel), "LostLabel");
    for (QLabel* label : {DroppedLabel, CutLabel, SkippedLabel, LostLabel})
        totalsLayout->addWidget(label);
    charts->addWidget(totalsPanel);
    // Sized once here with the starting row count; UpdateTotals sizes it again whenever the count
    // changes.
    SizeTotals();

    // Of any extra height, the charts and totals get two parts and the tables three.
    layout->addWidget(top, 2);
    layout->addLayout(controls);
    layout->addWidget(Tables, 3);

    // Tab follows the eye: the totals at the top, the controls from left to right, the tables'
    // tabs, the table shown.
    setTabOrder(TotalsView, ListedOnly);
    setTabOrder(ListedOnly, SplitPorts);
    setTabOrder(SplitPorts, LogScale);
    setTabOrder(LogScale, ExportCsvButton);
    setTabOrder(ExportCsvButton, ExportPngButton);
    setTabOrder(ExportPngButton, Tables->tabBar());
    setTabOrder(Tables->tabBar(), ConversationView);
    setTabOrder(ConversationView, ProgramView);
    setTabOrder(ProgramView, HostView);

    UpdateTimer = Named(new QTimer(this), "UpdateTimer");
    // One refresh per second while the window shows; showEvent starts the timer and hideEvent
    // stops it.
    UpdateTimer->setInterval(1000);
    PickupTimer = Named(new QTimer(this), "PickupTimer");
    PickupTimer->setInterval(PickupIntervalMs);
    connect(UpdateTimer, &QTimer::timeout, this, &StatisticsWindow::UpdateStatistics);
    // PickupTimer runs only between a request and the arrival of its snapshot.
    connect(PickupTimer, &QTimer::timeout, this, &StatisticsWindow::TakeConversations);
    // Both boxes change what the rows are built from, so either one refreshes everything.
    connect(ListedOnly, &QCheckBox::toggled, this, &StatisticsWindow::UpdateStatistics);
    connect(SplitPorts, &QCheckBox::toggled, this, &StatisticsWindow::UpdateStatistics);
    // The log scale only changes the drawing, so the charts redraw their kept points without a new
    // request.
    connect(LogScale, &QCheckBox::toggled, this, [this](bool on) {
        PacketChart->SetLogScale(on);
        ByteChart->SetLogScale(on);
    });
    // A header click on any of the three tables asks for a new snapshot in the new order.
    for (StatsTableModel* model :
         std::initializer_list<StatsTableModel*>{Conversations, Programs, Hosts})
        connect(model, &StatsTableModel::OrderChanged, this,
                &StatisticsWindow::UpdateConversations);
    // The hosts are gathered only while their table shows.
    connect(Tables, &QTabWidget::currentChanged, this, &StatisticsWindow::UpdateConversations);
    // The View menu's Process switch shows or hides the Process column and the Programs tab.
    connect(&form_.ProgramsNames(), &ProgramsAndNames::SwitchesChanged, this,
            &StatisticsWindow::ShowProgramsSwitch);
    connect(ConversationView, &QTableView::doubleClicked, this,
            &StatisticsWindow::ConversationDoubleClick);
    ConversationView->setContextMenuPolicy(Qt::CustomContextMenu);
    ConversationContextMenu =
        Named(new QMenu(this), "ConversationContextMenu", QStringLiteral("Conversation actions"));
    FollowStreamAction = ConversationContextMenu->addAction(QStringLiteral("Follow TCP Stream"));
    FollowStreamAction->setObjectName(QStringLiteral("FollowStreamAction"));
    connect(ConversationView, &QWidget::customContextMenuRequested, this,
            &StatisticsWindow::ConversationMenu);
    // The row is kept from when the menu opened: the table may be swapped while it is open.
    connect(FollowStreamAction, &QAction::triggered, this,
            [this] { form_.FollowConversation(menuRow_); });
    connect(ExportCsvButton, &QPushButton::clicked, this, &StatisticsWindow::ExportCsv);
    connect(ExportPngButton, &QPushButton::clicked, this, &StatisticsWindow::ExportPng);
    // Starting size; ShowFor fits the window to the screen before its first show.
    resize(PreferredWidth, PreferredHeight);
    // The Process column's state is set before the first request, which reads the same switch.
    ShowProgramsSwitch();
    UpdateStatistics();
}

void StatisticsWindow::ShowProgramsSwitch() {
    const bool on = form_.ProgramsNames().Current().ProcessColumn;
    const int process = static_cast<int>(ConversationColumn::Process);
    // Columns are measured again only when the Process column appears; hiding it leaves the other
    // columns' widths as they are.
    if (on != Conversations->ColumnShown(process)) {
        Conversations->SetColumnShown(process, on);
        if (on)
            SizeColumns(ConversationView, *Conversations);
    }
    // The Programs tab is left before it is hidden, so the current tab is never a hidden one.
    if (!on && Tables->currentWidget() == ProgramView)
        Tables->setCurrentWidget(ConversationView);
    Tables->setTabVisible(Tables->indexOf(ProgramView), on);
    // The request carries the switch as Processes, so a change needs fresh rows.
    UpdateConversations();
}

void StatisticsWindow::SizeTotals() {
    const QFontMetrics metrics = TotalsView->fontMetrics();
    // Texts standing for the widest content of each column, so the widths stay fixed as the counts
    // grow.
    const char* widest[] = {"Through", "9,999,999,999", "Packet share", "999,999,999,999",
                            "Byte share"};
    int total = 2 * TotalsView->frameWidth();
    for (int column = 0; column < 5; ++column) {
        const int width = metrics.horizontalAdvance(QString::fromLatin1(widest[column])) + 16;
        TotalsView->horizontalHeader()->resizeSection(column, width);
        total += width;
    }
    // Fixed width: the five columns plus the frame on both sides, with no scroll bar to make room
    // for.
    TotalsView->setFixedWidth(total);
    const int rows = totalsRows_;
    // Tall enough for the header and every row, since the vertical scroll bar is off.
    TotalsView->setMinimumHeight(TotalsView->horizontalHeader()->sizeHint().height() +
                                 rows * TotalsView->verticalHeader()->defaultSectionSize() +
                                 2 * TotalsView->frameWidth());
}

void StatisticsWindow::FitIntoScreen() {
    // Placed on the owner's screen, falling back to the primary one. With no screen at all, the
    // size and place are left unchanged.
    const QWidget* owner = parentWidget() != nullptr ? parentWidget() : this;
    const QScreen* screen =
        owner->screen() != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect area = screen->availableGeometry();
    // At most the preferred size and the screen less the frame allowance, at least the minimum
    // size hint, and never more than the screen. Example: a 1280 x 800 area with a larger
    // preferred size gives 1232 x 752, placed 24 px in from the area's corner.
    const QSize size(std::min(PreferredWidth, area.width() - FrameAllowance),
                     std::min(PreferredHeight, area.height() - FrameAllowance));
    resize(size.expandedTo(minimumSizeHint()).boundedTo(area.size()));
    // Centred on the available area, the frame's allowance included.
    move(area.x() + std::max(0, (area.width() - width()) / 2),
         area.y() + std::max(0, (area.height() - height()) / 2));
}

StatisticsWindow* StatisticsWindow::ShowFor(StatisticsSource& form) {
    QWidget* owner = form.StatisticsOwner();
    // One window per owner: an existing direct child is shown again instead of making another.
    auto* window = owner->findChild<StatisticsWindow*>(QString(), Qt::FindDirectChildrenOnly);
    if (window == nullptr)
        window = new StatisticsWindow(form, owner);
    // Fitted to the screen only before the first show, so a size or place the user gives it later
    // is kept.
    if (!window->placed_) {
        window->FitIntoScreen();
        window->placed_ = true;
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void StatisticsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Refreshes at once instead of waiting a second for the timer.
    UpdateStatistics();
    UpdateTimer->start();
}

void StatisticsWindow::hideEvent(QHideEvent* event) {
    // A hidden window requests and takes nothing until it is shown again.
    UpdateTimer->stop();
    PickupTimer->stop();
    QWidget::hideEvent(event);
}

void StatisticsWindow::UpdateStatistics() {
    UpdateChart();
    UpdateConversations();
    UpdateTotals();
}

void StatisticsWindow::UpdateChart() {
    const TrafficStats* stats = form_.CaptureStatistics();
    std::vector<RateSample> samples;
    std::int64_t width = 1;
    // History gives the samples and, through `width`, the seconds each sample covers.
    if (stats != nullptr)
        samples = stats->History(&width);
    int first = 1;
    // A live capture shows its last minute; a file (read as fast as the disk goes) and a capture
    // that has stopped show the whole.
    if (stats != nullptr && stats->Running() && stats->CurrentPace() == TrafficStats::Pace::Live &&
        samples.size() > LiveSeconds) {
        // `first` keeps the second numbers counting from the start of the capture: 100 samples
        // with 60 kept give first 41 and samples 41 to 100.
        first = static_cast<int>(samples.size()) - LiveSeconds + 1;
        samples.erase(samples.begin(), samples.end() - LiveSeconds);
    }
    PacketChart->SetSamples(samples, first, width);
    ByteChart->SetSamples(samples, first, width);
}

void StatisticsWindow::UpdateConversations() {
    TrafficStats* stats = form_.CaptureStatistics();
    const bool memory = form_.CapturesToMemory();
    // The box follows the memory setting even before there are statistics to request.
    ListedOnly->setEnabled(memory);
    if (stats == nullptr)
        return;
    ConversationRequest request;
    request.Order.SplitPorts = SplitPorts->isChecked();
    request.Order.Column = static_cast<ConversationColumn>(Conversations->Order().Column);
    request.Order.Descending = Conversations->Order().Descending;
    request.Processes = form_.ProgramsNames().Current().ProcessColumn;
    request.ProgramsOrder = Programs->Order();
    // The snapshot carries this flag back in its Request, and TakeConversations uses it to decide
    // whether the hosts table is replaced.
    request.Hosts = Tables->currentWidget() == HostView;
    request.HostsOrder = Hosts->Order();
    if (memory && ListedOnly->isChecked()) {
        // The store is the window's to read; only the walk over packets stored since the last
        // update happens here. Rows per port pair, as the programs need them; they are merged
        // with the rest of the preparation.
        const ConversationTable& table =
            listed_.Update(form_.PacketsInMemory(), form_.ListFilter(), true, stats->Generation(),
                           stats->ConversationLimit());
        // A blank snapshot from the statistics object is filled with the listed rows, Other and
        // the limit, then handed over with the request for preparation.
        std::unique_ptr<ConversationSnapshot> rows = stats->BlankConversations();
        rows->Rows.assign(table.Rows().begin(), table.Rows().end());
        if (const Conversation* other = table.Other())
            rows->Other = *other;
        rows->Limit = table.Limit();
        // The request's serial is kept so that polling stops only when this request's snapshot
        // arrives.
        requested_ = stats->RequestSnapshot(request, std::move(*rows));
    } else {
        requested_ = stats->RequestSnapshot(request);
    }
    // Starting a running QTimer restarts it; TakeConversations stops it.
    PickupTimer->start();
}

void StatisticsWindow::TakeConversations() {
    TrafficStats* stats = form_.CaptureStatistics();
    // Null when no prepared snapshot is waiting, and the poll simply tries again.
    std::unique_ptr<ConversationSnapshot> snapshot =
        stats != nullptr ? stats->TakeConversations() : nullptr;
    if (!snapshot)
        return;
    received_ = snapshot->Serial;
    // An older snapshot is still shown, but polling goes on until the latest request's serial
    // arrives.
    if (received_ >= requested_)
        PickupTimer->stop();
    // The selected conversation and the place in the table outlive the swap.
    const QModelIndex current = ConversationView->currentIndex();
    const bool hadCurrent = current.isValid();
    // The Other row has no key, so it is remembered as Other and found again by position.
    const bool wasOther = hadCurrent && Conversations->IsOther(current.row());
    Conversation selected;
    // The conversation is copied because the swap below frees the rows it lives in.
    if (hadCurrent && !wasOther)
        selected = Conversations->RowAt(current.row());
    const int scrolled = ConversationView->verticalScrollBar()->value();
    LimitLabel->setText(LimitText(snapshot->Limit));  // not outside text
    // Programs and hosts are moved out before the snapshot itself goes to the model, after which
    // `snapshot` is null.
    KeepPlace(ProgramView, Programs, std::move(snapshot->Programs));
    // Hosts are replaced only when the request asked for them, so the hosts table keeps its last
    // rows while it is hidden.
    if (snapshot->Request.Hosts)
        KeepPlace(HostView, Hosts, std::move(snapshot->Hosts));
    // The snapshot that was replaced comes back from the model and is handed to the statistics
    // object through ReturnConversations.
    stats->ReturnConversations(Conversations->SetTable(std::move(snapshot)));
    if (hadCurrent) {
        const int row = wasOther ? Conversations->OtherRow() : Conversations->RowOf(selected);
        if (row >= 0)
            ConversationView->selectRow(row);
    }
    // The scroll position is restored after the selection, as in KeepPlace.
    ConversationView->verticalScrollBar()->setValue(scrolled);
}

bool StatisticsWindow::ConversationsPending() const {
    // True while the latest requested serial has not arrived.
    return received_ < requested_;
}

void StatisticsWindow::UpdateTotals() {
    const TrafficStats* stats = form_.CaptureStatistics();
    // Without statistics, every row shows zeros and "0.0 %" shares.
    const TrafficTotals totals = stats != nullptr ? stats->Totals() : TrafficTotals{};
    // Every share is taken against these grand totals, so the All row shows 100.0 %.
    const std::uint64_t packets = totals.AllPackets();
    const std::uint64_t bytes = totals.AllBytes();
    std::vector<QStringList> rows;
    const char* protocols[] = {"TCP", "UDP", "ICMP"};
    for (int p = 0; p < CountedProtocolCount; ++p)
        rows.push_back(TotalsRow(QString::fromLatin1(protocols[p]), totals.PacketsOfProtocol(p),
                                 packets, totals.BytesOfProtocol(p), bytes));
    const char* directions[] = {"In", "Out", "Through"};
    for (int d = 0; d < DirectionClassCount; ++d)
        rows.push_back(TotalsRow(QString::fromLatin1(directions[d]), totals.PacketsOfDirection(d),
                                 packets, totals.BytesOfDirection(d), bytes));
    // The IPv4 and IPv6 rows appear only when the capture has both versions.
    const bool bothVersions = form_.CaptureIpVersions() == IpVersions::V4AndV6;
    if (bothVersions) {
        const char* versions[] = {"IPv4", "IPv6"};
        for (int v = 0; v < IpVersionCount; ++v)
            rows.push_back(TotalsRow(QString::fromLatin1(versions[v]), totals.VersionPackets[v],
                                     packets, totals.VersionBytes[v], bytes));
    }
    rows.push_back(TotalsRow(QStringLiteral("All"), packets, packets, bytes, bytes));
    const int rowCount = static_cast<int>(rows.size());
    Totals->SetRows(std::move(rows));
    // Resized only when rows are added or removed, as when the IP version rows come or go.
    if (rowCount != totalsRows_) {
        totalsRows_ = rowCount;
        SizeTotals();
    }

    const SourceCounts counts = form_.CaptureSourceCounts();
    QString dropped = QStringLiteral("Dropped by the kernel: %1").arg(Count(counts.Dropped));
    // A live worker that found the capture memory not yet ready dropped these itself.
    if (const std::uint64_t unprepared = form_.PacketsInMemory().UnpreparedDrops())
        dropped += QStringLiteral("; memory not ready: %1").arg(Count(unprepared));
    DroppedLabel->setText(dropped);  // not outside text
    CutLabel->setText(
        QStringLiteral("Cut to 65,535 bytes: %1").arg(Count(counts.Cut)));  // not outside text
    if (bothVersions) {
        // Both versions (the totals have a row for each): what a file of the program's own
        // forms, which hold IPv4 only, did not get.
        QString text = QStringLiteral("Skipped as not IP: %1").arg(Count(counts.Skipped));
        if (counts.Ipv6NotWritten > 0)
            text += QStringLiteral("; ") +
                    QString::fromStdString(Ipv6NotWrittenLine(counts.Ipv6NotWritten));
        SkippedLabel->setText(text);  // not outside text
    } else {
        SkippedLabel->setText(QStringLiteral("Skipped as not IPv4: %1")
                                  .arg(Count(counts.Skipped)));  // not outside text
    }
    // The statistics' Lost count, or 0 when there are no statistics.
    LostLabel->setText(QStringLiteral("Missing from the conversations: %1")  // not outside text
                           .arg(Count(stats != nullptr ? stats->Lost() : 0)));
}

void StatisticsWindow::ConversationDoubleClick(const QModelIndex& index) {
    // The row of other conversations stands for many ends, none of which can be put in the panel.
    if (!index.isValid() || Conversations->IsOther(index.row()))
        return;
    form_.ShowConversation(Conversations->RowAt(index.row()));
}

void StatisticsWindow::ConversationMenu(const QPoint& pos) {
    const QModelIndex index = ConversationView->indexAt(pos);
    // No menu on empty space or on the Other row.
    if (!index.isValid() || Conversations->IsOther(index.row()))
        return;
    const Conversation& row = Conversations->RowAt(index.row());
    // Only TCP and UDP conversations have a stream to follow; other protocols get no menu.
    if (row.Protocol != ProtocolTcp && row.Protocol != ProtocolUdp)
        return;
    menuRow_ = row;
    const QString entry = row.Protocol == ProtocolTcp ? QStringLiteral("Follow TCP Stream")
                                                      : QStringLiteral("Follow UDP Stream");
    FollowStreamAction->setText(entry);  // not outside text
    // popup returns at once; the action fires later through its triggered signal.
    ConversationContextMenu->popup(ConversationView->viewport()->mapToGlobal(pos));
}

void StatisticsWindow::ExportCsv() {
    const QWidget* shown = Tables->currentWidget();
    // The dialog title and the CSV layout both follow the tab that is shown.
    const QString title = shown == ProgramView ? QStringLiteral("Export programs")
                          : shown == HostView  ? QStringLiteral("Export hosts")
                                               : QStringLiteral("Export conversations");
    const QString path =
        RunSaveDialog({this, title, QStringLiteral("CSV file|*.csv"), QStringLiteral("csv")});
    // Nothing is written when the dialog gives no path.
    if (path.isEmpty())
        return;
    // The rows as the table shows them, in its order, with plain numbers a spreadsheet reads.
    const std::string text = shown == ProgramView ? ProgramsCsv(Programs->Shown())
                             : shown == HostView  ? HostsCsv(Hosts->Shown())
                                                  : ConversationsCsv(Conversations->Shown(),
                                                                     Conversations->columnCount());
    // QSaveFile writes to a temporary file and replaces the target only on commit, so any failure
    // leaves an existing file as it was. A short write also counts as a failure.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit())
        ShowMessage(this, WriteFailedText, MessageIcon::Error);
}

void StatisticsWindow::ExportPng() {
    const QString path = RunSaveDialog({this, QStringLiteral("Export chart"),
                                        QStringLiteral("PNG image|*.png"), QStringLiteral("png")});
    if (path.isEmpty())
        return;
    // The grab holds ChartArea only: the two charts side by side.
    if (!ChartArea->grab().save(path, "PNG"))
        ShowMessage(this, WriteFailedText, MessageIcon::Error);
}

}  // namespace quillon
