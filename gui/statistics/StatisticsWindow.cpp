#include "gui/statistics/StatisticsWindow.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/capture/CaptureSession.h"
#include "core/stats/SourceCounts.h"
#include "core/stats/TrafficStats.h"
#include "gui/mainwindow/TForm1.h"
#include "gui/mainwindow/TextTableModel.h"
#include "gui/statistics/ConversationModel.h"
#include "gui/statistics/ConversationToViewOptions.h"
#include "gui/statistics/RateChart.h"
#include "gui/widgets/Dialogs.h"

namespace quillon {

namespace {

template <typename W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QString Share(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0)
        return QStringLiteral("0.0 %");
    return QStringLiteral("%1 %").arg(
        100.0 * static_cast<double>(part) / static_cast<double>(whole), 0, 'f', 1);
}

QStringList TotalsRow(const QString& caption, std::uint64_t packets, std::uint64_t allPackets,
                      std::uint64_t bytes, std::uint64_t allBytes) {
    return {caption, QString::number(packets), Share(packets, allPackets), QString::number(bytes),
            Share(bytes, allBytes)};
}

const QString WriteFailedText = QStringLiteral("The file could not be written.");

}  // namespace

StatisticsWindow::StatisticsWindow(TForm1& form, QWidget* parent)
    : QWidget(parent, Qt::Window), form_(form) {
    setObjectName(QStringLiteral("StatisticsWindow"));
    setWindowTitle(QStringLiteral("Statistics"));
    auto* layout = new QVBoxLayout(this);

    // The two charts (what the PNG holds) and the totals beside them.
    auto* top = new QWidget(this);
    auto* charts = new QHBoxLayout(top);
    charts->setContentsMargins(0, 0, 0, 0);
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
    ListedOnly = Named(new QCheckBox(QStringLiteral("Listed packets only"), this), "ListedOnly");
    SplitPorts = Named(new QCheckBox(QStringLiteral("Split by ports"), this), "SplitPorts");
    SplitPorts->setChecked(true);
    ExportCsvButton =
        Named(new QPushButton(QStringLiteral("Export CSV..."), this), "ExportCsvButton");
    ExportPngButton =
        Named(new QPushButton(QStringLiteral("Export Chart..."), this), "ExportPngButton");
    controls->addWidget(ListedOnly);
    controls->addWidget(SplitPorts);
    controls->addStretch(1);
    controls->addWidget(ExportCsvButton);
    controls->addWidget(ExportPngButton);

    ConversationView = Named(new QTableView(this), "ConversationView");
    Conversations = new ConversationModel(this);
    ConversationView->setModel(Conversations);
    ConversationView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ConversationView->setSelectionMode(QAbstractItemView::SingleSelection);
    ConversationView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ConversationView->verticalHeader()->hide();
    ConversationView->horizontalHeader()->setSortIndicator(
        static_cast<int>(ConversationColumn::First), Qt::AscendingOrder);
    ConversationView->setSortingEnabled(true);
    SizeConversationColumns();

    auto* totalsPanel = Named(new QWidget(this), "TotalsPanel");
    auto* totalsLayout = new QVBoxLayout(totalsPanel);
    totalsLayout->setContentsMargins(0, 0, 0, 0);
    TotalsView = Named(new QTableView(totalsPanel), "TotalsView");
    Totals =
        new TextTableModel({QString(), QStringLiteral("Packets"), QStringLiteral("Packet share"),
                            QStringLiteral("Bytes"), QStringLiteral("Byte share")},
                           this);
    TotalsView->setModel(Totals);
    TotalsView->verticalHeader()->hide();
    TotalsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TotalsView->setSelectionMode(QAbstractItemView::NoSelection);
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
    SizeTotals();

    layout->addWidget(top, 2);
    layout->addLayout(controls);
    layout->addWidget(ConversationView, 3);

    UpdateTimer = Named(new QTimer(this), "UpdateTimer");
    UpdateTimer->setInterval(1000);
    connect(UpdateTimer, &QTimer::timeout, this, &StatisticsWindow::UpdateStatistics);
    connect(ListedOnly, &QCheckBox::toggled, this, &StatisticsWindow::UpdateStatistics);
    connect(SplitPorts, &QCheckBox::toggled, this, &StatisticsWindow::UpdateStatistics);
    connect(ConversationView, &QTableView::doubleClicked, this,
            &StatisticsWindow::ConversationDoubleClick);
    connect(ExportCsvButton, &QPushButton::clicked, this, &StatisticsWindow::ExportCsv);
    connect(ExportPngButton, &QPushButton::clicked, this, &StatisticsWindow::ExportPng);
    resize(1400, 820);
    UpdateStatistics();
}

void StatisticsWindow::SizeConversationColumns() {
    // Wide enough for the largest value a column holds, so no cell is cut.
    const QFontMetrics metrics = ConversationView->fontMetrics();
    const char* widest[] = {"255.255.255.255",
                            "65535",
                            "255.255.255.255",
                            "65535",
                            "ICMP",
                            "9999999999",
                            "999999999999",
                            "9999999999",
                            "999999999999",
                            "2026-12-31 23:59:59.999",
                            "2026-12-31 23:59:59.999",
                            "999999.999"};
    QHeaderView* header = ConversationView->horizontalHeader();
    for (int column = 0; column < ConversationColumnCount; ++column) {
        const QString caption =
            QString::fromLatin1(ConversationColumnCaption(static_cast<ConversationColumn>(column)));
        // Room for the caption and the sort arrow.
        const int width = std::max(metrics.horizontalAdvance(QString::fromLatin1(widest[column])),
                                   metrics.horizontalAdvance(caption) + 16);
        header->resizeSection(column, width + 12);
    }
}

