// The JSON export of capture files: packets numbered across files, fields by their filter names,
// numbers as numbers; failures said on the error stream, with no output file left behind.

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/files/PacketJson.h"
#include "tests/core/dissect/PacketFixtures.h"
#include "tests/core/names/DnsFixtures.h"
#include "tests/support/TempFolder.h"

using namespace quillon;
using namespace quillon::test;

namespace {

class PacketJson : public ::testing::Test {
  protected:
    // Writes a raw-IP capture file (DLT_RAW, snapshot length 65535) holding `packets` whole in
    // order, caplen equal to len. Time stamps start at second 1700000000 and rise by one per
    // packet at 250000 microseconds, so each file's first packet reads "1700000000.250000".
    std::string WritePcap(const std::string& name, const std::vector<Packet>& packets) {
        const std::string path = dir_ + "/" + name;
        pcap_t* dead = pcap_open_dead(DLT_RAW, 65535);
        pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
        long second = 1700000000;
        for (const Packet& p : packets) {
            pcap_pkthdr header{};
            header.ts.tv_sec = second++;
            header.ts.tv_usec = 250000;
            header.caplen = header.len = static_cast<bpf_u_int32>(p.size());
            pcap_dump(reinterpret_cast<u_char*>(dumper), &header, p.data());
        }
        pcap_dump_close(dumper);
        pcap_close(dead);
        return path;
    }

    // Runs the command; its error output goes to `errors`.
    int Export(const std::vector<std::string>& arguments, std::string& errors) {
        // The command writes its failures to this unnamed temporary file; rewinding after the call
        // lets the text be read back from its start.
        std::FILE* stream = std::tmpfile();
        const int status = ExportJsonCommand(arguments, stream);
        std::rewind(stream);
        char buffer[512];
        errors.clear();
        // fgets stops after 511 characters or at a newline, so a long message arrives in pieces
        // that are joined back in order.
        while (std::fgets(buffer, sizeof buffer, stream))
            errors += buffer;
        std::fclose(stream);
        return status;
    }

    // temp_ must stay declared before dir_: members are built in declaration order, so dir_ reads
    // the path only once the folder exists.
    quillon::test::TempFolder temp_{"json"};
    std::string dir_ = temp_.Path();
};

}  // namespace

TEST_F(PacketJson, WritesEachPacketsLayersWithNumbersAsNumbers) {
    // Two files of one packet each: packets are numbered across files, so the SYN from the second
    // file is packet 2 although its file restarts the time at 1700000000.
    const std::string first = WritePcap(
        "a.pcap",
        {UdpPacket(51234, 53, DnsBuilder(0x0100, 0x1a2b).Question("example.org").Bytes())});
    const std::string second = WritePcap("b.pcap", {TcpPacket(51234, 443, 7, 0, 0x002)});
    const std::string out = dir_ + "/out.json";
    std::string errors;
    ASSERT_EQ(Export({out, first, second}, errors), 0) << errors;
    EXPECT_EQ(errors, "");
    std::ifstream in(out);
    const nlohmann::json packets = nlohmann::json::parse(in);
    ASSERT_EQ(packets.size(), 2u);
    const nlohmann::json& dns = packets[0];
    EXPECT_EQ(dns["number"], 1);
    EXPECT_EQ(dns["time"], "1700000000.250000");
    EXPECT_EQ(dns["layers"]["frame"]["frame.protocols"], "ip:udp:dns");
    EXPECT_EQ(dns["layers"]["ip"]["ip.ttl"], 64);
    EXPECT_EQ(dns["layers"]["ip"]["ip.src"], "198.18.0.1");
    EXPECT_EQ(dns["layers"]["ip"]["ip.flags_tree"]["ip.flags.df"], 1);
    EXPECT_EQ(dns["layers"]["udp"]["udp.dstport"], 53);
    EXPECT_EQ(dns["layers"]["dns"]["Queries"]["example.org: type A"]["dns.qry.name"],
              "example.org");
    EXPECT_EQ(dns["layers"]["frame"]["_ws.col.info"], "Standard query 0x1a2b A example.org");
    const nlohmann::json& syn = packets[1];
    EXPECT_EQ(syn["number"], 2);
    EXPECT_EQ(syn["layers"]["tcp"]["tcp.flags"], 2);
    // A name that comes twice in a layer is a list.
    EXPECT_EQ(syn["layers"]["tcp"]["tcp.port"], nlohmann::json::array({51234, 443}));
}

TEST_F(PacketJson, FailuresAreSaidAndLeaveNoOutput) {
    const std::string good = WritePcap("good.pcap", {TcpPacket(1, 2, 0, 0, 0x002)});
    const std::string notCapture = dir_ + "/text.pcap";
    // Text in place of a capture header, for an input the capture reader cannot open.
    std::ofstream(notCapture) << "not a capture file";
    struct Case {
        const char* Name;
        std::vector<std::string> Inputs;
        const char* Says;
    };
    // The missing file comes after a good one, so a failure partway through the inputs must still
    // leave no out.json behind for the file already read.
    const std::vector<Case> cases = {
        {"missing file", {good, dir_ + "/missing.pcap"}, "missing.pcap: No such file or directory"},
        {"not a capture file", {notCapture}, "text.pcap: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every case writes to the same out.json, so a file left by one case would also fail the
        // next case's existence check.
        std::vector<std::string> arguments = {dir_ + "/out.json"};
        arguments.insert(arguments.end(), c.Inputs.begin(), c.Inputs.end());
        std::string errors;
        EXPECT_EQ(Export(arguments, errors), 1);
        EXPECT_NE(errors.find(c.Says), std::string::npos) << errors;
        // The folder count that follows expects 2 entries, good.pcap and text.pcap, so neither
        // out.json nor any temporary file may remain beside them.
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/out.json"));
        // Nothing of the half-written file stays beside it either.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                                std::filesystem::directory_iterator()),
                  2);
    }
    std::string errors;
    // An output path with no input file prints the usage and returns 2, a status apart from the 1
    // of a failed export.
    EXPECT_EQ(Export({dir_ + "/out.json"}, errors), 2);
    EXPECT_NE(errors.find("usage: quillon --export-json"), std::string::npos);
    // An output folder that does not exist fails with status 1, and the message names the output
    // path.
    EXPECT_EQ(Export({dir_ + "/no-such-dir/out.json", good}, errors), 1);
    EXPECT_NE(errors.find("no-such-dir/out.json"), std::string::npos);
}
