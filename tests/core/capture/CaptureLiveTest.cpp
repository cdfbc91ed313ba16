// Capture end to end: real ICMP, TCP and UDP on loopback and between network namespaces,
// recorded by the session and its worker, checked byte for byte against tcpdump.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "core/adapters/AdapterTable.h"
#include "core/capture/CaptureSession.h"
#include "core/files/AsciiDump.h"
#include "core/stats/TrafficStats.h"
#include "core/store/PacketStore.h"
#include "core/util/DateTime.h"
#include "tests/core/capture/LiveNet.h"
#include "tests/core/capture/LiveSession.h"
#include "tests/support/TempFolder.h"

namespace quillon {
namespace {

using namespace live;
using std::chrono::milliseconds;

// Callers pass &d[12] and &d[16], the source and destination fields of an IPv4 header.
std::string Dotted(const std::uint8_t* octets) {
    return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
           std::to_string(octets[2]) + "." + std::to_string(octets[3]);
}

// The low nibble of byte 0 counts 32-bit words: 0x45 gives 5*4 = 20 bytes.
std::size_t HeaderLength(const Bytes& d) {
    return static_cast<std::size_t>(d[0] & 0x0F) * 4;
}

// A big-endian 16-bit value. At the IP header length it is the UDP or TCP source port, and 2 bytes
// later the destination port.
std::uint16_t PortAt(const Bytes& d, std::size_t at) {
    return static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]);
}

// Where the data section begins, worked out here from the protocol headers.
std::size_t DataStart(const Bytes& d) {
    const std::size_t ip = HeaderLength(d);
    // Byte 9 is the protocol. ICMP counts only type, code and checksum as header, so echo id and
    // sequence fall in the data. TCP reads its data-offset nibble, so a 20-byte IP header with
    // offset 8 gives 20+32 = 52. Other protocols return 0, meaning the whole datagram.
    switch (d[9]) {
        case 1:
            return ip + 4;
        case 17:
            return ip + 8;
        case 6:
            return ip + static_cast<std::size_t>(d[ip + 12] >> 4) * 4;
        default:
            return 0;
    }
}

// Keeps, in order, the datagrams whose source or destination address equals `address`.
std::vector<Bytes> Involving(const std::vector<Bytes>& datagrams, const std::string& address) {
    std::vector<Bytes> kept;
    for (const Bytes& d : datagrams) {
        if (Dotted(&d[12]) == address || Dotted(&d[16]) == address) {
            kept.push_back(d);
        }
    }
    return kept;
}

// Records exactly `expected`, in order: bytes, fields, direction against `host`, back-to-back
// offsets and the counters.
void ExpectStoreHolds(const PacketStore& store, const std::vector<Bytes>& expected,
                      const std::string& host) {
    // A fatal check first, so the loop never asks for a record number the store lacks. Records are
    // numbered from 1.
    ASSERT_EQ(store.PacketCount(), static_cast<std::int32_t>(expected.size()));
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i + 1));
        const Bytes& d = expected[i];
        const std::int32_t number = static_cast<std::int32_t>(i + 1);
        const TPacketRecord& record = store.Record(number);
        EXPECT_EQ(store.ReadPacketBytes(number), d);
        EXPECT_EQ(record.Protocol, d[9]);
        EXPECT_EQ(record.Length, static_cast<std::int32_t>(d.size()));
        EXPECT_EQ(record.Offset, offset);
        EXPECT_EQ(record.SourceIp.str(), Dotted(&d[12]));
        EXPECT_EQ(record.DestIp.str(), Dotted(&d[16]));
        // 1 when the host sent it (Out), 0 when the host received it (In), 2 when neither address
        // is the host's.
        const int direction = Dotted(&d[12]) == host ? 1 : Dotted(&d[16]) == host ? 0 : 2;
        EXPECT_EQ(record.Direction, direction);
        if (d[9] == 1) {
            // ICMP has no ports, so both are -1.
            EXPECT_EQ(record.SourcePort, -1);
            EXPECT_EQ(record.DestPort, -1);
        } else {
            EXPECT_EQ(record.SourcePort, PortAt(d, HeaderLength(d)));
            EXPECT_EQ(record.DestPort, PortAt(d, HeaderLength(d) + 2));
        }
        EXPECT_EQ(record.EtherType, 0x0800);
        // A zero or unset stamp would not exceed UnixEpochDays and fails here.
        EXPECT_GT(record.Time, UnixEpochDays);
        offset += static_cast<std::int64_t>(d.size());
    }
    // Offsets are back to back, so the final offset is the sum of all lengths, which is the
    // capture size.
    EXPECT_EQ(store.CaptureSize(), offset);
}

// The distinct protocol bytes, to show the traffic really held ICMP, TCP and UDP.
std::set<std::uint8_t> Protocols(const std::vector<Bytes>& datagrams) {
    std::set<std::uint8_t> protocols;
    for (const Bytes& d : datagrams) {
        protocols.insert(d[9]);
    }
    return protocols;
}

// The whole file read in binary; a missing file gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A session on a fresh store, opened and stopped the way the window does it.
class LiveCapture : public testing::Test {
  protected:
    // Without capture rights every test of the fixture is skipped. The session is built over
    // store_, which outlives it because it is declared earlier and destroyed later.
    void SetUp() override {
        if (!CanCapture()) {
            GTEST_SKIP() << NoRightsMessage;
        }
        session_ = std::make_unique<CaptureSession>(store_);
    }
    // The session goes first, so its worker has stopped before the test clock is cleared.
    void TearDown() override {
        session_.reset();
        SetDateTimeClockForTesting({});
    }

