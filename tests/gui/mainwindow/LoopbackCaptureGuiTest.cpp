// A real capture to memory on the loopback interface, listed and shown by the window. Skips
// without the right to capture.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QTableView>
#include <QTimer>

#include "tests/gui/mainwindow/MainWindowFixture.h"

namespace quillon {
namespace {

// Sends `count` UDP datagrams carrying `payload` from loopback to 127.0.0.1:`port`.
void SendUdp(std::uint16_t port, const std::string& payload, int count) {
    // ASSERT_GE in a void function returns from SendUdp when no socket could be made, so nothing
    // is sent.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i)
        sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
}

using LoopbackCapture = testing::MainWindowTest;
using testing::WaitFor;

TEST_F(LoopbackCapture, DatagramsOnLoopbackAreListedAndShown) {
    // Loopback capture to memory, started as the user starts it with Capture Start.
    ChooseAdapter("lo");
    testing::Control<QAction>(*Form, "ToMemory1")->trigger();
    testing::Control<QPushButton>(*Form, "Button1")->click();
    // Rights are checked only after Capture Start, since the failure shows up as the window's own
    // message.
    if (MissingCaptureRights())
        GTEST_SKIP() << "no right to capture (needs CAP_NET_RAW)";
    ASSERT_TRUE(Form->Capturing()) << MessageTexts().join("|").toStdString();

    // An unusual destination port picks out the test's own datagrams among other loopback traffic;
    // column 8 is the destination port.
    const std::uint16_t port = 47123;
    const std::string payload = "quillon loopback test";
    const auto* model = testing::Control<QTableView>(*Form, "ListView2")->model();
    auto listedToPort = [&] {
        int rows = 0;
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->data(model->index(row, 8)).toString() == QString::number(port))
                ++rows;
        return rows;
    };
    SendUdp(port, payload, 5);
    // All five must be listed within 5 seconds while the capture runs; then Capture Stop, with 100
    // ms for the stop to settle.
    EXPECT_TRUE(WaitFor([&] { return listedToPort() == 5; }, 5000));
    testing::Control<QPushButton>(*Form, "Button2")->click();
    QTest::qWait(100);

    int row = 0;
    while (model->data(model->index(row, 8)).toString() != QString::number(port))
        ++row;
    EXPECT_EQ(model->data(model->index(row, 4)).toString(), "UDP");
    EXPECT_EQ(model->data(model->index(row, 5)).toString(), "127.0.0.1");
    EXPECT_EQ(model->data(model->index(row, 6)).toString(), "127.0.0.1");
    // 20-byte IPv4 header plus 8-byte UDP header plus the payload: 28 + 21 = 49.
    EXPECT_EQ(model->data(model->index(row, 9)).toString(), QString::number(28 + payload.size()));
    EXPECT_EQ(Form->StatusPanelText(1),
              QStringLiteral("Total packet count %1").arg(State().Store.PacketCount()));
    EXPECT_EQ(Form->StatusPanelText(2),
              QStringLiteral("View packet count %1").arg(model->rowCount()));

    testing::Control<QCheckBox>(*Form, "CheckBox4")->setChecked(true);
    testing::Control<QTableView>(*Form, "ListView2")->selectRow(row);
    Form->ListView2Click();
    const auto* dump = testing::Control<QTableView>(*Form, "ListView1")->model();
    ASSERT_EQ(dump->rowCount(), 2);
    // The two dump rows' column 17 texts, put together, must give back the payload.
    EXPECT_EQ(dump->data(dump->index(0, 17)).toString() + dump->data(dump->index(1, 17)).toString(),
              QString::fromStdString(payload));
}

}  // namespace
}  // namespace quillon
