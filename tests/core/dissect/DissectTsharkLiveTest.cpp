// The dissector beside tshark over real traffic: loopback_traffic.py captures dig, curl, openssl
// s_server, ping and small DNS, NTP and DHCP exchanges on loopback; both read the file and the
// values of the fields users filter on most must be the same for every frame.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/dissect/Dissect.h"
#include "core/sources/PcapReader.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/TempFolder.h"

using namespace quillon;

namespace {

using quillon::test::CommandOutput;

// Each name becomes one tshark -e column after frame.number, in this order, so column i + 1 of a
// row holds Compared[i].
const std::vector<std::string> Compared = {"ip.ttl",
                                           "ip.id",
                                           "ip.flags.df",
                                           "ipv6.hlim",
                                           "ipv6.flow",
                                           "tcp.flags",
                                           "tcp.seq",
                                           "tcp.ack",
                                           "tcp.window_size_value",
                                           "tcp.options.mss_val",
                                           "tcp.options.wscale.shift",
                                           "udp.length",
                                           "icmp.type",
                                           "icmp.code",
                                           "icmpv6.type",
                                           "dns.qry.name",
                                           "dns.a",
                                           "dns.aaaa",
                                           "http.request.method",
                                           "http.request.uri",
                                           "http.host",
                                           "tls.handshake.extensions_server_name",
                                           "dhcp.option.hostname",
                                           "ntp.stratum"};

bool Have(const char* tool) {
    // Through the shell, command -v exits 0 only when the tool is found; all output is discarded.
    const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// One value as a number when it is one (tshark writes some in hex, booleans as True/False).
std::string Normal(const std::string& value) {
    if (value == "True")
        return "1";
    if (value == "False")
        return "0";
    // Hex turns into decimal only when every character after 0x parses, so 0x0010 becomes 16. A
    // bare 0x, or text like 0x1g, comes back unchanged.
    if (value.size() > 2 && value[0] == '0' && value[1] == 'x') {
        char* end = nullptr;
        const unsigned long long number = std::strtoull(value.c_str() + 2, &end, 16);
        if (*end == '\0')
            return std::to_string(number);
    }
    return value;
}

// tshark joins several occurrences with commas, so each one is normalized on its own and then
// rejoined.
std::string NormalList(const std::string& values) {
    std::string out;
    std::stringstream in(values);
    std::string item;
    bool first = true;
    while (std::getline(in, item, ',')) {
        out += (first ? "" : ",") + Normal(item);
        first = false;
    }
    return out;
}

// Empty parts are kept, including a trailing one, so an empty tshark column still holds its
// position in the row.
std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : line) {
        if (c == separator) {
            parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    parts.push_back(part);
    return parts;
}

}  // namespace

TEST(DissectTshark, FieldValuesMatchTsharksForEveryFrame) {
    // Skips unless running as root with every tool on the path, since the script captures live
    // loopback traffic.
    if (geteuid() != 0 || !Have("tshark") || !Have("tcpdump") || !Have("python3") || !Have("dig") ||
        !Have("curl") || !Have("openssl"))
        GTEST_SKIP() << "needs root, tshark, tcpdump, python3, dig, curl and openssl";
    const std::filesystem::path script =
        std::filesystem::path(QUILLON_SOURCE_DIR) / "tests/core/dissect/loopback_traffic.py";
    const test::TempFolder folder("dissect");
    const std::string file = folder.File("loopback.pcap");
    // The capture script gets at most 90 seconds and must exit 0 before its file is read.
    ASSERT_EQ(std::system(("timeout 90 python3 " + script.string() + " " + file).c_str()), 0);

    // Tab-separated columns, every occurrence of a field, occurrences joined by commas, the same
    // way the loop below joins its own values.
    std::string command =
        "tshark -r " + file +
        " -T fields -E separator=/t -E occurrence=a -E aggregator=, -e frame.number";
    for (const std::string& field : Compared)
        command += " -e " + field;
    const std::string table = CommandOutput(command + " 2>/dev/null");
    std::vector<std::vector<std::string>> theirs;
    std::stringstream lines(table);
    std::string line;
    while (std::getline(lines, line))
        theirs.push_back(Split(line, '\t'));

    std::string error;
    std::unique_ptr<PcapReader> reader =
        PcapReader::Open(std::fopen(file.c_str(), "rb"), error, IpVersions::V4AndV6);
    ASSERT_TRUE(reader) << error;
    // One context over the whole capture, so TCP sequence numbers read relative to each
    // connection's start, as tshark shows them.
    DissectContext context;
    std::map<std::string, std::pair<int, int>> agreement;  // agreeing, compared
    ByteView datagram;
    std::size_t wire = 0;
    std::int64_t stamp = 0;
    std::size_t frame = 0;
    while (reader->Read(datagram, wire, stamp) == PcapReader::Next::Frame) {
        // Checked before indexing theirs, so a frame missing from tshark's table stops the test
        // instead of reading past it.
        ASSERT_LT(frame, theirs.size());
        const Dissection d = Dissect(datagram, &context);
        const std::vector<std::string>& row = theirs[frame];
        ++frame;
        for (std::size_t i = 0; i < Compared.size(); ++i) {
            std::string mine;
            for (const Field* f : FindFields(d.Layers, Compared[i]))
                mine += (mine.empty() ? "" : ",") + FieldValueText(*f);
            // A row shorter than the field list counts as empty for the missing columns.
            const std::string their = i + 1 < row.size() ? NormalList(row[i + 1]) : "";
            // A field that neither side has in this frame is not counted as compared.
            if (mine.empty() && their.empty())
                continue;
            auto& [agreeing, compared] = agreement[Compared[i]];
            ++compared;
            if (mine == their)
                ++agreeing;
            EXPECT_EQ(mine, their)
                << "frame " << frame << " " << Compared[i] << " (" << d.Info << ")";
        }
    }
    // Both readers must have seen the same number of frames.
    EXPECT_EQ(frame, theirs.size());
    std::cout << "field                                  frames  agreement\n";
    for (const std::string& field : Compared) {
        const auto [agreeing, compared] = agreement[field];
        std::cout << std::left << std::setw(38) << field << std::right << std::setw(7) << compared
                  << std::setw(10) << std::fixed << std::setprecision(1)
                  << (compared ? 100.0 * agreeing / compared : 0.0) << " %\n";
        // Each field must have been compared in at least one frame, so traffic that never produced
        // it fails.
        EXPECT_GT(compared, 0) << field << " never came in the traffic";
    }
}
