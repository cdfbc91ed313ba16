#pragma once
// "Follow Stream": one TCP or UDP stream put back together, both ends in one view, each in its
// own colour. The stream is rebuilt on a thread of its own from the packets the window is given,
// so a large capture never stops the window; a newer request cancels an older one.

#include <QList>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "core/streams/FollowStream.h"
#include "core/streams/StreamText.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTextEdit;

namespace quillon {

class FollowStreamWindow : public QWidget {
    Q_OBJECT

  public:
    // Gives a reader over the packets to follow the stream in. Called on the window's thread;
    // the reader it gives is then called on the rebuilding thread only.
    using PacketReaders = std::function<DatagramReader()>;

    FollowStreamWindow(PacketReaders packets, StreamLimits limits, QWidget* parent = nullptr);
    ~FollowStreamWindow() override;

    // Rebuilds and shows stream `number` of `kind`.
    void ShowStream(StreamKind kind, std::int64_t number);
    // Rebuilds and shows the stream packet `packet` belongs to.
    void ShowStreamOfPacket(std::uint64_t packet);
    // Rebuilds and shows the first stream of `kind` between ends `a` and `b` (ports 0 at both
    // for any ports).
    void ShowStreamOfEnds(StreamKind kind, const StreamEnd& a, const StreamEnd& b);

    // Stops a rebuild under way (the packets it reads are about to go); what is shown stays.
    void StopRebuilding();

    const FollowedStream& Stream() const { return *stream_; }
    bool Loading() const { return loading_; }

  signals:
    // A stream was rebuilt and is shown: its kind (0 TCP, 1 UDP), number and packets.
    void StreamShown(int kind, qint64 number, const QList<quint64>& packets);
    void Closed();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // Finds, on the rebuilding thread, the stream to show among the datagrams it is given;
    // false when there is none.
    using StreamFinder = std::function<bool(const DatagramReader&, StreamKind&, std::int64_t&)>;

    // Starts the rebuilding thread: stream `number` of `kind`, or, with `find` set, the stream it
    // finds (`notFound` shown when it finds none).
    void Start(StreamKind kind, std::int64_t number, StreamFinder find = nullptr,
               const QString& notFound = QString());
    void Loaded(std::shared_ptr<FollowedStream> stream, std::uint64_t request);
    void NotAStream(const QString& text);
    void Render();
    void UpdateDirections();
    void FindNext();
    void SaveAs();
    StreamShowAs ShowAs() const;
    StreamSides Sides() const;

    PacketReaders packets_;
    StreamLimits limits_;
    std::shared_ptr<FollowedStream> stream_;
    std::thread rebuilding_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::uint64_t request_ = 0;
    bool loading_ = false;
    StreamKind kind_ = StreamKind::Tcp;
    std::int64_t number_ = 0;

    QLabel* EndsLabel;
    QTextEdit* StreamView;
    QComboBox* ShowAsBox;
    QComboBox* DirectionBox;
    QLineEdit* FindEdit;
    QPushButton* FindButton;
    QPushButton* SaveAsButton;
    QPushButton* PreviousButton;
    QPushButton* NextButton;
    QSpinBox* StreamNumberBox;
    QLabel* StatusLabel;
};

}  // namespace quillon