    // Capture Start after the output file (see StartCapture).
    testing::AssertionResult Start(const CaptureOptions& options, const std::string& hostAddress,
                                   const Ipv4Octets& bindAddress, const std::string& device = "",
                                   const std::string& adapter = "") {
        return StartCapture(*session_, options, hostAddress, bindAddress, device, adapter);
    }
    void Stop() { StopCapture(*session_, store_); }

    // Waits until `count` packets are recorded, then a little longer for any extra one.
    bool WaitForPackets(std::int32_t count) {
        // The 50 ms after the count is reached lets any surplus packet arrive, so the exact-count
        // checks that follow can see it. The result tells whether the count was reached before
        // WaitFor gave up.
        const bool reached = WaitFor([&] { return store_.PacketCount() >= count; });
        std::this_thread::sleep_for(milliseconds(50));
        return reached;
    }

    // Declaration order matters: store_ before session_ for lifetime, and temp_ before dir_, which
    // is initialised from temp_.Path().
    PacketStore store_;
    std::unique_ptr<CaptureSession> session_;
    quillon::test::TempFolder temp_{"live"};
    std::string dir_ = temp_.Path();
};

// Loopback addresses of their own for each test, so other traffic on lo stays apart.
struct LoopPair {
    std::string Client;
    std::string Server;
    std::uint16_t Port;
};

LoopPair NextLoopPair() {
    static int serial = 0;
    ++serial;
    const std::string net =
        "127." + std::to_string(100 + getpid() % 100) + "." + std::to_string(serial) + ".";
    return {net + "2", net + "3", static_cast<std::uint16_t>(20000 + serial * 10)};
}

const Ipv4Octets LoopbackAddress = {127, 0, 0, 1};

// Two pings, three UDP datagrams (one with 1400 bytes of data) and a TCP conversation between
// the pair's client and server.
void MixedTraffic(const LoopPair& pair) {
    // The sink is bound before any send, so each UDP datagram has a receiver on the server
    // address.
    const Fd sink = UdpSink(pair.Server, pair.Port);
    const Fd udp = BoundSocket(SOCK_DGRAM, 0, pair.Client, 0);
    SendUdp(udp, pair.Server, pair.Port, Bytes(10, 'a'));
    const Fd icmp = BoundSocket(SOCK_RAW, IPPROTO_ICMP, pair.Client, 0);
    SendPing(icmp, pair.Server, 0x5151, 1, "ping one");
    SendUdp(udp, pair.Server, pair.Port, Bytes(1400, 'b'));
    // The listener is listening before TcpExchange connects to Port+1.
    const Fd listener = BoundSocket(SOCK_STREAM, 0, pair.Server, pair.Port + 1);
    listen(listener.get(), 4);
    TcpExchange(BoundSocket(SOCK_STREAM, 0, pair.Client, 0), listener, pair.Server, pair.Port + 1,
                "hello over tcp");
    SendPing(icmp, pair.Server, 0x5151, 2, "ping two");
    SendUdp(udp, pair.Server, pair.Port, Bytes{});
    std::this_thread::sleep_for(milliseconds(200));  // the closing segments
}

// The witness starts before the capture and filters on the server address, so its datagrams are
// the exact list the store must match. At least 10 are expected: two pings and their replies (4),
// three UDP datagrams (3) and the TCP handshake (3).
TEST_F(LiveCapture, LoopbackRecordsIcmpTcpAndUdpAsTcpdumpSeesThem) {
    const LoopPair pair = NextLoopPair();
    Tcpdump witness("lo", dir_ + "/lo.pcap", "host " + pair.Server);
    ASSERT_TRUE(witness.Ready());
    ASSERT_TRUE(Start(OnlyAddress(pair.Server), pair.Server, LoopbackAddress));
    EXPECT_EQ(session_->BoundInterface(), "lo");

    MixedTraffic(pair);
    const std::vector<Bytes> expected = witness.Datagrams();
    ASSERT_GE(expected.size(), 10u);
    EXPECT_EQ(Protocols(expected), (std::set<std::uint8_t>{1, 6, 17}));
    ASSERT_TRUE(WaitForPackets(static_cast<std::int32_t>(expected.size())));
    Stop();

    ExpectStoreHolds(store_, expected, pair.Server);
    std::set<std::int32_t> directions;
    for (std::int32_t k = 1; k <= store_.PacketCount(); ++k) {
        directions.insert(store_.Record(k).Direction);
    }
    EXPECT_EQ(directions, (std::set<std::int32_t>{0, 1}));  // In and Out against the server
    // Received counts what reached the worker, which may include other lo traffic, so it is only
    // bounded from below.
    EXPECT_GE(session_->Received(), expected.size());
    EXPECT_EQ(session_->Dropped(), 0u);
}

