// The one pcap writer under both file families: a capture to a file in pcap mode and a save in
// the pcap form write the same file for the same datagrams and stamps, with one snap length and
// stamps before 1970 split with their microseconds in range.
#include "core/files/PcapWriter.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/files/CaptureFileWriter.h"
#include "core/files/PacketSaver.h"
#include "core/store/PacketStore.h"
#include "tests/core/store/PacketFixtures.h"
#include "tests/support/TempFolder.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using namespace quillon::testing;

// Reads the whole file as raw bytes, so the two outputs can be compared byte for byte.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a little-endian 32-bit value starting at `at`, taking the highest byte first. The bytes FF
// FF 00 00 give 65535. at() throws if the value runs past the end.
std::uint32_t U32At(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(bytes.at(at + static_cast<std::size_t>(i)));
    return value;
}

class PcapWriterTest : public ::testing::Test {
  protected:
    quillon::test::TempFolder temp_{"pcapwriter"};
    fs::path dir_ = temp_.Path();
};

TEST_F(PcapWriterTest, CaptureToFileAndSavingWriteTheSameFileWithStampsFloorSplit) {
    // One datagram and its stamp, with the record header's seconds and microseconds the file must
    // hold for it.
    struct Case {
        std::vector<std::uint8_t> Datagram;
        std::int64_t StampUs;
        std::uint32_t Seconds;  // as the file's 32-bit field holds them
        std::uint32_t Micros;
    };
    auto big = Packet(ProtocolUdp, {198, 18, 0, 1}, {198, 18, 0, 2}, 5, 6);
    big.Payload.assign(65535 - 28, 0xEE);
    // Stamps are floor-split. -1 µs becomes second -1, stored as 0xFFFFFFFF, plus 999999 µs.
    // -1000001 µs becomes second -2 plus 999999 µs. 0 splits to 0 and 0.
    const Case cases[] = {
        {MakeDatagram(Packet(ProtocolTcp)), 1700000000123456, 1700000000u, 123456u},
        {MakeDatagram(Packet(ProtocolIcmp)), -1, 0xFFFFFFFFu, 999999u},
        {MakeDatagram(Packet(ProtocolUdp)), -1000001, 0xFFFFFFFEu, 999999u},
        {MakeDatagram(big), 0, 0u, 0u},
    };

    const fs::path captured = dir_ / "captured.pcap";
    auto opened = CaptureFileWriter::Open(captured.string(), CaptureMode::Pcap);
    ASSERT_TRUE(opened.Writer);
    PacketStore store;
    ASSERT_TRUE(store.ResetCaptureStore(1));
    std::vector<std::int32_t> numbers;
    // Each case goes both to the capture writer and into the store, with the same bytes and stamp.
    // The two files can then come only from the same input.
    for (const Case& c : cases) {
        const ByteView view(c.Datagram.data(), c.Datagram.size());
        const IpHeader header = DecodeIpHeader(view, {198, 18, 0, 1});
        CaptureFileWriter::Packet packet;
        packet.Datagram = view;
        packet.Header = &header;
        packet.TimestampUs = c.StampUs;
        opened.Writer->Add(packet);
        ASSERT_TRUE(RecordDatagram(store, c.Datagram, {198, 18, 0, 1}, 45000.5, c.StampUs));
        // The store's count after each record is kept as the list of packets to save.
        numbers.push_back(store.PacketCount());
    }
    ASSERT_EQ(opened.Writer->Commit(false, true, nullptr), 0);
    // Resetting the writer closes the capture file before it is read.
    opened.Writer.reset();
    const fs::path saved = dir_ / "saved.pcap";
    ASSERT_EQ(SavePackets(store, numbers, SaveForm::Pcap, saved.string(), false).Result,
              SaveOutcome::Status::Saved);

    const std::string file = ReadFile(captured);
    EXPECT_EQ(ReadFile(saved), file) << "one writer, one file";
    ASSERT_GE(file.size(), 24u);
    // In the 24-byte pcap file header, the snap length sits at offset 16 and the link type at
    // offset 20.
    EXPECT_EQ(U32At(file, 16), static_cast<std::uint32_t>(PcapWriter::SnapLength));
    EXPECT_EQ(U32At(file, 16), 65535u);
    EXPECT_EQ(U32At(file, 20), static_cast<std::uint32_t>(DLT_IPV4));
    // Records follow the file header. Each one has a 16-byte header (seconds, microseconds,
    // captured length, original length) and then the datagram.
    std::size_t at = 24;
    for (const Case& c : cases) {
        ASSERT_LE(at + 16, file.size());
        EXPECT_EQ(U32At(file, at), c.Seconds) << c.StampUs;
        EXPECT_EQ(U32At(file, at + 4), c.Micros) << c.StampUs;
        EXPECT_EQ(U32At(file, at + 8), c.Datagram.size()) << c.StampUs;
        EXPECT_EQ(U32At(file, at + 12), c.Datagram.size()) << c.StampUs;
        EXPECT_EQ(file.substr(at + 16, c.Datagram.size()),
                  std::string(c.Datagram.begin(), c.Datagram.end()));
        at += 16 + c.Datagram.size();
    }
    // The file must end exactly after the last record, with no trailing bytes.
    EXPECT_EQ(at, file.size());
}

}  // namespace
}  // namespace quillon
