/*
 * Tests the capture filter's rules stage by stage: MatchPorts on its own, then
 * PassesCaptureFilter's port, direction, address and protocol stages, their conjunction, the
 * defaults and IPv6. Each case goes through Passes, which turns a small Datagram of defaults into
 * an IpDatagram and hands the two address texts beside it. The direction and address expectations
 * come from the tables in FilterStageCases.h, which the view filter's tests share, so both filters
 * are held to the same answers for the same datagrams.
 */
#include "core/filters/PacketFilterRules.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/filters/FilterStageCases.h"

namespace quillon {
namespace {

using test::DirectIp;
using test::Me;
using test::Peer;

// A decoded datagram as the worker hands it to the filter.
struct Datagram {
    // The defaults make an inbound TCP datagram from Peer to Me, from port 1025 to port 80. Each
    // case changes only the fields it tests.
    std::uint8_t protocol = ProtocolTcp;
    PacketDirection direction = PacketDirection::In;
    std::uint16_t sourcePort = 1025;
    std::uint16_t destPort = 80;
    std::string source = Peer;
    std::string destination = Me;
};

// Builds an IPv4 IpDatagram. The addresses travel as text beside it, and that text is all the
// address stage compares, as AddressesCompareAsTextsOnly shows.
bool Passes(const Datagram& d, const FilterSettings& s) {
    IpDatagram datagram;
    datagram.Version = 4;
    datagram.Protocol = d.protocol;
    datagram.Direction = d.direction;
    datagram.Ports = {d.sourcePort, d.destPort};
    return PassesCaptureFilter(datagram, d.source, d.destination, s);
}

// Starts from default settings, switches to SelectPorts, and fills only the listed slots, by
// 0-based index. The case names count slots from 1, so {{2, 80}} is "slot 3". SelectPorts({})
// leaves every slot unfilled.
FilterSettings SelectPorts(std::initializer_list<std::pair<int, std::int32_t>> slots) {
    FilterSettings s;
    s.PortMode = PortFilterMode::SelectPorts;
    for (const auto& [index, value] : slots) {
        s.Ports[static_cast<std::size_t>(index)] = value;
    }
    return s;
}

TEST(MatchPorts, UsedSlotsMatchEitherCapturedPort) {
    PortSlots slots{};
    EXPECT_FALSE(MatchPorts(80, 1025, slots)) << "all slots empty";
    // With index 2 holding 80, a captured port of 80 matches on either side.
    slots[2] = 80;
    EXPECT_TRUE(MatchPorts(1025, 80, slots));
    EXPECT_TRUE(MatchPorts(80, 1025, slots));
    EXPECT_FALSE(MatchPorts(53, 53, slots));
    slots[11] = 65535;
    EXPECT_TRUE(MatchPorts(1, 65535, slots)) << "last slot, highest port";

    // Each out-of-range slot value is compared as the full int32 and never cut to 16 bits.
    PortSlots odd{};
    odd[0] = 70000;
    odd[1] = -1;
    odd[2] = 0;
    odd[3] = 70000 - 65536;  // 4464: 70000 must not wrap onto it
    EXPECT_FALSE(MatchPorts(0, 0, odd)) << "port 0 never matches a slot";
    EXPECT_FALSE(MatchPorts(65535, 65535, odd)) << "-1 is not 65535";
    // 70000 & 0xFFFF is 4464, and a slot holding 70000 must not match it.
    EXPECT_FALSE(MatchPorts(70000 & 0xFFFF, 1, PortSlots{70000}));
    // A slot that really holds 4464 does match.
    EXPECT_TRUE(MatchPorts(4464, 1, odd));
}

TEST(PassesCaptureFilter, PortStage) {
    struct Case {
        const char* name;
        FilterSettings settings;
        Datagram datagram;
        bool expected;
    };
    // ICMP carries no ports here; both are 0.
    Datagram icmp;
    icmp.protocol = ProtocolIcmp;
    icmp.sourcePort = 0;
    icmp.destPort = 0;
    Datagram tcpTo80;
    Datagram tcpFrom80;
    tcpFrom80.sourcePort = 80;
    tcpFrom80.destPort = 1025;
    Datagram udp53;
    udp53.protocol = ProtocolUdp;
    udp53.sourcePort = 53;
    udp53.destPort = 53;
    // TCP with both ports at 0 tests that neither a 0 slot nor a -1 slot ever counts as a match.
    Datagram tcpPort0;
    tcpPort0.sourcePort = 0;
    tcpPort0.destPort = 0;
    const FilterSettings slot3Is80 = SelectPorts({{2, 80}});
    // "TCP from 80" matches through its source port. UDP 53 to 53 fails against slot 80, since
    // neither port equals any slot.
    const Case cases[] = {
        {"AllPorts ignores the slots", FilterSettings{}, udp53, true},
        {"TCP to 80 with slot 3 = 80", slot3Is80, tcpTo80, true},
        {"TCP from 80 with slot 3 = 80", slot3Is80, tcpFrom80, true},
        {"UDP 53 to 53 with slot 3 = 80", slot3Is80, udp53, false},
        {"UDP 53 with 53 in the last slot", SelectPorts({{11, 53}}), udp53, true},
        {"empty slots drop TCP", SelectPorts({}), tcpTo80, false},
        {"empty slots drop UDP", SelectPorts({}), udp53, false},
        {"ICMP passes the port stage under SelectPorts", SelectPorts({}), icmp, true},
        {"ICMP passes whatever the slots", slot3Is80, icmp, true},
        {"slot 70000 never matches", SelectPorts({{0, 70000}}), tcpTo80, false},
        {"slot -1 never matches", SelectPorts({{0, -1}}), tcpPort0, false},
        {"port 0 never matches a slot", SelectPorts({{0, 0}}), tcpPort0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Passes(c.datagram, c.settings), c.expected) << c.name;
    }
}

TEST(PassesCaptureFilter, DirectionStageUnderLocal) {
    using P = PacketDirection;
    for (const test::DirectionStageCase& c : test::DirectionStageCases) {
        FilterSettings s;
        // Only Direction changes. AddressMode keeps its default, which the test calls Local.
        s.Direction = c.choice;
        // Under Local the addresses play no part: IpText equal to the source changes nothing.
        s.IpText = Peer;
        // One Datagram is reused, with its direction class set to each of the three in turn.
        Datagram d;
        d.direction = P::In;
        EXPECT_EQ(Passes(d, s), c.in) << static_cast<int>(c.choice) << " In";
        d.direction = P::Out;
        EXPECT_EQ(Passes(d, s), c.out) << static_cast<int>(c.choice) << " Out";
        d.direction = P::Through;
        EXPECT_EQ(Passes(d, s), c.through) << static_cast<int>(c.choice) << " Through";
    }
}

TEST(PassesCaptureFilter, AddressStageUnderDirectIp) {
    Datagram toMe;  // Peer -> Me
    Datagram fromMe;
    fromMe.source = Me;
    fromMe.destination = Peer;
    Datagram elsewhere;
    elsewhere.source = Peer;
    // A third address, so that neither end of the datagram is Me.
    elsewhere.destination = "10.0.0.6";
    Datagram meToMe;
    meToMe.source = Me;
    meToMe.destination = Me;
    for (const test::AddressStageCase& c : test::AddressStageCases) {
        // DirectMac must give the same answers as DirectIp here, judged on the same IP texts.
        for (const AddressFilterMode mode :
             {AddressFilterMode::DirectIp, AddressFilterMode::DirectMac}) {
            FilterSettings s = DirectIp(c.choice);
            s.AddressMode = mode;
            // The direction class plays no part under DirectIp and DirectMac.
            for (const PacketDirection cls : {PacketDirection::In, PacketDirection::Through}) {
                const std::string name = "choice " + std::to_string(static_cast<int>(c.choice)) +
                                         " mode " + std::to_string(static_cast<int>(mode)) +
                                         " class " + std::to_string(static_cast<int>(cls));
                // The class is reset on all four datagrams before their checks.
                toMe.direction = fromMe.direction = elsewhere.direction = meToMe.direction = cls;
                EXPECT_EQ(Passes(toMe, s), c.toMe) << name;
                EXPECT_EQ(Passes(fromMe, s), c.fromMe) << name;
                EXPECT_EQ(Passes(elsewhere, s), c.elsewhere) << name;
                EXPECT_EQ(Passes(meToMe, s), c.meToMe) << name;
            }
        }
    }
}

TEST(PassesCaptureFilter, AddressesCompareAsTextsOnly) {
    Datagram toMe;  // to 192.168.0.1
    for (const char* typed : {"192.168.000.001", "192.168..1", "192.168.0.01", " 192.168.0.1",
                              "192.168.0.1 ", "", "192.168.0.10", "192.168.0"}) {
        for (const FilterDirection choice :
             {FilterDirection::Input, FilterDirection::InputOutput}) {
            EXPECT_FALSE(Passes(toMe, DirectIp(choice, typed))) << '"' << typed << '"';
        }
        // Through keeps it, since no address equals the text.
        EXPECT_TRUE(Passes(toMe, DirectIp(FilterDirection::Through, typed))) << typed;
        // All compares nothing at all.
        EXPECT_TRUE(Passes(toMe, DirectIp(FilterDirection::All, typed))) << typed;
    }
}

TEST(PassesCaptureFilter, ProtocolStage) {
    Datagram tcp;
    Datagram udp;
    udp.protocol = ProtocolUdp;
    Datagram icmp;
    icmp.protocol = ProtocolIcmp;
    Datagram other;
    other.protocol = 2;  // never reaches the filter from the worker, but must not pass
    // Bit 1 stands for TCP, bit 2 for UDP and bit 4 for ICMP. For example, mask 5 ticks TCP and
    // ICMP, so the UDP datagram fails and the other two pass.
    for (int mask = 0; mask < 8; ++mask) {
        FilterSettings s;
        s.Tcp = (mask & 1) != 0;
        s.Udp = (mask & 2) != 0;
        s.Icmp = (mask & 4) != 0;
        EXPECT_EQ(Passes(tcp, s), s.Tcp) << mask;
        EXPECT_EQ(Passes(udp, s), s.Udp) << mask;
        EXPECT_EQ(Passes(icmp, s), s.Icmp) << mask;
        // Protocol 2 fails under all eight masks, including mask 7, which ticks all three
        // protocols.
        EXPECT_FALSE(Passes(other, s)) << mask;
    }
}

TEST(PassesCaptureFilter, EveryStageMustPass) {
    // The baseline uses slot 0 = 80, Input only, with UDP unticked, and the default datagram
    // passes every stage.
    FilterSettings s = SelectPorts({{0, 80}});
    s.Direction = FilterDirection::Input;
    s.Udp = false;
    Datagram d;  // TCP 1025 -> 80, In
    EXPECT_TRUE(Passes(d, s));
    // Each later check breaks one stage and first restores the field the previous check changed,
    // so exactly one stage fails each time.
    d.direction = PacketDirection::Out;
    EXPECT_FALSE(Passes(d, s)) << "direction fails";
    d.direction = PacketDirection::In;
    d.destPort = 81;
    EXPECT_FALSE(Passes(d, s)) << "port fails";
    d.destPort = 80;
    d.protocol = ProtocolUdp;
    EXPECT_FALSE(Passes(d, s)) << "protocol fails";
}

TEST(PassesCaptureFilter, DefaultsPassEverything) {
    const FilterSettings s;
    // All nine combinations of protocol and direction class pass under the default settings.
    for (const std::uint8_t protocol : {ProtocolIcmp, ProtocolTcp, ProtocolUdp}) {
        for (const PacketDirection cls :
             {PacketDirection::In, PacketDirection::Out, PacketDirection::Through}) {
            Datagram d;
            d.protocol = protocol;
            d.direction = cls;
            EXPECT_TRUE(Passes(d, s));
        }
    }
}

// IPv6 datagrams pass the same stages, except that an IPv4 address setting never names one of
// their addresses, and the ICMP tick stands for ICMPv6.
TEST(PassesCaptureFilterIpv6, StagesApplyToBothVersionsAndIpv4AddressesMatchNoIpv6Datagram) {
    using D = FilterDirection;
    // The lambda builds an IPv6 datagram with empty address texts, so no address can equal the
    // setting's text.
    auto passes = [](std::uint8_t protocol, PacketDirection direction, PortPair ports,
                     const FilterSettings& s) {
        IpDatagram datagram;
        datagram.Version = 6;
        datagram.Protocol = protocol;
        datagram.Direction = direction;
        datagram.Ports = ports;
        return PassesCaptureFilter(datagram, "", "", s);
    };
    const PortPair web{1025, 80};
    // The address stage: as if neither address were the setting's.
    for (const AddressFilterMode mode :
         {AddressFilterMode::DirectIp, AddressFilterMode::DirectMac}) {
        // The expected answers match the "elsewhere" column of AddressStageCases: only All and
        // Through keep a datagram that has neither of its addresses equal to the setting's.
        for (const auto& [choice, passesAny] :
             std::vector<std::pair<D, bool>>{{D::All, true},
                                             {D::Input, false},
                                             {D::Output, false},
                                             {D::Through, true},
                                             {D::InputOutput, false}}) {
            FilterSettings s = DirectIp(choice, "::1");
            s.AddressMode = mode;
            for (const PacketDirection cls : {PacketDirection::In, PacketDirection::Out}) {
                EXPECT_EQ(passes(ProtocolTcp, cls, web, s), passesAny)
                    << static_cast<int>(choice) << " mode " << static_cast<int>(mode);
            }
        }
    }
    // Direction classes under Local.
    FilterSettings local;
    local.Direction = D::Input;
    EXPECT_TRUE(passes(ProtocolTcp, PacketDirection::In, web, local));
    EXPECT_FALSE(passes(ProtocolTcp, PacketDirection::Out, web, local));
    local.Direction = D::Through;
    EXPECT_TRUE(passes(ProtocolUdp, PacketDirection::Through, web, local));
    // Ports: TCP and UDP only; ICMPv6 passes the stage.
    const FilterSettings port80 = SelectPorts({{0, 80}});
    EXPECT_TRUE(passes(ProtocolTcp, PacketDirection::In, web, port80));
    // Port 53 on one side and 1025 on the other: neither equals slot 0's 80.
    EXPECT_FALSE(passes(ProtocolUdp, PacketDirection::In, {1025, 53}, port80));
    EXPECT_FALSE(passes(ProtocolUdp, PacketDirection::In, {0, 0}, port80));  // a later fragment
    // ICMPv6, with no ports at all, passes the port stage even with slot 0 = 80.
    EXPECT_TRUE(passes(ProtocolIcmpv6, PacketDirection::In, {}, port80));
    // Protocol ticks: ICMP stands for ICMPv6; ICMP over IPv6 (1) is no kept protocol.
    FilterSettings noIcmp;
    noIcmp.Icmp = false;
    EXPECT_FALSE(passes(ProtocolIcmpv6, PacketDirection::In, {}, noIcmp));
    EXPECT_TRUE(passes(ProtocolIcmpv6, PacketDirection::In, {}, FilterSettings{}));
    // Protocol number 1 inside IPv6 fails even under the defaults, because the ICMP tick covers
    // only ICMPv6 there.
    EXPECT_FALSE(passes(ProtocolIcmp, PacketDirection::In, {}, FilterSettings{}));
    FilterSettings noTcp;
    noTcp.Tcp = false;
    EXPECT_FALSE(passes(ProtocolTcp, PacketDirection::In, web, noTcp));
    // Unticking TCP drops only TCP; UDP with the same ports still passes.
    EXPECT_TRUE(passes(ProtocolUdp, PacketDirection::In, web, noTcp));
}

}  // namespace
}  // namespace quillon
