/*
 * Tests the view-side filter that decides which captured records the list shows and how their rows
 * look. MatchPorts compares port slots with a record's ports, and PassesViewFilter combines the
 * port, direction and address stages. PassesViewProtocol applies the protocol ticks, and IsListed
 * needs both of these to pass. RowMarks chooses the In and Out marks, and PacketColumnText writes
 * each column's text. The direction and address tables come from FilterStageCases, which keeps the
 * view filter's expectations in one shared table.
 */
#include "core/view/ViewFilter.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/filters/FilterStageCases.h"

namespace quillon {
namespace {

using test::DirectIp;
using test::Me;
using test::Peer;

// Direction codes follow the order the direction test reads them: 0 for in, 1 for out, 2 for
// through. Length is fixed at 60, so no test depends on it except where it is overwritten.
TPacketRecord Record(std::uint8_t protocol, std::int32_t direction, std::int32_t sourcePort,
                     std::int32_t destPort, const char* source = Peer,
                     const char* destination = Me) {
    TPacketRecord r;
    r.Protocol = protocol;
    r.Direction = direction;
    r.SourcePort = sourcePort;
    r.DestPort = destPort;
    r.SourceIp.Assign(source);
    r.DestIp.Assign(destination);
    r.Length = 60;
    return r;
}

// Protocol 1 with -1 ports, as ICMP records carry no ports.
TPacketRecord Icmp(std::int32_t direction = 0) {
    return Record(1, direction, -1, -1);
}

// Fills slots from index 0 in the order given; the remaining slots keep their default. More values
// than there are slots would write past Ports.
FilterSettings SelectPorts(std::initializer_list<std::int32_t> used) {
    FilterSettings s;
    s.PortMode = PortFilterMode::SelectPorts;
    std::size_t i = 0;
    for (const std::int32_t port : used) {
        s.Ports[i++] = port;
    }
    return s;
}

TEST(MatchPorts, ComparesSignedSlotsWithTheRecordsSignedPorts) {
    PortSlots slots{};
    // A zero slot is empty, so an all-zero set matches nothing, even ports that are themselves 0.
    EXPECT_FALSE(MatchPorts(53, 53, slots));
    slots[5] = 53;
    EXPECT_TRUE(MatchPorts(53, 1024, slots));
    EXPECT_TRUE(MatchPorts(1024, 53, slots));
    // Only a slot holding the record's exact source or destination value matches, and -1 is never
    // taken as a match.
    EXPECT_FALSE(MatchPorts(-1, -1, slots));
    slots[0] = -1;
    slots[1] = 0;
    EXPECT_FALSE(MatchPorts(-1, -1, slots)) << "the -1 of ICMP matches no slot";
    EXPECT_FALSE(MatchPorts(0, 0, slots)) << "slot 0 is empty";
    slots[2] = 65535;
    EXPECT_FALSE(MatchPorts(-1, -1, slots)) << "full 32-bit values are compared";
    // 70000 - 65536 is 4464, the low 16 bits of 70000. It still does not match slot 70000, so
    // slots are not cut to 16 bits.
    slots[3] = 70000;
    EXPECT_FALSE(MatchPorts(70000 - 65536, 1, slots));
}

TEST(PassesViewFilter, PortStageDiffersFromTheCaptureFilter) {
    struct Case {
        const char* name;
        FilterSettings settings;
        TPacketRecord record;
        bool expected;
    };
    // SelectPorts refuses ICMP whatever the slots hold. The default settings (AllPorts) let it
    // through.
    const Case cases[] = {
        {"UDP from 53", SelectPorts({53}), Record(17, 0, 53, 40000), true},
        {"UDP to 53", SelectPorts({53}), Record(17, 0, 40000, 53), true},
        {"TCP on other ports", SelectPorts({53}), Record(6, 0, 80, 1025), false},
        {"ICMP never passes under SelectPorts", SelectPorts({53}), Icmp(), false},
        {"ICMP with no used slot", SelectPorts({}), Icmp(), false},
        {"ICMP with slots 0 and -1", SelectPorts({0, -1}), Icmp(), false},
        {"all slots empty drop TCP", SelectPorts({}), Record(6, 0, 80, 80), false},
        {"ICMP under AllPorts", FilterSettings{}, Icmp(), true},
        {"slot 65535 does not catch ICMP", SelectPorts({65535}), Icmp(), false},
        {"a slot in the twelfth place",
         [] {
             // Index 11 shows that the search reaches slots far past the first few, with every
             // earlier slot empty.
             FilterSettings s = SelectPorts({});
             s.Ports[11] = 8080;
             return s;
         }(),
         Record(6, 0, 8080, 1), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PassesViewFilter(c.record, c.settings), c.expected) << c.name;
    }
}

TEST(PassesViewFilter, DirectionStageUnderLocalReadsTheRecordCode) {
    // Under the default Local mode the direction stage reads only record.Direction, so the same
    // TCP record with codes 0, 1 and 2 gives the table's in, out and through answers.
    for (const test::DirectionStageCase& c : test::DirectionStageCases) {
        FilterSettings s;
        s.Direction = c.choice;
        s.IpText = Peer;  // ignored under Local
        const int choice = static_cast<int>(c.choice);
        EXPECT_EQ(PassesViewFilter(Record(6, 0, 1, 2), s), c.in) << choice;
        EXPECT_EQ(PassesViewFilter(Record(6, 1, 1, 2), s), c.out) << choice;
        EXPECT_EQ(PassesViewFilter(Record(6, 2, 1, 2), s), c.through) << choice;
    }
}

TEST(PassesViewFilter, AddressStageUnderDirectIp) {
    using D = FilterDirection;
    const TPacketRecord toMe = Record(6, 2, 1, 2, Peer, Me);
    const TPacketRecord fromMe = Record(6, 2, 1, 2, Me, Peer);
    const TPacketRecord elsewhere = Record(6, 0, 1, 2, Peer, "10.0.0.6");
    const TPacketRecord meToMe = Record(6, 1, 1, 2, Me, Me);
    for (const test::AddressStageCase& c : test::AddressStageCases) {
        for (const AddressFilterMode mode :
             {AddressFilterMode::DirectIp, AddressFilterMode::DirectMac}) {
            // The same expected results must hold under DirectMac as under DirectIp, so the view
            // filter compares IP addresses in both modes.
            FilterSettings s = DirectIp(c.choice);
            s.AddressMode = mode;
            const std::string name = std::to_string(static_cast<int>(c.choice)) + "/" +
                                     std::to_string(static_cast<int>(mode));
            EXPECT_EQ(PassesViewFilter(toMe, s), c.toMe) << name;
            EXPECT_EQ(PassesViewFilter(fromMe, s), c.fromMe) << name;
            EXPECT_EQ(PassesViewFilter(elsewhere, s), c.elsewhere) << name;
            EXPECT_EQ(PassesViewFilter(meToMe, s), c.meToMe) << name;
        }
    }
    // Texts that do not stand exactly as the dotted form match nothing.
    for (const char* typed : {"192.168.000.001", "192.168..1", "192.168.0.1 "}) {
        EXPECT_FALSE(PassesViewFilter(toMe, DirectIp(D::Input, typed))) << typed;
        // Through lists the record even though the text matches no address, because that choice
        // does not depend on an address match.
        EXPECT_TRUE(PassesViewFilter(toMe, DirectIp(D::Through, typed))) << typed;
    }
}

TEST(PassesViewFilter, PortsAndAddressesMustBothPass) {
    FilterSettings s = DirectIp(FilterDirection::Input);
    s.PortMode = PortFilterMode::SelectPorts;
    s.Ports[0] = 80;
    // Port 80 matches and Me is the destination, so both stages pass. Changing either the port or
    // the addresses makes it fail.
    EXPECT_TRUE(PassesViewFilter(Record(6, 0, 1025, 80, Peer, Me), s));
    EXPECT_FALSE(PassesViewFilter(Record(6, 0, 1025, 81, Peer, Me), s));
    EXPECT_FALSE(PassesViewFilter(Record(6, 0, 1025, 80, Me, Peer), s));
}

TEST(PassesViewProtocol, TicksDecideAndOtherProtocolsNeverPass) {
    // Bits 1, 2 and 4 of mask set TCP, UDP and ICMP, covering all eight combinations of ticks.
    for (int mask = 0; mask < 8; ++mask) {
        FilterSettings s;
        s.Tcp = (mask & 1) != 0;
        s.Udp = (mask & 2) != 0;
        s.Icmp = (mask & 4) != 0;
        EXPECT_EQ(PassesViewProtocol(Record(6, 0, 1, 2), s), s.Tcp) << mask;
        EXPECT_EQ(PassesViewProtocol(Record(17, 0, 1, 2), s), s.Udp) << mask;
        EXPECT_EQ(PassesViewProtocol(Record(1, 0, -1, -1), s), s.Icmp) << mask;
        // A protocol number other than 6, 17 or 1 fails under every combination, including all
        // three ticked.
        for (const std::uint8_t other : {0, 2, 41, 255}) {
            EXPECT_FALSE(PassesViewProtocol(Record(other, 0, 0, 0), s))
                << mask << " protocol " << int{other};
        }
    }
    FilterSettings noTcp;
    noTcp.Tcp = false;
    const TPacketRecord tcp = Record(6, 0, 1, 2);
    EXPECT_TRUE(PassesViewFilter(tcp, noTcp)) << "protocols are not part of PassesViewFilter";
    // IsListed adds the protocol ticks to PassesViewFilter, so unticking TCP hides the row. Under
    // default settings a GRE record (47) is never listed.
    EXPECT_FALSE(IsListed(tcp, noTcp));
    EXPECT_FALSE(IsListed(Record(47, 0, 0, 0), FilterSettings{}));
}

TEST(RowMarks, LocalUsesTheRecordDirection) {
    // With "Local" checked the marks come from the class, whatever the addresses.
    const TPacketRecord in = Record(6, 0, 1, 2, Me, Peer);
    const TPacketRecord out = Record(6, 1, 1, 2, Peer, Me);
    const TPacketRecord through = Record(6, 2, 1, 2, Me, Me);
    // The addresses here are set against the direction code, to show they are ignored. Through
    // gets neither mark.
    EXPECT_TRUE(RowMarks(in, true, Me).In);
    EXPECT_FALSE(RowMarks(in, true, Me).Out);
    EXPECT_FALSE(RowMarks(out, true, Me).In);
    EXPECT_TRUE(RowMarks(out, true, Me).Out);
    EXPECT_FALSE(RowMarks(through, true, Me).In);
    EXPECT_FALSE(RowMarks(through, true, Me).Out);
}

TEST(RowMarks, AnAddressDecidesWhenLocalIsNotChecked) {
    struct Case {
        const char* name;
        const char* source;
        const char* destination;
        bool in, out;
    };
    const Case cases[] = {
        {"from IpText is Out", Me, Peer, false, true},
        {"to IpText is In", Peer, Me, true, false},
        {"IpText to IpText shows In only", Me, Me, true, false},
        {"neither shows no mark", Peer, "10.0.0.6", false, false},
    };
    for (const Case& c : cases) {
        // The record's class is the opposite of what the addresses say, so it must be ignored.
        const TPacketRecord r = Record(6, 2, 1, 2, c.source, c.destination);
        const InOutMarks m = RowMarks(r, false, Me);
        EXPECT_EQ(m.In, c.in) << c.name;
        EXPECT_EQ(m.Out, c.out) << c.name;
    }
    // The zero-padded text does not equal the record's dotted address, so it marks nothing.
    const InOutMarks typed = RowMarks(Record(6, 0, 1, 2, Peer, Me), false, "192.168.000.001");
    EXPECT_FALSE(typed.In);
    EXPECT_FALSE(typed.Out);
}

TEST(PacketColumnText, WritesTheTenColumns) {
    TPacketRecord r = Record(6, 0, 1025, 80, "10.0.0.5", "192.168.0.1");
    // Only the fractional part of Time is shown: (14*3600 + 3*60 + 27.512) / 86400 of a day gives
    // 14:03:27.512. The whole part 45000 does not appear.
    r.Time = 45000 + (14 * 3600 + 3 * 60 + 27.512) / 86400.0;
    r.Length = 1500;
    const InOutMarks in{true, false};
    // Column order is In, Out, No, Time, Protocol, source and destination address, source and
    // destination port, Length. A set mark shows as "O".
    const std::string expected[PacketColumnCount] = {
        "O", "", "42", "14:03:27.512", "TCP", "10.0.0.5", "192.168.0.1", "1025", "80", "1500"};
    for (int col = 0; col < PacketColumnCount; ++col) {
        EXPECT_EQ(PacketColumnText(static_cast<PacketColumn>(col), r, 42, in), expected[col])
            << "column " << col;
    }
    EXPECT_EQ(PacketColumnText(PacketColumn::In, r, 42, {false, true}), "");
    EXPECT_EQ(PacketColumnText(PacketColumn::Out, r, 42, {false, true}), "O");
}

TEST(PacketColumnText, IcmpRowShows65535AsPorts) {
    const TPacketRecord icmp = Icmp();
    EXPECT_EQ(PacketColumnText(PacketColumn::Protocol, icmp, 1, {}), "ICMP");
    EXPECT_EQ(PacketColumnText(PacketColumn::SourcePort, icmp, 1, {}), "65535");
    EXPECT_EQ(PacketColumnText(PacketColumn::DestPort, icmp, 1, {}), "65535");
    EXPECT_EQ(PacketColumnText(PacketColumn::Protocol, Record(17, 0, 0, 0), 1, {}), "UDP");
    EXPECT_EQ(PacketColumnText(PacketColumn::Protocol, Record(2, 0, 0, 0), 1, {}), "???");
    // Ports show their low 16 bits, unsigned.
    EXPECT_EQ(PacketColumnText(PacketColumn::SourcePort, Record(6, 0, 70000, 0), 1, {}), "4464");
    EXPECT_EQ(PacketColumnText(PacketColumn::DestPort, Record(6, 0, 0, 0), 1, {}), "0");
    // The row number is not cut to 16 bits like the ports.
    EXPECT_EQ(PacketColumnText(PacketColumn::No, icmp, 655352, {}), "655352");
}

}  // namespace
}  // namespace quillon