TEST_F(LiveCapture, AddressZeroCapturesTheChosenInterfaceByNameAndSeesEachDatagramOnce) {
    // Without a name 0.0.0.0 binds nothing.
    ASSERT_TRUE(session_->CreateSocket());
    EXPECT_FALSE(session_->Bind({0, 0, 0, 0}));
    EXPECT_EQ(session_->BoundInterface(), "");

    const LoopPair pair = NextLoopPair();
    // The client is the host address here, so every datagram from it must be recorded as Out.
    ASSERT_TRUE(Start(OnlyAddress(pair.Server), pair.Client, {0, 0, 0, 0}, "", "lo"));
    EXPECT_EQ(session_->BoundInterface(), "lo");

    const Fd sink = UdpSink(pair.Server, pair.Port);
    const Fd udp = BoundSocket(SOCK_DGRAM, 0, pair.Client, 0);
    std::vector<Bytes> payloads;
    for (std::uint8_t i = 0; i < 5; ++i) {
        payloads.push_back(Bytes(20 + i, i));
        SendUdp(udp, pair.Server, pair.Port, payloads.back());
    }
    ASSERT_TRUE(WaitForPackets(5));
    Stop();

    ASSERT_EQ(store_.PacketCount(), 5);
    for (std::int32_t k = 1; k <= 5; ++k) {
        const Bytes bytes = store_.ReadPacketBytes(k);
        // 28 is the 20-byte IP header plus the 8-byte UDP header. Datagram i carries 20+i bytes of
        // value i, so each record shows which send it is. Exactly five records means no datagram
        // was recorded twice.
        ASSERT_EQ(bytes.size(), 28u + payloads[k - 1].size());
        EXPECT_EQ(Bytes(bytes.begin() + 28, bytes.end()), payloads[k - 1]);
        EXPECT_EQ(store_.Record(k).Direction, 1);  // from the host address: Out
        EXPECT_EQ(store_.Record(k).DestPort, pair.Port);
    }
}

// One output form: the test-name suffix, the capture mode and whether each write is flushed to
// disk.
struct FileCase {
    const char* Name;
    CaptureMode Mode;
    bool DiskFlush;
};

class LoopbackFileCapture : public LiveCapture, public testing::WithParamInterface<FileCase> {};

TEST_P(LoopbackFileCapture, FileHoldsExactlyTheExpectedBytes) {
    const FileCase& c = GetParam();
    const LoopPair pair = NextLoopPair();
    const std::string path = dir_ + "/capture.out";
    { std::ofstream(path) << "an older file that must go"; }
    ASSERT_EQ(session_->OpenOutputFile(path, c.Mode), CaptureSession::OpenResult::Opened);
    Tcpdump witness("lo", dir_ + "/lo.pcap", "host " + pair.Server);
    ASSERT_TRUE(witness.Ready());
    CaptureOptions options = OnlyAddress(pair.Server, c.Mode);
    options.DiskFlush = c.DiskFlush;
    ASSERT_TRUE(Start(options, pair.Server, LoopbackAddress));

    MixedTraffic(pair);
    std::vector<std::int64_t> stampsUs;
    // The witness also returns each packet's capture time in microseconds, needed to rebuild the
    // ASCII dump's time column.
    const std::vector<Bytes> expected = witness.Datagrams(&stampsUs);
    ASSERT_GE(expected.size(), 10u);
    ASSERT_TRUE(WaitForPackets(static_cast<std::int32_t>(expected.size())));
    Stop();
    EXPECT_FALSE(session_->OutputFileOpen());
    EXPECT_FALSE(session_->State().WriteFailed());

    std::string want;
    std::int64_t size = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Bytes& d = expected[i];
        size += static_cast<std::int64_t>(d.size());
        // BinaryFull expects whole datagrams back to back, and BinaryDataOnly only the bytes from
        // DataStart on. Ascii expects one block per packet, built with AppendAsciiDumpBlock from
        // the same fields.
        if (c.Mode == CaptureMode::BinaryFull) {
            want.append(d.begin(), d.end());
        } else if (c.Mode == CaptureMode::BinaryDataOnly) {
            // Packets with no data, such as bare TCP segments, add nothing in the data-only form.
            if (DataStart(d) < d.size()) {
                want.append(d.begin() + static_cast<std::ptrdiff_t>(DataStart(d)), d.end());
            }
        } else {
            const std::string number = std::to_string(i + 1);
            const std::string source = Dotted(&d[12]);
            const std::string dest = Dotted(&d[16]);
            DumpInputs in;
            in.Number = number;
            // The dump shows the packet's capture stamp, the one the witness saw.
            in.Time = LocalDateTime(
                std::chrono::system_clock::time_point(std::chrono::microseconds(stampsUs[i])));
            in.IpVersion = 4;
            in.Protocol = d[9];
            in.SourceIp = source;
            in.DestIp = dest;
            // ICMP blocks are built without ports.
            if (d[9] != 1) {
                in.SourcePort = PortAt(d, HeaderLength(d));
                in.DestPort = PortAt(d, HeaderLength(d) + 2);
            }
            in.Bytes = ByteView(d.data(), d.size());
            AppendAsciiDumpBlock(want, in);
        }
    }
    EXPECT_EQ(ReadFile(path), want);
    EXPECT_EQ(store_.PacketCount(), static_cast<std::int32_t>(expected.size()));
    // The size counts whole datagrams, also where only their data went to the file.
    EXPECT_EQ(store_.CaptureSize(), size);
}

// The lambda turns each case's Name into the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(
    Forms, LoopbackFileCapture,
    testing::Values(FileCase{"BinaryFullFlushed", CaptureMode::BinaryFull, true},
                    FileCase{"BinaryFullUnflushed", CaptureMode::BinaryFull, false},
                    FileCase{"BinaryDataOnly", CaptureMode::BinaryDataOnly, true},
                    FileCase{"AsciiFlushed", CaptureMode::Ascii, true},
                    FileCase{"AsciiUnflushed", CaptureMode::Ascii, false}),
    [](const testing::TestParamInfo<FileCase>& info) { return info.param.Name; });

