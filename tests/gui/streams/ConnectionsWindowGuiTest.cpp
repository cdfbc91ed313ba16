// The "Connections" view alone: every connection with its health, sorted by any column, a
// connection followed from it, and its CSV.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "../../core/streams/StreamCases.h"
#include "gui/dialogs/StandardDialogs.h"
#include "gui/streams/ConnectionsModel.h"
#include "gui/streams/ConnectionsWindow.h"

namespace quillon {
namespace {

using namespace streamtests;

// All the made cases in one capture, one after the other.
std::shared_ptr<Capture> AllCases() {
    // Appends every case's frames into one capture. Each frame's stamp is shifted by its position
    // in the whole capture times one second, so the third frame overall gains 2,000,000 µs and no
    // case overlaps another in time.
    auto all = std::make_shared<Capture>();
    for (const NamedCapture& made : StreamCases()) {
        // Frames are taken by value, so the shifted stamps never change the cases' own frames.
        for (Frame frame : made.Frames.Frames) {
            frame.StampUs += static_cast<std::int64_t>(all->Frames.size()) * 1000000;
            all->Frames.push_back(std::move(frame));
        }
    }
    return all;
}

// Returns a factory. Each call makes a reader with its own cursor starting at 0, so every pass
// reads the whole capture again.
ConnectionsWindow::PacketReaders ReadersOf(std::shared_ptr<Capture> capture) {
    return [capture] {
        auto at = std::make_shared<std::size_t>(0);
        return DatagramReader(
            [capture, at](std::uint64_t& packet, ByteView& datagram, std::int64_t& timeUs) {
                if (*at == capture->Frames.size())
                    return false;
                const Frame& frame = capture->Frames[(*at)++];
                packet = *at;
                datagram = ByteView(frame.Bytes.data(), frame.Bytes.size());
                timeUs = frame.StampUs;
                return true;
            });
    };
}

class Connections : public testing::Test {
  protected:
    void SetUp() override {
        window_ = std::make_unique<ConnectionsWindow>(ReadersOf(AllCases()));
        // In warning mode the tester reports model inconsistencies as warnings instead of aborting
        // the test.
        tester_ = std::make_unique<QAbstractItemModelTester>(
            window_->Model(), QAbstractItemModelTester::FailureReportingMode::Warning);
        window_->show();
        // The refresh finishes asynchronously, so `SetUp` waits up to five seconds for loading to
        // end before any test reads the model.
        window_->Refresh();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->Loading(); }, 5000));
    }
    // Clears the save-dialog handler so a later test does not inherit this test's path.
    void TearDown() override { SetSaveDialogHandler({}); }
    QTableView* View() {
        return window_->findChild<QTableView*>(QStringLiteral("ConnectionsView"));
    }
    QString Cell(int row, ConnectionColumn column) {
        return window_->Model()->index(row, static_cast<int>(column)).data().toString();
    }
    std::unique_ptr<ConnectionsWindow> window_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(Connections, EveryConnectionIsListedAndAClickOnAHeaderPutsTheWorstFirst) {
    // The cases share their port pair: a SYN with a sequence number already seen on it (the
    // duplicated case's, the lost case's) continues that connection.
    ASSERT_EQ(window_->Model()->rowCount(), 10);
    EXPECT_TRUE(window_->findChild<QLabel*>(QStringLiteral("StatusLabel"))
                    ->text()
                    .startsWith(QStringLiteral("10 TCP connections, ")));
    // Sorted by retransmissions from the first end, most first.
    const int column = static_cast<int>(ConnectionColumn::RetransmissionsAtoB);
    // `sortByColumn` sorts through the view. The loop then checks that each row's count is no
    // greater than the one above it.
    View()->sortByColumn(column, Qt::DescendingOrder);
    for (int row = 1; row < 10; ++row) {
        EXPECT_GE(Cell(row - 1, ConnectionColumn::RetransmissionsAtoB).toInt(),
                  Cell(row, ConnectionColumn::RetransmissionsAtoB).toInt());
    }
    // The first row after the descending sort is the worst connection, and the test expects at
    // least three retransmissions there.
    EXPECT_GE(Cell(0, ConnectionColumn::RetransmissionsAtoB).toInt(), 3);
    View()->sortByColumn(static_cast<int>(ConnectionColumn::Ending), Qt::DescendingOrder);
    EXPECT_EQ(Cell(0, ConnectionColumn::Ending), QStringLiteral("reset"));
    // Unmeasured round trips sort first and show empty.
    View()->sortByColumn(static_cast<int>(ConnectionColumn::HandshakeRtt), Qt::AscendingOrder);
    // The comparisons start from row 1, so the unmeasured, empty first row is not compared.
    EXPECT_EQ(Cell(0, ConnectionColumn::HandshakeRtt), QString());
    for (int row = 2; row < 10; ++row) {
        EXPECT_LE(Cell(row - 1, ConnectionColumn::HandshakeRtt).toDouble(),
                  Cell(row, ConnectionColumn::HandshakeRtt).toDouble());
    }
}

TEST_F(Connections, ADoubleClickAsksToFollowThatConnection) {
    QSignalSpy follow(window_.get(), &ConnectionsWindow::FollowRequested);
    View()->sortByColumn(static_cast<int>(ConnectionColumn::Stream), Qt::DescendingOrder);
    // Emits the view's signal directly instead of simulating two clicks. After the descending sort
    // on "Stream", row 0 is expected to be stream 9, the last of the ten.
    emit View()->doubleClicked(window_->Model()->index(0, 1));
    ASSERT_EQ(follow.count(), 1);
    EXPECT_EQ(follow.at(0).at(0).toLongLong(), 9);
}

TEST_F(Connections, SaveCsvWritesEveryColumnOfEveryConnection) {
    // The process id in the name keeps concurrent runs from writing the same file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("quillon-conn-" + std::to_string(getpid()) + ".csv"))
                                 .string();
    // The handler answers the save dialog with the path instead of showing it.
    SetSaveDialogHandler([&](const SaveDialogRequest&) { return QString::fromStdString(path); });
    QTest::mouseClick(window_->findChild<QPushButton*>(QStringLiteral("SaveCsvButton")),
                      Qt::LeftButton);
    std::ifstream file(path, std::ios::binary);
    std::string header;
    std::getline(file, header);
    // `rfind` from position 0 succeeds only at 0, so this checks that the header starts with those
    // columns.
    EXPECT_EQ(header.rfind("Stream,Address A,Port A,Address B,Port B,Packets,", 0), 0u) << header;
    int lines = 0;
    // Counts the lines after the header, one per connection.
    for (std::string line; std::getline(file, line);)
        ++lines;
    EXPECT_EQ(lines, 10);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace quillon
