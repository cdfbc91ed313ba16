// Follow Stream and Connections from the main window, over a capture file's packets: the list
// shows the followed stream while its window is open, and what it showed before once it closes.
#include <unistd.h>

#include <QTableView>
#include <filesystem>

#include "gui/streams/ConnectionsModel.h"
#include "gui/streams/ConnectionsWindow.h"
#include "gui/streams/FollowStreamWindow.h"
#include "tests/core/streams/StreamCases.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

using namespace streamtests;

// The fixture writes a capture to a temporary file, opens it in the window, and removes the file
// in TearDown.
class FollowFromWindow : public testing::MainWindowTest {
  protected:
    // Two TCP connections and a UDP exchange, read as a capture file.
    void OpenCapture() {
        Capture capture;
        Connection web(capture, Client, Server);
        web.Open();
        web.Send(0, "GET / HTTP/1.1\r\n\r\n");
        web.Send(1, "HTTP/1.1 204 No Content\r\n\r\n");
        web.Close();
        capture.Udp(End{5, 5353}, End{6, 53}, Bytes("query"));
        Connection other(capture, End{3, 41000}, End{4, 443});
        other.Open();
        other.Send(0, "hello");
        // The process id in the file name keeps test processes running side by side from sharing
        // one file.
        path_ = std::filesystem::temp_directory_path() /
                ("quillon-follow-window-" + std::to_string(getpid()) + ".pcap");
        ASSERT_TRUE(capture.Write(path_.string()));
        Form->OpenCaptureFiles({QString::fromStdString(path_.string())});
        ASSERT_TRUE(testing::WaitFor([this] { return !Form->Capturing(); }, 20000));
        // The test waits both for reading to end and for all 13 rows, since the list may still be
        // filling after Capturing turns false.
        ASSERT_TRUE(testing::WaitFor(
            [this] { return testing::PacketListOf(*Form)->rowCount() == 13; }, 20000));
    }
    void TearDown() override {
        std::filesystem::remove(path_);
        testing::MainWindowTest::TearDown();
    }
    std::filesystem::path path_;
};

TEST_F(FollowFromWindow, TheListShowsTheFollowedStreamUntilItsWindowCloses) {
    OpenCapture();
    // Packet 12 is the second connection's last handshake packet.
    Form->FollowStreamOfPacket(12);
    FollowStreamWindow* follow = Form->FollowWindow();
    ASSERT_NE(follow, nullptr);
    ASSERT_TRUE(testing::WaitFor([follow] { return !follow->Loading(); }, 10000));
    // The expected number is 1 for the second TCP connection, and its first chunk is the "hello"
    // it sent.
    EXPECT_EQ(follow->Stream().Number, 1);
    EXPECT_EQ(follow->Stream().Chunks.at(0).Bytes, "hello");
    // Following sets a display expression naming port 443, so the list narrows to that
    // connection's 4 packets.
    ASSERT_TRUE(testing::WaitFor([this] { return !Form->DisplayFilterRunning(); }, 10000));
    EXPECT_NE(Form->DisplayExpressionText().find("port 443"), std::string::npos)
        << Form->DisplayExpressionText();
    EXPECT_EQ(testing::PacketListOf(*Form)->rowCount(), 4);
    // When the Follow window closes, the earlier empty expression comes back and so do all 13
    // rows.
    follow->close();
    ASSERT_TRUE(testing::WaitFor([this] { return !Form->DisplayFilterRunning(); }, 10000));
    EXPECT_EQ(Form->DisplayExpressionText(), "");
    EXPECT_EQ(testing::PacketListOf(*Form)->rowCount(), 13);
}

TEST_F(FollowFromWindow, ConnectionsListsEveryTcpConnectionAndFollowsOne) {
    OpenCapture();
    Form->ShowConnections();
    ConnectionsWindow* connections = Form->ConnectionsView();
    ASSERT_NE(connections, nullptr);
    ASSERT_TRUE(testing::WaitFor([connections] { return !connections->Loading(); }, 10000));
    // Only the two TCP connections are listed; the UDP exchange is not one of them.
    ASSERT_EQ(connections->Model()->rowCount(), 2);
    // Row 0 is the web connection, which Close ended. The other connection never closes.
    EXPECT_EQ(connections->Model()->Connection(0).Ending, TcpEnding::Closed);
    // The window's signal is emitted directly in place of a user's request, and the main window
    // must open Follow on row 0's stream, whose first chunk is the GET request.
    emit connections->FollowRequested(0);
    ASSERT_NE(Form->FollowWindow(), nullptr);
    ASSERT_TRUE(testing::WaitFor([this] { return !Form->FollowWindow()->Loading(); }, 10000));
    EXPECT_EQ(Form->FollowWindow()->Stream().Chunks.at(0).Bytes, "GET / HTTP/1.1\r\n\r\n");
}

}  // namespace
}  // namespace quillon