// Protocol 253 datagrams reach the worker, so Received rises by at least 6 (5 plus the UDP
// datagram). Yet only the UDP datagram is stored: 36 bytes, that is 20 IP plus 8 UDP plus 8 data.
TEST_F(LiveCapture, ProtocolsOtherThanIcmpTcpAndUdpAreNeitherRecordedNorCounted) {
    const LoopPair pair = NextLoopPair();
    ASSERT_TRUE(Start(OnlyAddress(pair.Server), pair.Server, LoopbackAddress));

    // A receiving raw socket keeps the kernel from answering "protocol unreachable".
    const Fd receiver = BoundSocket(SOCK_RAW, 253, pair.Server, 0);
    const Fd sender = BoundSocket(SOCK_RAW, 253, pair.Client, 0);
    const sockaddr_in server = Endpoint(pair.Server, 0);
    const std::uint64_t receivedBefore = session_->Received();
    for (int i = 0; i < 5; ++i) {
        const char data[] = "experimental protocol";
        ASSERT_GT(sendto(sender.get(), data, sizeof data, 0,
                         reinterpret_cast<const sockaddr*>(&server), sizeof server),
                  0);
    }
    // A UDP datagram after them shows when the worker has got that far.
    const Fd sink = UdpSink(pair.Server, pair.Port);
    SendUdp(BoundSocket(SOCK_DGRAM, 0, pair.Client, 0), pair.Server, pair.Port, Bytes(8, 'm'));
    ASSERT_TRUE(WaitForPackets(1));
    Stop();

    EXPECT_EQ(store_.PacketCount(), 1);
    EXPECT_EQ(store_.Record(1).Protocol, 17);
    EXPECT_EQ(store_.CaptureSize(), 36);
    EXPECT_GE(session_->Received() - receivedBefore, 6u);  // they did arrive
}

TEST_F(LiveCapture, CaptureHoldAndStopRequestedDropEverything) {
    const LoopPair pair = NextLoopPair();
    ASSERT_TRUE(Start(OnlyAddress(pair.Server), pair.Server, LoopbackAddress));
    const Fd sink = UdpSink(pair.Server, pair.Port);
    const Fd udp = BoundSocket(SOCK_DGRAM, 0, pair.Client, 0);
    const Fd icmp = BoundSocket(SOCK_RAW, IPPROTO_ICMP, pair.Client, 0);
    // Waits until Received has grown by 6, proving the worker saw the traffic even when none of it
    // is stored.
    auto sendSome = [&] {
        const std::uint64_t before = session_->Received();
        for (int i = 0; i < 4; ++i) {
            SendUdp(udp, pair.Server, pair.Port, Bytes(16, 'h'));
        }
        SendPing(icmp, pair.Server, 7, 1, "held");
        // Four datagrams, a request and its reply have reached the worker.
        return WaitFor([&] { return session_->Received() - before >= 6; });
    };

    // Hold stops recording while the socket keeps receiving; the 30 ms sleep gives a late record
    // time to appear before the count is checked.
    session_->State().Hold();
    ASSERT_TRUE(sendSome());
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(store_.PacketCount(), 0);

    session_->State().Release();
    // With the store's StopRequested set, packets are dropped too, and neither the count nor the
    // size grows.
    store_.StopRequested = true;
    ASSERT_TRUE(sendSome());
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(store_.PacketCount(), 0);
    EXPECT_EQ(store_.CaptureSize(), 0);

    // The capture itself was live all along.
    store_.StopRequested = false;
    ASSERT_TRUE(sendSome());
    EXPECT_TRUE(WaitForPackets(6));
    Stop();
}

