// Options > "Flow export...": the choice is kept in quillon.ini, and from the next capture the
// flows are sent as IPFIX to the collector; the capture-size panel's tooltip says how many
// records were sent, wait and were lost.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>

#include "gui/dialogs/FlowExportDialog.h"
#include "tests/core/capture/PcapFixtures.h"
#include "tests/core/flows/FlowDatagrams.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

using namespace flowtest;

// Each test gets its own settings directory, loaded into the window, and a UDP socket on loopback
// that acts as the collector.
class FlowExportWindow : public testing::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
        Form->LoadQuillonSettings(dir_.path());
        collector_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The address is zeroed, so its port is 0 and the system picks a free port. getsockname
        // then reads that port back into port_, which the test hands to the dialog as the
        // collector's port.
        ASSERT_EQ(bind(collector_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t size = sizeof address;
        getsockname(collector_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    void TearDown() override {
        // The handler is reset so later tests do not get this test's dialog answer, and the socket
        // is closed before the base fixture tears down.
        SetFlowExportDialogHandler({});
        close(collector_);
        MainWindowTest::TearDown();
    }
    // The IPFIX messages that reach the collector within `ms`.
    std::vector<Bytes> Received(int ms) {
        std::vector<Bytes> messages;
        pollfd ready{collector_, POLLIN, 0};
        // The first poll waits the full `ms` for a message. After each message the wait drops to
        // 300 ms, so the loop ends once 300 ms pass with nothing new.
        while (poll(&ready, 1, ms) > 0) {
            // 65536 bytes hold any UDP payload, and the buffer is cut back to the length actually
            // received.
            Bytes message(65536);
            const ssize_t n = recv(collector_, message.data(), message.size(), 0);
            if (n <= 0)
                break;
            message.resize(static_cast<std::size_t>(n));
            messages.push_back(message);
            ms = 300;
        }
        return messages;
    }

    QTemporaryDir dir_;
    int collector_ = -1;
    std::uint16_t port_ = 0;
};

TEST_F(FlowExportWindow, TheChoiceIsKeptAndTheNextCaptureSendsItsFlows) {
    FlowExportSettings chosen;
    chosen.Enabled = true;
    chosen.Host = "127.0.0.1";
    chosen.Port = port_;
    chosen.ObservationDomain = 77;
    std::optional<FlowExportSettings> offered;
    // The handler takes the dialog's place. It records the settings the dialog would open with and
    // returns `chosen`, as if the user had accepted them.
    SetFlowExportDialogHandler([&](const FlowExportSettings& current) {
        offered = current;
        return std::optional<FlowExportSettings>(chosen);
    });
    testing::Control<QAction>(*Form, "FlowExport1")->trigger();
    ASSERT_TRUE(offered);
    // The settings offered must equal a default-constructed FlowExportSettings.
    EXPECT_EQ(*offered, FlowExportSettings{});  // off by default

    const std::string file = dir_.filePath("flows.pcap").toStdString();
    // DLT_RAW means each record starts with its IP header. The two UDP packets are a query and its
    // reply, with addresses and ports swapped, which gives the flow to export.
    testing::WritePcap(file, DLT_RAW,
                       {{Ipv4("198.18.0.1", "198.18.0.2", 17, Transport(17, 40000, 53, 0, 20)),
                         1'700'000'000'000'000},
                        {Ipv4("198.18.0.2", "198.18.0.1", 17, Transport(17, 53, 40000, 0, 40)),
                         1'700'000'000'000'100}});
    // Opening the file counts as the next capture after the choice, so its flows are exported.
    Form->OpenCaptureFile(QString::fromStdString(file));
    ASSERT_TRUE(testing::WaitFor([this] { return !Form->Capturing(); }, 30000));
    const std::vector<Bytes> messages = Received(5000);
    ASSERT_FALSE(messages.empty());
    for (const Bytes& message : messages) {
        ASSERT_GE(message.size(), 16u);
        // By the IPFIX message header, bytes 0 and 1 hold the big-endian version, which is 10, and
        // bytes 12 to 15 hold the observation domain. 77 fits in the last of those bytes.
        EXPECT_EQ(message[0] << 8 | message[1], 10);  // IPFIX
        EXPECT_EQ(message[15], 77);                   // the observation domain
    }
    auto* panel = Form->findChild<QLabel*>(QStringLiteral("StatusPanel3"));
    ASSERT_NE(panel, nullptr);
    // The tooltip must name the collector's host and port; the full tooltip is printed if it does
    // not.
    EXPECT_TRUE(panel->toolTip().contains(
        QStringLiteral("Flow export to 127.0.0.1 port %1 (UDP):").arg(port_)))
        << panel->toolTip().toStdString();

    Form->SaveQuillonSettings(dir_.path());
    // A fresh window that loads the saved directory must come back with exactly the chosen export
    // settings.
    auto again = std::make_unique<TForm1>();
    again->LoadQuillonSettings(dir_.path());
    EXPECT_EQ(again->CurrentSettings().FlowExport, chosen);
}

}  // namespace
}  // namespace quillon
