// The pcap form of a capture to a file: libpcap reads back every packet with its bytes and time
// stamp, the file is a valid capture from its opening on, and a failed write leaves a valid
// capture of the packets counted.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/files/CaptureFileWriter.h"
#include "tests/core/store/PacketFixtures.h"
#include "tests/support/TempFolder.h"

namespace quillon {
namespace {

using namespace quillon::testing;

// What libpcap saw in one file. LinkType stays -1 and the lists stay empty when the file cannot be
// opened, and Error stays empty when every record was read.
struct ReadBack {
    int LinkType = -1;
    std::vector<std::vector<std::uint8_t>> Datagrams;
    std::vector<std::int64_t> Stamps;
    std::string Error;
};

// Reads records with pcap_next_ex until it stops returning 1. Each record becomes its captured
// bytes plus one stamp in microseconds: tv_sec 1700000000 with tv_usec 1 gives 1700000000000001.
ReadBack ReadWithLibpcap(const std::string& path) {
    ReadBack back;
    // Zeroed so the buffer is a terminated string even if libpcap leaves it untouched.
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_open_offline(path.c_str(), error);
    if (handle == nullptr) {
        back.Error = error;
        return back;
    }
    back.LinkType = pcap_datalink(handle);
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    int status = 0;
    while ((status = pcap_next_ex(handle, &header, &bytes)) == 1) {
        // Only caplen bytes are copied, so a record the writer cut short would not compare equal
        // to its datagram.
        back.Datagrams.emplace_back(bytes, bytes + header->caplen);
        back.Stamps.push_back(std::int64_t{header->ts.tv_sec} * 1000000 + header->ts.tv_usec);
    }
    // End of file ends the loop with PCAP_ERROR_BREAK and leaves Error empty. Only a read failure,
    // such as a record cut off mid-file, stores libpcap's text.
    if (status == PCAP_ERROR)
        back.Error = pcap_geterr(handle);
    pcap_close(handle);
    return back;
}

class PcapCaptureFile : public ::testing::Test {
  protected:
    // A fresh path inside this test's own temporary folder, so no test sees another's file.
    void SetUp() override { path_ = dir_ + "/out.pcap"; }
    // Wraps a datagram as a writer packet, with its decoded IP header and stamp. The header is a
    // local, so it lives only until writer.Add returns.
    void Add(CaptureFileWriter& writer, const std::vector<std::uint8_t>& datagram,
             std::int64_t stamp) {
        const ByteView view(datagram.data(), datagram.size());
        const IpHeader header = DecodeIpHeader(view, {198, 18, 0, 1});
        CaptureFileWriter::Packet packet;
        packet.Datagram = view;
        packet.Header = &header;
        packet.TimestampUs = stamp;
        writer.Add(packet);
    }

    // Declared before dir_ so it is constructed first, because dir_ is initialised from its path.
    quillon::test::TempFolder temp_{"pcapw"};
    std::string dir_ = temp_.Path();
    std::string path_;
};

TEST_F(PcapCaptureFile, LibpcapReadsBackEveryDatagramAndTimeStampAsRawIpv4) {
    auto opened = CaptureFileWriter::Open(path_, CaptureMode::Pcap);
    ASSERT_TRUE(opened.Writer);
    // Valid before anything was captured.
    ReadBack empty = ReadWithLibpcap(path_);
    EXPECT_EQ(empty.Error, "");
    // DLT_IPV4 means each record starts at the IPv4 header, with no link-layer header before it.
    EXPECT_EQ(empty.LinkType, DLT_IPV4);
    EXPECT_TRUE(empty.Datagrams.empty());

    DatagramSpec big = Packet(ProtocolUdp, {198, 18, 0, 1}, {198, 18, 0, 2}, 5, 6);
    // 65535 - 28 leaves room for the 20-byte IPv4 and 8-byte UDP headers, so the datagram is 65535
    // bytes, the largest IPv4 total length.
    big.Payload.assign(65535 - 28, 0xEE);
    const std::vector<std::vector<std::uint8_t>> datagrams = {
        MakeDatagram(Packet(ProtocolIcmp)), MakeDatagram(big),
        MakeDatagram(Packet(ProtocolTcp, {10, 0, 0, 1}, {10, 0, 0, 2}, 1, 2))};
    // The microsecond parts 1 and 999999 sit at both ends of their range, so a wrong split into
    // seconds and microseconds shows up.
    const std::vector<std::int64_t> stamps = {1700000000000001, 1700000000999999, 1700000123456789};
    std::vector<std::uint32_t> counted;
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        Add(*opened.Writer, datagrams[i], stamps[i]);
        // One Commit per packet. The second flag is true only in the last round, and the callback
        // collects the length reported for each packet.
        ASSERT_EQ(opened.Writer->Commit(false, i + 1 == datagrams.size(),
                                        [&](std::uint32_t length) { counted.push_back(length); }),
                  0);
    }
    const ReadBack back = ReadWithLibpcap(path_);
    EXPECT_EQ(back.Error, "");
    EXPECT_EQ(back.Datagrams, datagrams);
    EXPECT_EQ(back.Stamps, stamps);
    // The reported lengths are the datagram sizes: 28, 65535 and 40.
    EXPECT_EQ(counted, (std::vector<std::uint32_t>{28, 65535, 40}));
}

TEST_F(PcapCaptureFile, AFailedWriteLeavesAValidCaptureOfThePacketsCounted) {
    auto opened = CaptureFileWriter::Open(path_, CaptureMode::Pcap);
    ASSERT_TRUE(opened.Writer);
    const auto datagram = MakeDatagram(Packet(ProtocolIcmp));
    Add(*opened.Writer, datagram, 1);
    ASSERT_EQ(opened.Writer->Commit(true, true, [](std::uint32_t) {}), 0);

    rlimit saved{};
    // Saved so the real limit can be put back right after the failing Commit.
    getrlimit(RLIMIT_FSIZE, &saved);
    // The default action of SIGXFSZ ends the process when a write passes RLIMIT_FSIZE.
    auto* previous = signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    rlimit limit = saved;
    // The file header is 24 bytes, and one record is a 16-byte record header plus the 28-byte
    // datagram, 44 bytes. 98 - 68 leaves 30 bytes, so neither of the next two records fits whole.
    limit.rlim_cur = 24 + 44 + 30;  // the header, one record and a part of the next
    setrlimit(RLIMIT_FSIZE, &limit);
    int counted = 0;
    Add(*opened.Writer, datagram, 2);
    Add(*opened.Writer, datagram, 3);
    // Both pending records go out in one Commit, and the write fails partway through the first of
    // them.
    const int error = opened.Writer->Commit(true, true, [&](std::uint32_t) { ++counted; });
    // Restored before any check, so no later write in this test process is limited.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_EQ(error, EFBIG);
    // Neither new packet is reported, because neither reached the file whole.
    EXPECT_EQ(counted, 0);
    const ReadBack back = ReadWithLibpcap(path_);
    EXPECT_EQ(back.Error, "");
    // libpcap reports a record cut off at the end as an error. An empty Error together with one
    // record therefore means the partial bytes did not stay in the file.
    EXPECT_EQ(back.Datagrams.size(), 1u);
}

}  // namespace
}  // namespace quillon