// The 1 MB limit is 1,048,576 bytes, and each datagram is 60,000 + 28 = 60,028 bytes. Seventeen
// make 1,020,476, still under the limit. The 18th brings 1,080,504 and is kept whole, then
// StopRequested is set and datagrams 19 to 25 are not recorded.
TEST_F(LiveCapture, OneMegabyteLimitStopsRecordingAfterTheCrossingDatagram) {
    const LoopPair pair = NextLoopPair();
    CaptureOptions options = OnlyAddress(pair.Server);
    options.CaptureMemoryMb = 1;
    ASSERT_TRUE(Start(options, pair.Server, LoopbackAddress));

    const Fd sink = UdpSink(pair.Server, pair.Port);
    // Both buffers are forced to 4 MiB, so 25 datagrams of about 60 KB are not lost at the sockets
    // before the worker reads them. The results of setsockopt are not checked.
    int big = 1 << 22;
    setsockopt(sink.get(), SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    const Fd udp = BoundSocket(SOCK_DGRAM, 0, pair.Client, 0);
    setsockopt(udp.get(), SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
    // Loopback carries 60,028-byte datagrams whole: the 18th ends past 1,048,576 bytes.
    for (std::uint8_t i = 0; i < 25; ++i) {
        SendUdp(udp, pair.Server, pair.Port, Bytes(60000, i));
    }
    ASSERT_TRUE(WaitFor([&] { return store_.StopRequested.load(); }));
    std::this_thread::sleep_for(milliseconds(100));
    Stop();

    EXPECT_EQ(store_.PacketCount(), 18);
    EXPECT_EQ(store_.CaptureSize(), 18 * 60028);
    EXPECT_EQ(store_.CaptureMemoryUsed(), 18 * 60028);
    const Bytes last = store_.ReadPacketBytes(18);
    ASSERT_EQ(last.size(), 60028u);
    // Each payload byte equals the send index, so the 18th datagram (index 17) has 17 at offset 28
    // and at its end.
    EXPECT_EQ(last[28], 17);  // the 18th datagram, whole
    EXPECT_EQ(last.back(), 17);
}

TEST_F(LiveCapture, StopAndQuickRestartRecordEachDatagramOnce) {
    const LoopPair pair = NextLoopPair();
    const Fd sink = UdpSink(pair.Server, pair.Port);
    const Fd udp = BoundSocket(SOCK_DGRAM, 0, pair.Client, 0);
    ASSERT_TRUE(Start(OnlyAddress(pair.Server), pair.Server, LoopbackAddress));
    SendUdp(udp, pair.Server, pair.Port, Bytes(4, 0xEE));
    ASSERT_TRUE(WaitForPackets(1));

    // Each round mimics the window's stop, then starts again at once. The new start must begin
    // with an empty store, and only the new worker may record.
    for (int round = 0; round < 3; ++round) {
        // The window's stop, then a new start at once: the old worker must be gone.
        session_->State().Hold();
        store_.StopRequested = true;
        session_->TerminateWorker();
        ASSERT_TRUE(Start(OnlyAddress(pair.Server), pair.Server, LoopbackAddress));
        ASSERT_EQ(store_.PacketCount(), 0);

        for (std::uint8_t seq = 0; seq < 40; ++seq) {
            SendUdp(udp, pair.Server, pair.Port, Bytes{static_cast<std::uint8_t>(round), seq});
        }
        ASSERT_TRUE(WaitForPackets(40));
        std::this_thread::sleep_for(milliseconds(50));
        ASSERT_EQ(store_.PacketCount(), 40);
        std::map<std::uint8_t, int> seen;
        for (std::int32_t k = 1; k <= 40; ++k) {
            const Bytes bytes = store_.ReadPacketBytes(k);
            // 30 bytes: 28 of headers plus a round byte and a sequence byte. Forty distinct
            // sequences from this round show no record is missing, doubled or left from an earlier
            // round.
            ASSERT_EQ(bytes.size(), 30u);
            EXPECT_EQ(bytes[28], round);
            ++seen[bytes[29]];
        }
        EXPECT_EQ(seen.size(), 40u);
    }
    Stop();
}

TEST_F(LiveCapture, StepsFailInOrderWithAReason) {
    // Nothing carries this address.
    EXPECT_TRUE(session_->CreateSocket());
    EXPECT_FALSE(session_->Bind({198, 18, 255, 254}));
    EXPECT_NE(session_->LastLayerError().find("198.18.255.254"), std::string::npos);
    EXPECT_FALSE(session_->SwitchToReceiveAll());
    session_->StartWorker(CaptureOptions{}, {});
    EXPECT_FALSE(session_->WorkerRunning());

    EXPECT_TRUE(session_->CreateSocket());
    EXPECT_FALSE(session_->BindInterface("no-such-if0"));
}

// Capabilities of the calling thread, through the raw system call.
bool DropCaptureRights() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    for (const int cap : {CAP_NET_RAW, CAP_NET_ADMIN}) {
        data[0].effective &= ~(1u << cap);
        data[0].permitted &= ~(1u << cap);
    }
    return syscall(SYS_capset, &header, data) == 0;
}

TEST_F(LiveCapture, CreateSocketFailsWithoutTheRightToCapture) {
    // Rights are dropped only in a forked child, so the test process keeps them. The exit code
    // carries the result: 3 when the rights could not be dropped, 0 for the expected failures, 1
    // otherwise. _exit ends the child without running the copied process's exit handlers.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!DropCaptureRights()) {
            _exit(3);
        }
        PacketStore store;
        CaptureSession session(store);
        const bool created = session.CreateSocket();
        // CreateSocket must fail with a reason, and the later steps must fail as well on the
        // socket that was never opened.
        const bool failedWithReason = !created && !session.LastLayerError().empty() &&
                                      !session.Bind(LoopbackAddress) &&
                                      !session.SwitchToReceiveAll();
        _exit(failedWithReason ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "could not drop CAP_NET_RAW";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A capture into a small tmpfs that fills up.
class FullDiskCapture : public LiveCapture, public testing::WithParamInterface<bool> {
  protected:
    // A 64 KiB tmpfs is mounted inside the test folder. When the mount fails, mount_ is cleared so
    // TearDown does not try to unmount.
    void SetUp() override {
        LiveCapture::SetUp();
        if (IsSkipped()) {
            return;
        }
        mount_ = dir_ + "/full";
        ASSERT_EQ(mkdir(mount_.c_str(), 0700), 0);
        if (mount("quillon-full", mount_.c_str(), "tmpfs", 0, "size=64k") != 0) {
            mount_.clear();
            GTEST_SKIP() << "cannot mount a tmpfs (needs CAP_SYS_ADMIN): " << std::strerror(errno);
        }
    }
    // The session is reset first so the output file is closed; MNT_DETACH unmounts even if
    // something still holds the mount.
    void TearDown() override {
        if (!mount_.empty()) {
            session_.reset();
            umount2(mount_.c_str(), MNT_DETACH);
        }
        LiveCapture::TearDown();
    }
    std::string mount_;
};

// Each datagram takes 1,000 + 28 = 1,028 bytes, and 120 of them make 123,360 bytes against 65,536.
// At most 63 whole datagrams fit (65,536 / 1,028 is about 63.7), hence under 64. Above 30 leaves
// room for the file system's own use of the space.
TEST_P(FullDiskCapture, WriteErrorWithEnospcAndEveryPacketCountedIsInTheFile) {
    const bool diskFlush = GetParam();
    const LoopPair pair = NextLoopPair();
    const std::string path = mount_ + "/capture.pd";
    ASSERT_EQ(session_->OpenOutputFile(path, CaptureMode::BinaryFull),
              CaptureSession::OpenResult::Opened);
    CaptureOptions options = OnlyAddress(pair.Server, CaptureMode::BinaryFull);
    options.DiskFlush = diskFlush;
    session_->EnableStatistics(true);
    ASSERT_TRUE(Start(options, pair.Server, LoopbackAddress));

    const Fd sink = UdpSink(pair.Server, pair.Port);
    const Fd udp = BoundSocket(SOCK_DGRAM, 0, pair.Client, 0);
    for (int i = 0; i < 120; ++i) {  // 120 x 1,028 bytes into 64 KiB
        Bytes payload(1000, static_cast<std::uint8_t>(i));
        SendUdp(udp, pair.Server, pair.Port, payload);
        // Short pauses every 10 sends split the traffic into several worker batches, so the
        // failure can fall within a later batch.
        if (i % 10 == 0) {
            std::this_thread::sleep_for(milliseconds(2));  // several batches
        }
    }
    ASSERT_TRUE(WaitFor([&] { return session_->State().WriteFailed(); }));
    std::this_thread::sleep_for(milliseconds(50));
    // The count is taken before Stop, so the equality after it shows nothing was counted once the
    // write failed.
    const std::int32_t counted = store_.PacketCount();
    Stop();

    EXPECT_EQ(session_->State().LastWriteError(), ENOSPC);
    EXPECT_TRUE(session_->State().WriteFailed());
    EXPECT_GT(counted, 30);
    EXPECT_LT(counted, 64);
    EXPECT_EQ(store_.PacketCount(), counted);  // nothing counted after the failure
    // The statistics count what the file took, not what the disk refused.
    EXPECT_EQ(session_->Statistics()->Totals().AllPackets(), static_cast<std::uint64_t>(counted));
    const std::string file = ReadFile(path);
    // The file holds only whole datagrams. Each starts with 0x45, and its payload bytes equal its
    // index k, so offsets 28 and 1027 show the order and that none is missing.
    ASSERT_EQ(file.size(), static_cast<std::size_t>(counted) * 1028);
    EXPECT_EQ(store_.CaptureSize(), static_cast<std::int64_t>(file.size()));
    for (std::int32_t k = 0; k < counted; ++k) {
        const std::size_t at = static_cast<std::size_t>(k) * 1028;
        EXPECT_EQ(static_cast<std::uint8_t>(file[at]), 0x45);
        EXPECT_EQ(static_cast<std::uint8_t>(file[at + 28]), k);  // in order, none missing
        EXPECT_EQ(static_cast<std::uint8_t>(file[at + 1027]), k);
    }
}

// Runs the full-disk test with and without DiskFlush, named Flushed and NoDiskFlush.
INSTANTIATE_TEST_SUITE_P(DiskFlush, FullDiskCapture, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Flushed" : "NoDiskFlush";
                         });

// Names and addresses of this process's own test interfaces.
struct TestNet {
    // The pid-based tag keeps names unique per process: "qe" plus at most five digits plus one
    // letter stays within the kernel's 15-character name limit. Subnet, from 20 to 219, sets the
    // third octet of both address ranges.
    std::string Tag = std::to_string(getpid() % 100000);
    int Subnet = 20 + getpid() % 200;
    std::string Namespace = "qeng-" + Tag;
    std::string RootEnd = "qe" + Tag + "r";
    std::string NsEnd = "qe" + Tag + "a";
    std::string Quiet = "qe" + Tag + "q";
    std::string QuietPeer = "qe" + Tag + "p";
    std::string RootIp = "198.18." + std::to_string(Subnet) + ".1";
    std::string NsIp = "198.18." + std::to_string(Subnet) + ".2";
    std::string RootVlanIp = "198.19." + std::to_string(Subnet) + ".1";
    std::string NsVlanIp = "198.19." + std::to_string(Subnet) + ".2";
    std::string QuietIp = "198.19." + std::to_string(Subnet) + ".200";
    // The middle value 10 + Subnet % 80 is always two digits, as MacBytes reads each byte from two
    // hex characters.
    std::string RootMac = "02:00:00:00:" + std::to_string(10 + Subnet % 80) + ":01";
    std::string NsMac = "02:00:00:00:" + std::to_string(10 + Subnet % 80) + ":02";
};

// An interface that nothing is ever sent to: the worker waits for traffic that never comes.
class QuietInterfaceCapture : public LiveCapture {
  protected:
    // A link left over from an earlier run is removed first. IPv6 is disabled on both ends so the
    // kernel sends no IPv6 traffic of its own, and the peer is never brought up. If any step
    // fails, the link is deleted and the test skipped.
    void SetUp() override {
        LiveCapture::SetUp();
        if (IsSkipped()) {
            return;
        }
        Shell("ip link del " + net_.Quiet);
        const std::vector<std::string> steps = {
            "ip link add " + net_.Quiet + " type veth peer name " + net_.QuietPeer,
            "sysctl -w net.ipv6.conf." + net_.Quiet + ".disable_ipv6=1",
            "sysctl -w net.ipv6.conf." + net_.QuietPeer + ".disable_ipv6=1",
            "ip addr add " + net_.QuietIp + "/32 dev " + net_.Quiet,
            "ip link set " + net_.Quiet + " up",
        };
        for (const std::string& step : steps) {
            if (!Shell(step)) {
                Shell("ip link del " + net_.Quiet);
                GTEST_SKIP() << "cannot create a veth pair (needs CAP_NET_ADMIN): " << step;
            }
        }
        // Set only after every step succeeded, so TearDown deletes only a link this fixture made.
        created_ = true;
    }
    void TearDown() override {
        session_.reset();
        if (created_) {
            Shell("ip link del " + net_.Quiet);
        }
        LiveCapture::TearDown();
    }
    TestNet net_;
    bool created_ = false;
};

// A first round lets one-time setup settle before descriptors and threads are counted. Then each
// Start must add exactly one thread. Stop must return within 200 ms while the worker is still
// waiting, and leave the thread and descriptor counts as they were.
TEST_F(QuietInterfaceCapture, StopLeavesNoThreadOrDescriptorBehindThoughNoDatagramCame) {
    const Ipv4Octets address = ParseAddressOctets(net_.QuietIp);
    // One round first, so what the libraries set up once is not counted.
    ASSERT_TRUE(Start(CaptureOptions{}, net_.QuietIp, address));
    Stop();
    const int fds = OpenFdCount();
    const int threads = ThreadCount();

    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(Start(CaptureOptions{}, net_.QuietIp, address));
        EXPECT_EQ(session_->BoundInterface(), net_.Quiet);
        EXPECT_EQ(ThreadCount(), threads + 1);
        std::this_thread::sleep_for(milliseconds(30));  // the worker now waits for traffic
        const auto before = std::chrono::steady_clock::now();
        Stop();
        const auto took = std::chrono::steady_clock::now() - before;
        EXPECT_LT(took, milliseconds(200));
        EXPECT_FALSE(session_->WorkerRunning());
        EXPECT_EQ(ThreadCount(), threads);
        EXPECT_EQ(OpenFdCount(), fds);
    }
}

