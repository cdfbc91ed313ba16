#pragma once
// "Connections": every TCP connection of the packets with its health, in a table that sorts by
// any column, so the worst connections are one click away. The analysis runs on a thread of its
// own; a newer request cancels an older one.

#include <QWidget>
#include <atomic>
#include <memory>
#include <thread>

#include "core/streams/StreamAnalysis.h"

class QLabel;
class QPushButton;
class QTableView;

namespace quillon {

class ConnectionsModel;

class ConnectionsWindow : public QWidget {
    Q_OBJECT

  public:
    using PacketReaders = std::function<DatagramReader()>;

    explicit ConnectionsWindow(PacketReaders packets, QWidget* parent = nullptr);
    ~ConnectionsWindow() override;

    // Analyses the packets again and shows what it finds.
    void Refresh();
    bool Loading() const { return loading_; }
    // Stops an analysis under way (the packets it reads are about to go).
    void StopAnalysing();
    ConnectionsModel* Model() const { return model_; }

  signals:
    // "Follow TCP Stream" on a connection.
    void FollowRequested(qint64 stream);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void Loaded(std::shared_ptr<StreamAnalysis> analysis, std::uint64_t request);
    void SaveCsv();

    PacketReaders packets_;
    ConnectionsModel* model_;
    std::thread analysing_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::uint64_t request_ = 0;
    bool loading_ = false;

    QTableView* ConnectionsView;
    QLabel* StatusLabel;
    QPushButton* RefreshButton;
    QPushButton* SaveCsvButton;
};

}  // namespace quillon
