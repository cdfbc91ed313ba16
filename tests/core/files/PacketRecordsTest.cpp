/*
 * Checks how an IPv4 datagram is cut into records: DataRecord gives a view of the bytes after the
 * IP and transport headers, FullRecord a view of the whole datagram. Datagram writes only the
 * header fields the cutting reads and fills the rest with byte i = i. Each expected start is a sum
 * of header lengths traced from those fields, and the views must stay inside the bytes even where
 * the headers claim more than there is.
 */
#include "core/files/PacketRecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/datagram/IpHeader.h"

namespace quillon {
namespace {

// A datagram of `size` bytes: IPv4 header of `ipHeaderBytes`, the protocol, and byte i = i for the
// rest, with the TCP data offset nibble set where the transport header would hold it.
std::vector<std::uint8_t> Datagram(std::size_t size, std::uint8_t protocol,
                                   std::size_t ipHeaderBytes = 20, std::uint8_t tcpWords = 5) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    // Version 4 in the high nibble, header length in 32-bit words in the low: 20 bytes gives 0x45,
    // 24 gives 0x46.
    bytes[0] = static_cast<std::uint8_t>(0x40 | (ipHeaderBytes / 4));
    bytes[2] = static_cast<std::uint8_t>(size >> 8);
    bytes[3] = static_cast<std::uint8_t>(size);
    bytes[9] = protocol;
    // The data offset byte is set only when it lies inside the datagram, so short datagrams keep
    // their counting bytes.
    if (protocol == ProtocolTcp && ipHeaderBytes + 12 < size) {
        bytes[ipHeaderBytes + 12] = static_cast<std::uint8_t>(tcpWords << 4);
    }
    return bytes;
}

struct DataCase {
    const char* name;
    std::vector<std::uint8_t> datagram;
    std::uint8_t protocol;
    std::size_t dataStart;  // where the data record begins when not empty
    std::size_t dataSize;
};

TEST(PacketRecords, DataRecordStartsWhereTheTransportHeaderEnds) {
    auto fragment = Datagram(60, ProtocolTcp);
    fragment[6] = 0x00;  // fragment offset 185 x 8: the bytes after the IP header are payload
    fragment[7] = 0xB9;
    fragment[32] = 0x70;  // a payload byte where a first fragment's data offset would sit

    // Each start is IP header plus transport header: TCP of 8 words is 20 + 32 = 52, leaving 60 -
    // 52 = 8; UDP adds 8 and ICMP 4. In the fragment the 0x70 byte reads as 7 words, so 20 + 28 =
    // 48 and 12 remain.
    const DataCase cases[] = {
        {"TCP with 12 bytes of options: data at 52", Datagram(60, ProtocolTcp, 20, 8), ProtocolTcp,
         52, 8},
        {"TCP SYN without data: empty", Datagram(40, ProtocolTcp), ProtocolTcp, 40, 0},
        {"UDP of Total Length 32: 4 bytes", Datagram(32, ProtocolUdp), ProtocolUdp, 28, 4},
        {"ICMP echo: identifier and sequence count as data", Datagram(28, ProtocolIcmp),
         ProtocolIcmp, 24, 4},
        {"header 0x46 moves ICMP data on by 4", Datagram(40, ProtocolIcmp, 24), ProtocolIcmp, 28,
         12},
        {"header 0x46 moves UDP data on by 4", Datagram(40, ProtocolUdp, 24), ProtocolUdp, 32, 8},
        {"header 0x46 moves TCP data on by 4", Datagram(60, ProtocolTcp, 24), ProtocolTcp, 44, 16},
        {"a later fragment takes the same rule", fragment, ProtocolTcp, 48, 12},
        {"UDP header cut short: empty", Datagram(24, ProtocolUdp), ProtocolUdp, 24, 0},
        {"TCP data offset beyond the end: empty", Datagram(40, ProtocolTcp, 20, 15), ProtocolTcp,
         40, 0},
        {"IP header length beyond the end: empty", Datagram(40, ProtocolUdp, 60), ProtocolUdp, 40,
         0},
    };
    for (const DataCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteView datagram(c.datagram.data(), c.datagram.size());
        const ByteView data = DataRecord(datagram, c.protocol);
        ASSERT_EQ(data.size(), c.dataSize);
        if (c.dataSize > 0) {
            EXPECT_EQ(data.data(), c.datagram.data() + c.dataStart);
        }
        // FullRecord keeps the whole datagram in every case, since each Total Length equals the
        // buffer size.
        EXPECT_EQ(FullRecord(datagram).size(), c.datagram.size());
    }
}

TEST(PacketRecords, DataRecordOfATruncatedHeaderStaysWithinTheBytes) {
    for (const std::uint8_t protocol : {ProtocolIcmp, ProtocolTcp, ProtocolUdp}) {
        for (std::size_t size = 0; size <= 40; ++size) {
            // All-0xFF bytes claim a 60-byte IP header and, for TCP, a 60-byte transport header,
            // past the end of every size tried.
            std::vector<std::uint8_t> bytes(size, 0xFF);
            const ByteView datagram(bytes.data(), bytes.size());
            const ByteView data = DataRecord(datagram, protocol);
            EXPECT_GE(data.data(), datagram.begin());
            EXPECT_LE(data.end(), datagram.end())
                << "protocol " << int(protocol) << " size " << size;
        }
    }
}

TEST(PacketRecords, FullRecordsOfTwoDatagramsChainByTheirTotalLength) {
    const auto first = Datagram(52, ProtocolTcp);
    const auto second = Datagram(28, ProtocolIcmp);
    std::vector<std::uint8_t> file;
    for (const auto* datagram : {&first, &second}) {
        const ByteView record = FullRecord(ByteView(datagram->data(), datagram->size()));
        file.insert(file.end(), record.begin(), record.end());
    }
    // The first record's Total Length, read big-endian from bytes 2 and 3, is where the next
    // begins; 0x45 there opens the second datagram.
    const std::size_t secondAt = static_cast<std::size_t>(file[2] << 8 | file[3]);
    ASSERT_EQ(secondAt, 52u);
    EXPECT_EQ(file[secondAt], 0x45);
    EXPECT_EQ(file.size(), 80u);
}

}  // namespace
}  // namespace quillon
