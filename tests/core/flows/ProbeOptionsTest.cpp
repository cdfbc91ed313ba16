// quillon-probe's command line and the collector address it takes.
#include "core/flows/ProbeOptions.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

// Each row gives an address text, whether ParseCollectorAddress accepts it, and the host and port
// it must then yield. A name or IPv4 literal goes before the last colon. An IPv6 literal is taken
// only in brackets followed directly by a colon, so the unbracketed form is refused. A missing
// host or port, port 0, port 65536, a signed port and a bracket not followed by a colon are all
// refused.
TEST(CollectorAddress, TakesHostPortAndBracketedIpv6Only) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        std::uint16_t port;
    } cases[] = {
        {"collector:4739", true, "collector", 4739},
        {"198.18.0.9:2055", true, "198.18.0.9", 2055},
        {"[2001:db8::9]:4739", true, "2001:db8::9", 4739},
        {"2001:db8::9:4739", false, "", 0},  // ambiguous without brackets
        {"collector", false, "", 0},
        {"collector:", false, "", 0},
        {":4739", false, "", 0},
        {"collector:0", false, "", 0},
        {"collector:65536", false, "", 0},
        {"collector:+47", false, "", 0},
        {"[2001:db8::9]4739", false, "", 0},
    };
    for (const Case& c : cases) {
        // Sentinels: a refused text can then be seen to leave the output host as it was.
        std::string host = "unchanged";
        std::uint16_t port = 1;
        EXPECT_EQ(ParseCollectorAddress(c.text, host, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        } else {
            // Only the host is checked on refusal; a failed parse must not write part of a host.
            EXPECT_EQ(host, "unchanged") << c.text;
        }
    }
}

// Sets every option at once. The observation domain 4294967295 is the largest unsigned 32-bit
// value and must still be accepted.
TEST(ProbeOptions, ALiveProbeWithEveryOption) {
    ProbeOptions options;
    std::string error;
    // The vector holds only options, with no program name in front; the call must succeed before
    // any field is checked.
    ASSERT_TRUE(
        ParseProbeOptions({"--interface", "eth0", "--ipfix", "collector:4739", "--tcp", "--filter",
                           "not port 22", "--processes", "--idle-timeout", "5", "--active-timeout",
                           "30", "--max-flows", "1000", "--observation-domain", "4294967295"},
                          options, error))
        << error;
    EXPECT_EQ(options.Interface, "eth0");
    EXPECT_EQ(options.Filter, "not port 22");
    EXPECT_TRUE(options.Processes);
    EXPECT_TRUE(options.Export.Enabled);
    EXPECT_EQ(options.Export.Host, "collector");
    EXPECT_EQ(options.Export.Transport, FlowTransport::Tcp);
    EXPECT_EQ(options.Export.IdleSeconds, 5);
    EXPECT_EQ(options.Export.ActiveSeconds, 30);
    EXPECT_EQ(options.Export.MaxFlows, 1000u);
    EXPECT_EQ(options.Export.ObservationDomain, 4294967295u);
}

// --read takes each following argument as a file until the next option, here --ipfix, and keeps
// their order. Without --tcp the transport stays UDP, and a bracketed IPv6 collector is stored
// without its brackets.
TEST(ProbeOptions, ReadsFilesInOrderUntilTheNextOption) {
    ProbeOptions options;
    std::string error;
    ASSERT_TRUE(ParseProbeOptions({"--read", "a.pcap", "b.pcapng", "--ipfix", "[::1]:9995"},
                                  options, error))
        << error;
    EXPECT_EQ(options.ReadFiles, (std::vector<std::string>{"a.pcap", "b.pcapng"}));
    EXPECT_EQ(options.Export.Transport, FlowTransport::Udp);
    EXPECT_EQ(options.Export.Host, "::1");
    // An empty expression (the service's unset variable) is none.
    ASSERT_TRUE(
        ParseProbeOptions({"--interface", "lo", "--filter", "", "--ipfix", "c:1"}, options, error));
    // The empty string is accepted as the value, not refused as a missing one, and lands in Filter
    // as is.
    EXPECT_EQ(options.Filter, "");
}

// Each case must fail, and its error must contain the given fragment. The cases cover a missing
// collector, neither or both of --interface and --read, a collector without a port, an idle
// timeout of 0, a negative count, an observation domain one past 32 bits, an option with no value,
// --processes with files, and an unknown option.
TEST(ProbeOptions, RefusesWhatCannotRunWithItsReason) {
    struct Case {
        std::vector<std::string> arguments;
        const char* reason;
    } cases[] = {
        {{"--interface", "lo"}, "--ipfix HOST:PORT is needed"},
        {{"--ipfix", "c:1"}, "either --interface"},
        {{"--interface", "lo", "--read", "a", "--ipfix", "c:1"}, "either --interface"},
        {{"--interface", "lo", "--ipfix", "c"}, "--ipfix takes HOST:PORT"},
        {{"--interface", "lo", "--ipfix", "c:1", "--idle-timeout", "0"}, "from 1 to 86400"},
        {{"--interface", "lo", "--ipfix", "c:1", "--max-flows", "-5"}, "not \"-5\""},
        {{"--interface", "lo", "--ipfix", "c:1", "--observation-domain", "4294967296"},
         "from 0 to 4294967295"},
        {{"--interface", "lo", "--ipfix", "c:1", "--active-timeout"}, "needs a value"},
        {{"--read", "a", "--ipfix", "c:1", "--processes"}, "not of files"},
        {{"--interface", "lo", "--ipfix", "c:1", "--verbose"}, "unknown option \"--verbose\""},
    };
    for (const Case& c : cases) {
        // A fresh object for each case, so nothing an earlier case set can hide a failure.
        ProbeOptions options;
        std::string error;
        EXPECT_FALSE(ParseProbeOptions(c.arguments, options, error)) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    ProbeOptions options;
    std::string error;
    // The same unknown --verbose that failed above no longer fails once --help is present. No
    // interface or collector is needed either; Help is set instead.
    ASSERT_TRUE(ParseProbeOptions({"--verbose", "--help"}, options, error));
    EXPECT_TRUE(options.Help);
}

}  // namespace
}  // namespace quillon