void StatisticsWindow::SizeTotals() {
    const QFontMetrics metrics = TotalsView->fontMetrics();
    const char* widest[] = {"Through", "9999999999", "Packet share", "999999999999", "Byte share"};
    int total = 2 * TotalsView->frameWidth();
    for (int column = 0; column < 5; ++column) {
        const int width = metrics.horizontalAdvance(QString::fromLatin1(widest[column])) + 16;
        TotalsView->horizontalHeader()->resizeSection(column, width);
        total += width;
    }
    TotalsView->setFixedWidth(total);
    const int rows = 7;
    TotalsView->setMinimumHeight(TotalsView->horizontalHeader()->sizeHint().height() +
                                 rows * TotalsView->verticalHeader()->defaultSectionSize() +
                                 2 * TotalsView->frameWidth());
}

StatisticsWindow* StatisticsWindow::ShowFor(TForm1& form) {
    auto* window = form.findChild<StatisticsWindow*>(QString(), Qt::FindDirectChildrenOnly);
    if (window == nullptr)
        window = new StatisticsWindow(form, &form);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void StatisticsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    UpdateStatistics();
    UpdateTimer->start();
}

void StatisticsWindow::hideEvent(QHideEvent* event) {
    UpdateTimer->stop();
    QWidget::hideEvent(event);
}

void StatisticsWindow::UpdateStatistics() {
    UpdateChart();
    UpdateConversations();
    UpdateTotals();
}

void StatisticsWindow::UpdateChart() {
    const TrafficStats* stats = form_.Session.Statistics();
    std::vector<RateSample> samples;
    if (stats != nullptr)
        samples = stats->History();
    int first = 1;
    if (stats != nullptr && stats->Running() && samples.size() > LiveSeconds) {
        first = static_cast<int>(samples.size()) - LiveSeconds + 1;
        samples.erase(samples.begin(), samples.end() - LiveSeconds);
    }
    PacketChart->SetSamples(samples, first);
    ByteChart->SetSamples(samples, first);
}

void StatisticsWindow::UpdateConversations() {
    const TrafficStats* stats = form_.Session.Statistics();
    const bool memory = form_.CaptureMode == CaptureMode::Memory;
    ListedOnly->setEnabled(memory);
    // The selected conversation stays selected across the update.
    const QModelIndex current = ConversationView->currentIndex();
    const bool hadCurrent = current.isValid();
    Conversation selected;
    if (hadCurrent)
        selected = Conversations->Row(current.row());

    std::vector<Conversation> rows;
    if (memory && ListedOnly->isChecked()) {
        rows = listed_.Update(form_.Store, form_.ViewSettings, SplitPorts->isChecked(),
                              stats != nullptr ? stats->Generation() : 0);
    } else if (stats != nullptr) {
        rows = stats->Conversations(SplitPorts->isChecked());
    }
    Conversations->SetRows(std::move(rows));
    if (hadCurrent) {
        const int row = Conversations->RowOf(selected);
        if (row >= 0)
            ConversationView->selectRow(row);
    }
}

void StatisticsWindow::UpdateTotals() {
    const TrafficStats* stats = form_.Session.Statistics();
    const TrafficTotals totals = stats != nullptr ? stats->Totals() : TrafficTotals{};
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
    rows.push_back(TotalsRow(QStringLiteral("All"), packets, packets, bytes, bytes));
    Totals->SetRows(std::move(rows));

    const SourceCounts counts = ReadSourceCounts(form_.Session);
    DroppedLabel->setText(QStringLiteral("Dropped by the kernel: %1").arg(counts.Dropped));
    CutLabel->setText(QStringLiteral("Cut to 65,535 bytes: %1").arg(counts.Cut));
    SkippedLabel->setText(QStringLiteral("Skipped as not IPv4: %1").arg(counts.Skipped));
    LostLabel->setText(QStringLiteral("Missing from the conversations: %1")
                           .arg(stats != nullptr ? stats->Lost() : 0));
}

void StatisticsWindow::ConversationDoubleClick(const QModelIndex& index) {
    if (!index.isValid())
        return;
    PutConversationIntoViewOptions(form_, Conversations->Row(index.row()));
}

void StatisticsWindow::ExportCsv() {
    const QString path = RunSaveDialog({this, QStringLiteral("Export conversations"),
                                        QStringLiteral("CSV file|*.csv"), QStringLiteral("csv")});
    if (path.isEmpty())
        return;
    std::string text;
    for (int column = 0; column < ConversationColumnCount; ++column) {
        text += column == 0 ? "" : ",";
        text += CsvField(ConversationColumnCaption(static_cast<ConversationColumn>(column)));
    }
    text += "\r\n";
    // The rows as the table shows them, in its order.
    for (int row = 0; row < Conversations->rowCount(); ++row) {
        for (int column = 0; column < ConversationColumnCount; ++column) {
            text += column == 0 ? "" : ",";
            text += CsvField(ConversationCellText(static_cast<ConversationColumn>(column),
                                                  Conversations->Row(row)));
        }
        text += "\r\n";
    }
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
    if (!ChartArea->grab().save(path, "PNG"))
        ShowMessage(this, WriteFailedText, MessageIcon::Error);
}

}  // namespace quillon