// The interface is deleted between Bind and SwitchToReceiveAll, and created_ is cleared so
// TearDown does not delete it again. The descriptor count returning to its value before
// CreateSocket shows the failed switch closed the socket.
TEST_F(QuietInterfaceCapture, AFailedSwitchLeavesNoHandleOpen) {
    const int fds = OpenFdCount();
    ASSERT_TRUE(session_->CreateSocket());
    ASSERT_TRUE(session_->Bind(ParseAddressOctets(net_.QuietIp)));
    Shell("ip link del " + net_.Quiet);  // the interface goes away before activation
    created_ = false;
    EXPECT_FALSE(session_->SwitchToReceiveAll());
    EXPECT_FALSE(session_->LastLayerError().empty());
    EXPECT_EQ(OpenFdCount(), fds);
}

// A veth pair between the root namespace and one of the test's own, with a VLAN on top.
class VethCapture : public LiveCapture {
  protected:
    // CreateVethPair returns an empty string on success, else the step that failed.
    void SetUp() override {
        LiveCapture::SetUp();
        if (IsSkipped()) {
            return;
        }
        const std::string failed = CreateVethPair(Pair());
        if (!failed.empty()) {
            GTEST_SKIP() << NoVethMessage << failed;
        }
        created_ = true;
    }
    void TearDown() override {
        session_.reset();
        if (created_) {
            RemoveVethPair(Pair());
        }
        LiveCapture::TearDown();
    }
    VethPair Pair() const {
        return {net_.Namespace, net_.RootEnd, net_.NsEnd, net_.RootIp,
                net_.NsIp,      net_.RootMac, net_.NsMac};
    }
    TestNet net_;
    bool created_ = false;
};

