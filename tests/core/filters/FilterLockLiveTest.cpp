// The capture's kernel filter with an expression, on a real loopback capture: what it lets
// through, and that once locked nothing in the process can replace it.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/sources/CaptureLayer.h"
#include "tests/core/capture/LiveNet.h"

namespace quillon {
namespace {

using namespace live;

struct Sizes : FrameSink {
    std::vector<std::size_t> Taken;
    void TakeFrame(ByteView datagram, std::size_t, std::int64_t) override {
        // Only this test's address: other programs may use loopback meanwhile.
        if (datagram.U8(12) == 127 && datagram.U8(15) == 78)
            Taken.push_back(datagram.size());
    }
};

TEST(CaptureFilterLock, TheExpressionRunsInTheKernelAndALockedFilterCannotBeReplaced) {
    if (!CanCapture())
        GTEST_SKIP() << NoRightsMessage;
    CaptureLayer layer;
    ASSERT_TRUE(layer.Create() && layer.BindInterface("lo") && layer.SwitchToReceiveAll())
        << layer.LastError();
    ASSERT_TRUE(layer.ApplyFilterExpression("udp dst port 47313", true)) << layer.LastError();
    // Neither a looser expression nor the base filter alone is taken any more.
    for (const char* looser : {"", "udp"}) {
        EXPECT_FALSE(layer.ApplyFilterExpression(looser, false)) << looser;
        EXPECT_EQ(layer.LastErrorCode(), EPERM) << layer.LastError();
    }
    EXPECT_FALSE(layer.ApplyFilterExpression("udp and", false));
    EXPECT_EQ(layer.LastErrorCode(), 0);
    EXPECT_NE(layer.LastError().find("syntax error"), std::string::npos) << layer.LastError();

    const Fd sender = BoundSocket(SOCK_DGRAM, 0, "127.0.0.78", 0);
    const Fd sink = UdpSink("127.0.0.78", 47313);
    const Fd other = UdpSink("127.0.0.78", 47314);
    for (int i = 0; i < 5; ++i) {
        SendUdp(sender, "127.0.0.78", 47314, Bytes(100, 'x'));
        SendUdp(sender, "127.0.0.78", 47313, Bytes(200, 'y'));
    }
    Sizes sizes;
    ASSERT_TRUE(WaitFor([&] {
        layer.Drain(sizes, -1);
        return sizes.Taken.size() >= 5;
    })) << sizes.Taken.size();
    EXPECT_EQ(sizes.Taken, std::vector<std::size_t>(5, 228));
}

}  // namespace
}  // namespace quillon
