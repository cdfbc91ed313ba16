/*
 * Builds the connections window: a single-selection table over ConnectionsModel, a status label,
 * and Refresh and Save CSV buttons. Refresh runs AnalyseStreams on a std::thread with a fresh
 * cancel flag and a new request number, then posts the result to the GUI thread with a queued
 * invokeMethod. Loaded drops any result whose number is no longer request_, joins the thread and
 * gives the connections to the model. StopAnalysing must run before each new thread is assigned
 * and before destruction, because assigning to or destroying a joinable std::thread calls
 * std::terminate.
 */
#include "gui/streams/ConnectionsWindow.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "core/streams/StreamText.h"
#include "gui/dialogs/StandardDialogs.h"
#include "gui/streams/ConnectionsModel.h"
#include "gui/widgets/OutsideText.h"

namespace quillon {

ConnectionsWindow::ConnectionsWindow(PacketReaders packets, QWidget* parent)
    : QWidget(parent, Qt::Window),
      packets_(std::move(packets)),
      model_(new ConnectionsModel(this)) {
    setObjectName(QStringLiteral("ConnectionsWindow"));
    setWindowTitle(QStringLiteral("Connections"));
    ConnectionsView = new QTableView(this);
    ConnectionsView->setObjectName(QStringLiteral("ConnectionsView"));
    ConnectionsView->setModel(model_);
    ConnectionsView->setSortingEnabled(true);
    // Through setSortingEnabled and sortByColumn the model's sort runs on the still empty model,
    // so later SetConnections calls sort by column 0 ascending until the user picks another.
    ConnectionsView->sortByColumn(0, Qt::AscendingOrder);
    ConnectionsView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ConnectionsView->setSelectionMode(QAbstractItemView::SingleSelection);
    ConnectionsView->verticalHeader()->hide();
    ConnectionsView->setContextMenuPolicy(Qt::CustomContextMenu);
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    RefreshButton = new QPushButton(QStringLiteral("Refresh"), this);
    RefreshButton->setObjectName(QStringLiteral("RefreshButton"));
    SaveCsvButton = new QPushButton(QStringLiteral("Save CSV..."), this);
    SaveCsvButton->setObjectName(QStringLiteral("SaveCsvButton"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(StatusLabel, 1);
    buttons->addWidget(RefreshButton);
    buttons->addWidget(SaveCsvButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ConnectionsView, 1);
    layout->addLayout(buttons);
    resize(1100, 500);

    connect(RefreshButton, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(SaveCsvButton, &QPushButton::clicked, this, [this] { SaveCsv(); });
    // The table has no proxy model, so the view's row is the model's row.
    auto follow = [this](const QModelIndex& index) {
        if (index.isValid())
            emit FollowRequested(model_->Connection(index.row()).Stream);
    };
    connect(ConnectionsView, &QTableView::doubleClicked, this, follow);
    connect(ConnectionsView, &QTableView::customContextMenuRequested, this,
            [this, follow](const QPoint& at) {
                const QModelIndex index = ConnectionsView->indexAt(at);
                if (!index.isValid())
                    return;
                // The menu lives on the stack; exec blocks until it closes and returns the chosen
                // action, or null if none was chosen.
                QMenu menu(this);
                QAction* action = menu.addAction(QStringLiteral("Follow TCP Stream"));
                if (menu.exec(ConnectionsView->viewport()->mapToGlobal(at)) == action)
                    follow(index);
            });
}

ConnectionsWindow::~ConnectionsWindow() {
    StopAnalysing();
}

void ConnectionsWindow::StopAnalysing() {
    // Sets the thread's cancel flag, then joins; the join waits for the thread to finish, however
    // long that takes.
    if (cancel_)
        cancel_->store(true);
    if (analysing_.joinable())
        analysing_.join();
    // Bumping request_ makes Loaded ignore a result the thread may already have queued: with
    // request 3 under way, stopping sets request_ to 4 and the queued Loaded(…, 3) is dropped.
    if (loading_) {
        loading_ = false;
        ++request_;
    }
}

void ConnectionsWindow::Refresh() {
    StopAnalysing();
    loading_ = true;
    const std::uint64_t request = ++request_;
    StatusLabel->setText(QStringLiteral("Analysing the connections..."));
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    // The reader is made on the GUI thread and moved into the worker, so the worker uses only its
    // own copy.
    DatagramReader reader = packets_();
    QPointer<ConnectionsWindow> self(this);
    // The thread takes the shared cancel flag and the request number by value, so a later Refresh
    // can replace cancel_ and request_ without touching this run.
    analysing_ = std::thread([self, reader = std::move(reader), cancel = cancel_, request] {
        auto analysis = std::make_shared<StreamAnalysis>(AnalyseStreams(reader, cancel.get()));
        // A cancelled run posts nothing; loading_ stays true until StopAnalysing clears it.
        if (analysis->Cancelled)
            return;
        // The window waits for this thread before it goes, so it is here to be called.
        QMetaObject::invokeMethod(
            self.data(),
            [self, analysis, request] {
                // QPointer goes null if the window was deleted before the queued call ran.
                if (self)
                    self->Loaded(analysis, request);
            },
            Qt::QueuedConnection);
    });
}

void ConnectionsWindow::Loaded(std::shared_ptr<StreamAnalysis> analysis, std::uint64_t request) {
    // Results from any request but the newest are dropped unread.
    if (request != request_)
        return;
    // The thread has already posted and is returning, so this join is short, and it leaves
    // analysing_ free for the next Refresh.
    if (analysing_.joinable())
        analysing_.join();
    loading_ = false;
    std::uint64_t retransmissions = 0, resets = 0;
    for (const TcpConnectionHealth& connection : analysis->Connections) {
        // Retransmissions holds one count per direction; the status shows their sum over all
        // connections.
        retransmissions += connection.Retransmissions[0] + connection.Retransmissions[1];
        resets += connection.Resets;
    }
    StatusLabel->setText(
        QStringLiteral("%1 TCP connections, %2 retransmissions, %3 resets")  // not outside text
            .arg(analysis->Connections.size())
            .arg(retransmissions)
            .arg(resets));
    // Moved only after the totals and the size for the status text have been read.
    model_->SetConnections(std::move(analysis->Connections));
}

void ConnectionsWindow::SaveCsv() {
    SaveDialogRequest request;
    request.Owner = this;
    request.Title = QStringLiteral("Save CSV...");
    request.Filter = QStringLiteral("CSV|*.csv");
    request.DefaultSuffix = QStringLiteral("csv");
    const QString path = RunSaveDialog(request);
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    std::string error;
    // The CSV follows the model's rows in their current sorted order.
    if (!WriteStreamFile(AbsoluteDialogPath(path).toStdString(),
                         ConnectionsCsv(model_->Connections()), error)) {
        ShowMessage(this,
                    ShownLiterally(path + QStringLiteral(": ") + QString::fromStdString(error)),
                    MessageIcon::Error);
    }
}

void ConnectionsWindow::closeEvent(QCloseEvent* event) {
    // Closing the window stops any analysis.
    StopAnalysing();
    loading_ = false;
    QWidget::closeEvent(event);
}

}  // namespace quillon