// Reads two hex characters every three positions: "02:00:00:00:45:01" gives 02 00 00 00 45 01.
Bytes MacBytes(const std::string& text) {
    Bytes mac;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        mac.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return mac;
}

// A UDP datagram from `source` to `dest` with `payload`, header checksum filled in.
Bytes UdpDatagram(const std::string& source, const std::string& dest, const Bytes& payload) {
    // A 20-byte IPv4 header, then an 8-byte UDP header with fixed ports and a zero checksum. For a
    // 55-byte payload, total is 83 and the UDP length 63, both stored big-endian.
    const std::size_t total = 28 + payload.size();
    Bytes d = {0x45,
               0,
               static_cast<std::uint8_t>(total >> 8),
               static_cast<std::uint8_t>(total),
               0,
               0,
               0x40,
               0,
               64,
               17,
               0,
               0};
    for (const std::string* address : {&source, &dest}) {
        const Ipv4Octets octets = ParseAddressOctets(*address);
        d.insert(d.end(), octets.begin(), octets.end());
    }
    // The checksum is taken only once both addresses are in, since it covers all 20 header bytes
    // while its own field is still zero.
    const std::uint16_t checksum = InternetChecksum(d);
    d[10] = static_cast<std::uint8_t>(checksum >> 8);
    d[11] = static_cast<std::uint8_t>(checksum);
    const std::size_t udpLength = 8 + payload.size();
    d.insert(d.end(), {0x0F, 0xA0, 0x75, 0x30, static_cast<std::uint8_t>(udpLength >> 8),
                       static_cast<std::uint8_t>(udpLength), 0, 0});
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

// An Ethernet frame with the given VLAN tags (TPID, ID) in front of `datagram`.
Bytes TaggedFrame(const Bytes& to, const Bytes& from,
                  const std::vector<std::pair<std::uint16_t, std::uint16_t>>& tags,
                  const Bytes& datagram) {
    // Destination MAC, source MAC, each tag as TPID then ID in the given order, outermost first,
    // then EtherType 0x0800 and the datagram.
    Bytes frame = to;
    frame.insert(frame.end(), from.begin(), from.end());
    for (const auto& [tpid, id] : tags) {
        frame.insert(frame.end(),
                     {static_cast<std::uint8_t>(tpid >> 8), static_cast<std::uint8_t>(tpid),
                      static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)});
    }
    frame.insert(frame.end(), {0x08, 0x00});
    frame.insert(frame.end(), datagram.begin(), datagram.end());
    return frame;
}

