// Filter expressions through libpcap: the capture's combined kernel filter on link-layer frames,
// the list's filter on stored datagrams taken as raw IP, and capture files and command streams
// read through an expression.
#include "core/filters/FilterExpression.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/sources/CaptureFileSetSource.h"
#include "core/sources/CaptureFileSource.h"
#include "core/sources/CaptureLayer.h"
#include "core/sources/CommandSource.h"
#include "tests/core/capture/PcapFixtures.h"

namespace quillon {
namespace {

using testing::EthernetFrame;
using testing::FrameBytes;

FrameBytes Ipv4(std::uint8_t protocol, const FrameBytes& transport) {
    const auto total = static_cast<std::uint16_t>(20 + transport.size());
    FrameBytes d = {0x45,
                    0,
                    static_cast<std::uint8_t>(total >> 8),
                    static_cast<std::uint8_t>(total),
                    0,
                    0,
                    0x40,
                    0,
                    64,
                    protocol,
                    0,
                    0,
                    198,
                    18,
                    0,
                    1,
                    198,
                    18,
                    0,
                    2};
    d.insert(d.end(), transport.begin(), transport.end());
    return d;
}

// Builds a 40-byte IPv6 header with UDP (17) as its next header, then an 8-byte UDP header and
// `payload` filler bytes. Both length fields hold 8 + payload, so a payload of 300 gives 308 and a
// 348-byte datagram. The source port 0x1388 is 5000, as in the IPv4 cases.
FrameBytes Ipv6Udp(std::uint16_t dstPort, std::size_t payload) {
    const auto length = static_cast<std::uint16_t>(8 + payload);
    FrameBytes d = {
        0x60, 0, 0, 0, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
        17,   64};
    // The two addresses differ only in their last byte, with the source first, so the destination
    // is 2001:db8::2 for the "host" case.
    for (const std::uint8_t last : {1, 2}) {
        d.insert(d.end(), {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, last});
    }
    d.insert(d.end(), {0x13, 0x88, static_cast<std::uint8_t>(dstPort >> 8),
                       static_cast<std::uint8_t>(dstPort), static_cast<std::uint8_t>(length >> 8),
                       static_cast<std::uint8_t>(length), 0, 0});
    d.resize(d.size() + payload, 0xab);
    return d;
}

// Builds a transport header with both ports in network byte order, followed by `payload` filler
// bytes. A headerBytes of 8 means UDP, and any other value is treated as TCP. For example,
// Ports(40000, 443, 20, 10) is a 30-byte TCP segment.
FrameBytes Ports(std::uint16_t src, std::uint16_t dst, std::size_t headerBytes,
                 std::size_t payload) {
    FrameBytes t = {static_cast<std::uint8_t>(src >> 8), static_cast<std::uint8_t>(src),
                    static_cast<std::uint8_t>(dst >> 8), static_cast<std::uint8_t>(dst)};
    t.resize(headerBytes, 0);
    if (headerBytes == 8) {  // UDP length
        const auto length = static_cast<std::uint16_t>(8 + payload);
        t[4] = static_cast<std::uint8_t>(length >> 8);
        t[5] = static_cast<std::uint8_t>(length);
    } else {  // TCP data offset 5
        // 0x50 puts 5 in the high nibble of the data-offset byte, giving a 20-byte header with no
        // options. This matches only a headerBytes of 20.
        t[12] = 0x50;
    }
    t.resize(headerBytes + payload, 0x5a);
    return t;
}

// The datagrams every case runs over: name and bytes from the IP header on.
struct Datagram {
    const char* Name;
    FrameBytes Bytes;
};
// The list is built once, on the first call, and returned by reference. Passing names a frame by
// its index in this list, so every frames vector handed to Passing must follow this order.
const std::vector<Datagram>& Datagrams() {
    static const std::vector<Datagram> all = {
        {"udp9999", Ipv4(17, Ports(5000, 9999, 8, 300))},   // 328 bytes
        {"dns", Ipv4(17, Ports(5000, 53, 8, 300))},         // 328 bytes, port 53
        {"udpSmall", Ipv4(17, Ports(5000, 9999, 8, 100))},  // 128 bytes
        {"tcp443", Ipv4(6, Ports(40000, 443, 20, 10))},
        {"icmp", Ipv4(1, FrameBytes{8, 0, 0, 0, 0, 1, 0, 1})},
        {"udp6", Ipv6Udp(9999, 300)},
    };
    return all;
}

// Returns the names of the frames `program` accepts, separated by spaces and in Datagrams() order,
// or an empty string if none pass. Each frame is judged on all its bytes: its captured length
// equals its original length.
std::string Passing(const FilterProgram& program, const std::vector<FrameBytes>& frames) {
    std::string names;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (program.Matches(quillon::ByteView(frames[i].data(), frames[i].size()),
                            frames[i].size()))
            names += std::string(names.empty() ? "" : " ") + Datagrams()[i].Name;
    }
    return names;
}

struct ExpressionCase {
    const char* Expression;
    const char* Passes;  // the datagrams' names in order
};

// Under DLT_RAW, libpcap reads each datagram from its first byte and tells IPv4 from IPv6 by the
// version nibble, so one program covers both versions.
TEST(FilterExpression, TheListsFilterSeesEachDatagramAsARawIpFrameOfEitherVersion) {
    std::vector<FrameBytes> frames;
    for (const Datagram& d : Datagrams())
        frames.push_back(d.Bytes);
    // A worked case: "greater 300" means len >= 300, so the 328, 328 and 348-byte datagrams pass
    // and udpSmall at 128 fails. In the "len > 200" case, dns has already been dropped by "not
    // port 53".
    const ExpressionCase cases[] = {
        {"", "udp9999 dns udpSmall tcp443 icmp udp6"},
        {"udp and dst port 9999", "udp9999 udpSmall udp6"},
        {"udp and not port 53 and len > 200", "udp9999 udp6"},  // len: the datagram alone
        {"ip6", "udp6"},
        {"tcp port 443 or icmp", "tcp443 icmp"},
        {"net 198.18.0.0/15 and not icmp", "udp9999 dns udpSmall tcp443"},
        {"host 2001:db8::2", "udp6"},
        {"greater 300", "udp9999 dns udp6"},
    };
    for (const ExpressionCase& c : cases) {
        std::string error;
        const auto program = FilterProgram::Compile(DLT_RAW, c.Expression, error);
        ASSERT_TRUE(program) << c.Expression << ": " << error;
        EXPECT_EQ(Passing(*program, frames), c.Passes) << c.Expression;
    }
}

TEST(FilterExpression, TheCaptureFilterSeesTheEthernetFrameWithinTheCapturesOwnFilter) {
    // The kernel's program for an Ethernet adapter, run here on the same frames.
    std::vector<FrameBytes> frames;
    // Each frame's Ethernet type follows the datagram's version nibble: 6 gives 0x86dd (IPv6), and
    // any other value gives 0x0800 (IPv4).
    for (const Datagram& d : Datagrams())
        frames.push_back(EthernetFrame(d.Bytes, d.Bytes[0] >> 4 == 6 ? 0x86dd : 0x0800));
    // This is the capture's own filter for IPv4 on Ethernet, and each expression below is combined
    // with it.
    const std::string base = CaptureLayer::BaseFilter(IpVersions::V4Only, DLT_EN10MB);
    const ExpressionCase cases[] = {
        // len counts the Ethernet header: 128 + 14 passes "len > 140", 328 + 14 passes 300.
        {"udp and not port 53 and len > 200", "udp9999"},
        {"len > 140 and udp", "udp9999 dns udpSmall"},
        {"udp", "udp9999 dns udpSmall"},
        {"tcp dst port 443", "tcp443"},
        {"ether src 02:00:00:00:00:01 and icmp", "icmp"},
    };
    for (const ExpressionCase& c : cases) {
        std::string error;
        // CombinedCaptureFilter puts the expression ahead of the base, as the last case of
        // ABadExpressionGivesLibpcapsTextAndNoProgram shows.
        const auto program =
            FilterProgram::Compile(DLT_EN10MB, CombinedCaptureFilter(base, c.Expression), error);
        ASSERT_TRUE(program) << c.Expression << ": " << error;
        // IPv6 is left to the capture's own filter, whatever the expression says.
        std::string passes = Passing(*program, frames);
        // udp6 is the last datagram, so when it passes it can only appear as the trailing name.
        // Removing it makes each expectation hold whether the combined program keeps IPv6 or drops
        // it.
        const std::string v6 = " udp6";
        if (passes.size() >= v6.size() &&
            passes.compare(passes.size() - v6.size(), v6.size(), v6) == 0)
            passes.resize(passes.size() - v6.size());
        EXPECT_EQ(passes, c.Passes) << c.Expression;
    }

    // A VLAN-tagged frame: the expression reads it as tcpdump does, and the capture's own
    // "vlan" never shifts what the expression reads in untagged frames.
    const FrameBytes tagged = EthernetFrame(Datagrams()[0].Bytes, 0x0800, {7});
    // The same UDP datagram to port 9999 appears twice: once with the tag 7 given to
    // EthernetFrame, and once plain.
    const FrameBytes untagged = EthernetFrame(Datagrams()[0].Bytes);
    // A bare "udp port 9999" reads untagged offsets, so it misses the tagged frame. "vlan 7 and
    // ..." reads past the tag, so it misses the plain frame. The empty expression leaves only the
    // base filter, which keeps both.
    for (const auto& [expression, tagPasses, plainPasses] :
         std::vector<std::tuple<const char*, bool, bool>>{
             {"udp port 9999", false, true},
             {"vlan 7 and udp port 9999", true, false},
             {"", true, true},
         }) {
        std::string error;
        const auto program =
            FilterProgram::Compile(DLT_EN10MB, CombinedCaptureFilter(base, expression), error);
        ASSERT_TRUE(program) << error;
        EXPECT_EQ(program->Matches(quillon::ByteView(tagged.data(), tagged.size()), tagged.size()),
                  tagPasses)
            << expression;
        EXPECT_EQ(
            program->Matches(quillon::ByteView(untagged.data(), untagged.size()), untagged.size()),
            plainPasses)
            << expression;
    }
}

TEST(FilterExpression, ABadExpressionGivesLibpcapsTextAndNoProgram) {
    for (const char* bad : {"udp and", "port 99999", "tcp port http-nonsense-x", "(udp"}) {
        std::string error;
        EXPECT_FALSE(FilterProgram::Compile(DLT_RAW, bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        // ExpressionFault compiles the text the same way as Compile and returns the same libpcap
        // text, so a check made before use reports exactly what Compile would.
        EXPECT_EQ(ExpressionFault(DLT_RAW, bad), error) << bad;
    }
    // Text that is blank or only whitespace counts as no expression: it has no fault, and the
    // combined filter is the base unchanged.
    EXPECT_EQ(ExpressionFault(DLT_RAW, "  \t "), "");
    EXPECT_EQ(CombinedCaptureFilter("ip", " \t"), "ip");
    // A non-blank expression is trimmed and put in parentheses ahead of the base, so an "or" in
    // either part cannot bind across the "and".
    EXPECT_EQ(CombinedCaptureFilter("ip or vlan", " udp "), "(udp) and (ip or vlan)");
}

TEST(FilterExpression, ATruncatedFrameIsJudgedOnItsCapturedBytesAlone) {
    // A frame cut before its ports: the interpreter never reads past the bytes given.
    const FrameBytes& whole = Datagrams()[0].Bytes;
    std::string error;
    const auto program = FilterProgram::Compile(DLT_RAW, "udp dst port 9999", error);
    ASSERT_TRUE(program) << error;
    // 21 bytes end just past the 20-byte IPv4 header, before the destination port. The match
    // therefore fails, even though the original length is the full 328.
    EXPECT_FALSE(program->Matches(quillon::ByteView(whole.data(), 21), whole.size()));
    // 24 bytes cover the 20-byte header and both 2-byte ports, which is enough for "dst port
    // 9999".
    EXPECT_TRUE(program->Matches(quillon::ByteView(whole.data(), 24), whole.size()));
}

// Records only the size of each datagram handed on; the other arguments are ignored.
struct Collect : FrameSink {
    std::vector<std::size_t> Sizes;
    void TakeFrame(quillon::ByteView datagram, std::size_t, std::int64_t) override {
        Sizes.push_back(datagram.size());
    }
};

class FilteredFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory is named by process id, so separate test processes do not share it.
        // TearDown removes it whole.
        dir_ =
            std::filesystem::temp_directory_path() / ("quillon-filter-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        std::vector<testing::FileFrame> frames;
        for (const Datagram& d : Datagrams())
            frames.push_back({EthernetFrame(d.Bytes, d.Bytes[0] >> 4 == 6 ? 0x86dd : 0x0800)});
        // The file holds all six datagrams as Ethernet frames, in Datagrams() order.
        testing::WritePcap(Path(), DLT_EN10MB, frames);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path() const { return (dir_ / "mixed.pcap").string(); }

    std::filesystem::path dir_;
};

TEST_F(FilteredFiles, AFileAndACommandsStreamAreReadThroughTheExpression) {
    // 328 + 14 and 348 + 14 bytes on the link; the small one and DNS fail.
    const char* expression = "udp and not port 53 and len > 200";
    std::string error;
    auto file = CaptureFileSource::Open(Path(), error);
    ASSERT_TRUE(file) << error;
    file->SetFilterExpression(expression);
    Collect fromFile;
    // Each Drain reads up to 100 frames, so the loop repeats until the source reports Ended.
    while (!file->Drain(fromFile, 100).Ended) {
    }
    // An empty EndText means the file ended normally, not with a filter fault.
    EXPECT_EQ(file->EndText(), "");
    // The IPv6 frame passes the expression and is handed on (as not IPv4 it is skipped later).
    EXPECT_EQ(fromFile.Sizes, (std::vector<std::size_t>{328, 0}));

    // The command writes the same pcap file to its output. Here the expression is given to Start,
    // not set afterwards.
    auto command = CommandSource::Start({"cat", Path()}, error, IpVersions::V4Only, expression);
    ASSERT_TRUE(command) << error;
    Collect fromCommand;
    // The loop stops after 2000 drains, so a command that never ends fails the comparison instead
    // of hanging the test.
    for (int i = 0; i < 2000 && !command->Drain(fromCommand, 100).Ended; ++i) {
    }
    EXPECT_EQ(fromCommand.Sizes, fromFile.Sizes);

    // A set of files read as one capture: each file through the expression.
    auto set = CaptureFileSetSource::Open({Path(), Path()}, error);
    ASSERT_TRUE(set) << error;
    set->SetFilterExpression(expression);
    Collect fromSet;
    while (!set->Drain(fromSet, 100).Ended) {
    }
    // Equal stamps: the file given first goes first.
    EXPECT_EQ(fromSet.Sizes, (std::vector<std::size_t>{328, 0, 328, 0}));
}

TEST_F(FilteredFiles, ABadExpressionEndsTheFileAtOnceWithLibpcapsText) {
    std::string error;
    auto file = CaptureFileSource::Open(Path(), error);
    ASSERT_TRUE(file) << error;
    // The expression is only stored here; its fault shows up on the first Drain.
    file->SetFilterExpression("udp and");
    Collect sink;
    // The first Drain already reports Ended, and no frame reaches the sink.
    EXPECT_TRUE(file->Drain(sink, 100).Ended);
    EXPECT_TRUE(sink.Sizes.empty());
    EXPECT_NE(file->EndText().find("syntax error"), std::string::npos) << file->EndText();
}

}  // namespace
}  // namespace quillon