// The witness watches the root end without a filter, and the capture is bound by the root address.
// Sockets made inside InNamespace belong to that namespace but are used from here.
TEST_F(VethCapture, RecordsTrafficBetweenNamespacesWithDirectionsAndVlanTags) {
    Tcpdump witness(net_.RootEnd, dir_ + "/veth.pcap", "");
    ASSERT_TRUE(witness.Ready());
    // Bound by the address, as the window does; every direction against the root end's address.
    ASSERT_TRUE(Start(CaptureOptions{}, net_.RootIp, ParseAddressOctets(net_.RootIp)));
    EXPECT_EQ(session_->BoundInterface(), net_.RootEnd);

    const std::uint16_t port = 30000;
    Fd nsSink, nsUdp, nsListener, nsIcmp, nsFrames;
    unsigned nsIndex = 0;
    InNamespace(net_.Namespace, [&] {
        nsSink = UdpSink(net_.NsIp, port);
        nsUdp = BoundSocket(SOCK_DGRAM, 0, net_.NsIp, 0);
        nsListener = BoundSocket(SOCK_STREAM, 0, net_.NsIp, port + 1);
        nsIcmp = BoundSocket(SOCK_RAW, IPPROTO_ICMP, net_.NsIp, 0);
        // A raw AF_PACKET socket in the namespace sends whole Ethernet frames out of NsEnd, whose
        // index is looked up inside the namespace.
        nsFrames = Fd(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
        nsIndex = if_nametoindex(net_.NsEnd.c_str());
    });
    ASSERT_TRUE(nsFrames);
    ASSERT_NE(nsIndex, 0u);
    listen(nsListener.get(), 4);
    const Fd rootSink = UdpSink(net_.RootIp, port);
    const Fd rootUdp = BoundSocket(SOCK_DGRAM, 0, net_.RootIp, 0);
    const Fd rootIcmp = BoundSocket(SOCK_RAW, IPPROTO_ICMP, net_.RootIp, 0);

    SendUdp(nsUdp, net_.RootIp, port, Bytes(33, 'i'));    // In
    SendUdp(rootUdp, net_.NsIp, port, Bytes(44, 'o'));    // Out
    SendPing(rootIcmp, net_.NsIp, 0x1234, 1, "to ns");    // Out, its reply In
    SendPing(nsIcmp, net_.RootIp, 0x4321, 1, "to root");  // In, its reply Out
    TcpExchange(BoundSocket(SOCK_STREAM, 0, net_.RootIp, 0), nsListener, net_.NsIp, port + 1,
                "across namespaces");
    // VLAN-tagged frames, one tag and two (802.1ad outside 802.1Q), neither address the host's.
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_ifindex = static_cast<int>(nsIndex);
    link.sll_halen = 6;
    const Bytes rootMac = MacBytes(net_.RootMac), nsMac = MacBytes(net_.NsMac);
    std::copy(rootMac.begin(), rootMac.end(), link.sll_addr);
    const Bytes tagged = UdpDatagram(net_.NsVlanIp, net_.RootVlanIp, Bytes(55, 'v'));
    const Bytes doubleTagged = UdpDatagram(net_.NsVlanIp, net_.RootVlanIp, Bytes(66, 'w'));
    for (const Bytes& frame :
         {TaggedFrame(rootMac, nsMac, {{0x8100, 5}}, tagged),
          TaggedFrame(rootMac, nsMac, {{0x88A8, 7}, {0x8100, 5}}, doubleTagged)}) {
        ASSERT_EQ(sendto(nsFrames.get(), frame.data(), frame.size(), 0,
                         reinterpret_cast<const sockaddr*>(&link), sizeof link),
                  static_cast<ssize_t>(frame.size()))
            << std::strerror(errno);
    }
    std::this_thread::sleep_for(milliseconds(200));

    const std::vector<Bytes> expected = witness.Datagrams();
    ASSERT_GE(expected.size(), 12u);
    EXPECT_EQ(Protocols(expected), (std::set<std::uint8_t>{1, 6, 17}));
    // The witness must hold the two tagged datagrams as plain IPv4, byte-equal to what was built.
    // The capture, compared with it below, must therefore record them without their one or two
    // VLAN tags.
    EXPECT_EQ(Involving(expected, net_.NsVlanIp), (std::vector<Bytes>{tagged, doubleTagged}));
    ASSERT_TRUE(WaitForPackets(static_cast<std::int32_t>(expected.size())));
    Stop();

    ExpectStoreHolds(store_, expected, net_.RootIp);
    std::set<std::int32_t> directions;
    for (std::int32_t k = 1; k <= store_.PacketCount(); ++k) {
        directions.insert(store_.Record(k).Direction);
    }
    // All three directions appear: In and Out for traffic with the root address, and 2 for the
    // VLAN datagrams, whose addresses are not the host's.
    EXPECT_EQ(directions, (std::set<std::int32_t>{0, 1, 2}));
}

}  // namespace
}  // namespace quillon
