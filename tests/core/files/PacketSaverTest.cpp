/*
 * Checks SavePackets, which writes the store's packets named by a list of numbers to one file in a
 * chosen form: whole datagrams, transport data only, an ASCII dump, a pcap file or a JSON array of
 * dissected layers. Each test records datagrams into a PacketStore, saves a list, then reads the
 * file back byte for byte or through libpcap, nlohmann::json or tshark. SaveOutcome reports
 * status, errno and packets written; a SaveControl lets a test cancel and watch the PacketsSaved
 * count before each batch. Cases cover list order, skipped numbers, replaced files, a full disk,
 * concurrent recording and cancellation.
 */
#include "core/files/PacketSaver.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/datagram/IpDatagram.h"
#include "core/store/PacketStore.h"
#include "tests/core/dissect/PacketFixtures.h"
#include "tests/core/store/PacketFixtures.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/TempFolder.h"

namespace quillon {
namespace {

using test::CommandOutput;

namespace fs = std::filesystem;
using quillon::testing::MakeDatagram;
using quillon::testing::Packet;
using quillon::testing::RecordDatagram;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A TCP segment of `totalLength` bytes whose payload bytes carry `mark`.
std::vector<std::uint8_t> TcpOfLength(std::size_t totalLength, std::uint8_t mark) {
    auto spec = Packet(ProtocolTcp, {198, 18, 0, 1}, {198, 18, 0, 2}, 49152, 80);
    // The 40 taken off are the 20-byte IP header and the bare 20-byte TCP header, so totalLength
    // must be at least 40; TcpOfLength(60, m) carries 20 bytes of m.
    spec.Payload.assign(totalLength - 40, mark);
    return MakeDatagram(spec);
}

// Lowercase hex, two digits per byte and no separator, the form tshark prints in frame_raw.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// The records libpcap reads from a pcap file, or an error text in `error`.
struct PcapRecord {
    std::int64_t Seconds = 0;
    std::int64_t Micros = 0;
    std::uint32_t Length = 0;
    std::string Bytes;
};
// Reads a saved file through libpcap as a second reader; linkType is set only when the file opens.
std::vector<PcapRecord> ReadPcap(const fs::path& path, int* linkType, std::string* error) {
    std::vector<PcapRecord> records;
    char message[PCAP_ERRBUF_SIZE];
    pcap_t* file = pcap_open_offline(path.c_str(), message);
    if (file == nullptr) {
        *error = message;
        return records;
    }
    *linkType = pcap_datalink(file);
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int result;
    // pcap_next_ex returns 1 per record and PCAP_ERROR_BREAK at a clean end of file; any other
    // result, such as a record cut short, leaves libpcap's error text in `error`, so an empty
    // error means every record was read whole.
    while ((result = pcap_next_ex(file, &header, &data)) == 1) {
        // Each record keeps the header's original length but only caplen bytes of data.
        records.push_back({header->ts.tv_sec, header->ts.tv_usec, header->len,
                           std::string(reinterpret_cast<const char*>(data), header->caplen)});
    }
    if (result != PCAP_ERROR_BREAK)
        *error = pcap_geterr(file);
    pcap_close(file);
    return records;
}

class PacketSaverTest : public ::testing::Test {
  protected:
    // Each test starts from ResetCaptureStore, and the tests rely on packets then being numbered
    // from 1 in recording order.
    void SetUp() override { ASSERT_TRUE(store.ResetCaptureStore(4)); }
    void TearDown() override {
        // mounted is set only after a mount succeeds, so a test that skipped unmounts nothing.
        if (!mounted.empty()) {
            EXPECT_EQ(umount(mounted.c_str()), 0) << std::strerror(errno);
        }
    }

    // Records `datagram` with the capture's time stamp `timestampUs`.
    void Record(const std::vector<std::uint8_t>& datagram, std::int64_t timestampUs = 0) {
        ASSERT_TRUE(RecordDatagram(store, datagram, {198, 18, 0, 1}, 45000.5, timestampUs));
    }

    quillon::test::TempFolder temp_{"saver"};
    // dir is read from temp_, which must stay declared before it.
    fs::path dir = temp_.Path();
    fs::path mounted;
    PacketStore store;
};

TEST_F(PacketSaverTest, FullFormHoldsEachListedDatagramWholeInListOrderAndReplacesTheOldFile) {
    const auto a = TcpOfLength(40, 0xA1);
    const auto b = TcpOfLength(60, 0xB2);
    const auto c = TcpOfLength(1500, 0xC3);
    Record(a);
    Record(b);
    Record(c);
    const fs::path path = dir / "full.pd";
    // After the save the size is 1600 (40 + 60 + 1500), not 5000, so the older file was replaced
    // rather than written over in place.
    std::ofstream(path) << std::string(5000, 'x');  // an older, longer file

    // Both flushing settings must give the same bytes and count.
    for (const bool diskFlush : {true, false}) {
        const SaveOutcome outcome =
            SavePackets(store, {1, 2, 3}, SaveForm::BinaryFull, path.string(), diskFlush);
        EXPECT_EQ(outcome.Result, SaveOutcome::Status::Saved);
        EXPECT_EQ(outcome.PacketsWritten, 3);
        EXPECT_EQ(fs::file_size(path), 1600u);
        EXPECT_EQ(ReadFile(path), Text(a) + Text(b) + Text(c));
    }

    // The list's order, not the store's.
    ASSERT_EQ(SavePackets(store, {3, 1}, SaveForm::BinaryFull, path.string(), true).Result,
              SaveOutcome::Status::Saved);
    EXPECT_EQ(ReadFile(path), Text(c) + Text(a));
}

TEST_F(PacketSaverTest, DataOnlyFormOfPacketsWithoutDataIsAnEmptyFile) {
    Record(MakeDatagram(Packet(ProtocolTcp)));  // a bare 20-byte TCP header
    Record(MakeDatagram(Packet(ProtocolUdp)));
    Record(MakeDatagram(Packet(ProtocolIcmp)));  // identifier and sequence count as data
    auto tcpWithOptions = Packet(ProtocolTcp);
    tcpWithOptions.TcpHeaderLength = 32;  // a SYN with 12 bytes of options
    Record(MakeDatagram(tcpWithOptions));
    const fs::path path = dir / "data.pd";

    // Packets 1, 2 and 4 carry no data, so the file exists but is empty while all three still
    // count as written.
    SaveOutcome outcome =
        SavePackets(store, {1, 2, 4}, SaveForm::BinaryDataOnly, path.string(), true);
    EXPECT_EQ(outcome.Result, SaveOutcome::Status::Saved);
    EXPECT_EQ(outcome.PacketsWritten, 3);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);

    // An echo request's identifier and sequence number are data.
    auto udp = Packet(ProtocolUdp);
    udp.Payload = {'h', 'i'};
    Record(MakeDatagram(udp));
    // Packet 3 gives its 4 identifier and sequence bytes, here zeros, then packet 5 its "hi", in
    // list order.
    outcome = SavePackets(store, {3, 5}, SaveForm::BinaryDataOnly, path.string(), true);
    EXPECT_EQ(outcome.Result, SaveOutcome::Status::Saved);
    EXPECT_EQ(ReadFile(path), std::string(4, '\0') + "hi");
}

TEST_F(PacketSaverTest, AsciiDumpKeepsThePacketsOwnNumbersWithGaps) {
    // Packet numbers 1 to 5 hold i = 0 to 4; even i is TCP and odd UDP, source port 1000 + i, so
    // listed numbers 2 and 4 are both UDP, with ports 1001 and 1003.
    for (int i = 0; i < 5; ++i)
        Record(MakeDatagram(Packet(i % 2 == 0 ? ProtocolTcp : ProtocolUdp, {198, 18, 0, 1},
                                   {198, 18, 0, 2}, static_cast<std::uint16_t>(1000 + i), 53)));
    const fs::path path = dir / "dump.txt";
    ASSERT_EQ(SavePackets(store, {2, 4}, SaveForm::Ascii, path.string(), false).Result,
              SaveOutcome::Status::Saved);
    const std::string text = ReadFile(path);
    const std::string separator(54, '-');
    // Each block opens with nine dashes, the packet's own number padded to five digits, 54 more
    // dashes and CRLF; the first block is 00002, not a count of saved packets.
    const std::string first = "--------- 00002 " + separator + "\r\n";
    const std::string second = "--------- 00004 " + separator + "\r\n";
    ASSERT_EQ(text.rfind(first, 0), 0u) << text;
    const std::size_t secondAt = text.find(second);
    ASSERT_NE(secondAt, std::string::npos) << text;
    // The next header after the first block is packet 4's, so nothing of packets 3 or 5 lies
    // between.
    EXPECT_EQ(text.find("---------", first.size()), secondAt);
    EXPECT_NE(text.find("[Ethernet type]           0800\r\n"), std::string::npos);
    EXPECT_NE(text.find("[IP Version]              4\r\n"), std::string::npos);
    EXPECT_NE(text.find("[Source port]             1001\r\n"), std::string::npos);
    EXPECT_NE(text.find("[Source port]             1003\r\n", secondAt), std::string::npos);
    EXPECT_NE(text.find("[Protocol]                UDP\r\n"), std::string::npos);
    // No TCP packet was listed, so no line may name TCP.
    EXPECT_EQ(text.find("[Protocol]                TCP"), std::string::npos);
}

TEST_F(PacketSaverTest, NumbersTheStoreDoesNotCoverAreSkipped) {
    const auto a = TcpOfLength(44, 0x11);
    Record(a);
    const fs::path path = dir / "skip.pd";
    // Only packet 1 exists; 0, 2, the negative number and the far one are passed over without
    // failing the save.
    const SaveOutcome outcome =
        SavePackets(store, {0, 1, 2, -5, 655352}, SaveForm::BinaryFull, path.string(), true);
    EXPECT_EQ(outcome.Result, SaveOutcome::Status::Saved);
    EXPECT_EQ(outcome.PacketsWritten, 1);
    EXPECT_EQ(ReadFile(path), Text(a));
}

TEST_F(PacketSaverTest, AFileThatCannotBeMadeOrReplacedIsAFailure) {
    Record(TcpOfLength(40, 0));
    // A missing folder fails creation with ENOENT before any packet is written.
    const SaveOutcome missingDir = SavePackets(store, {1}, SaveForm::BinaryFull,
                                               (dir / "no-such-dir" / "x.pd").string(), false);
    EXPECT_EQ(missingDir.Result, SaveOutcome::Status::WriteFailed);
    EXPECT_EQ(missingDir.Error, ENOENT);
    EXPECT_EQ(missingDir.PacketsWritten, 0);

    // A directory in the chosen name's place cannot be deleted as a file.
    fs::create_directories(dir / "taken.pd" / "inside");
    // The old file at the path is deleted first; a non-empty folder there makes that step fail,
    // and the folder and its contents survive.
    const SaveOutcome taken =
        SavePackets(store, {1}, SaveForm::BinaryFull, (dir / "taken.pd").string(), true);
    EXPECT_EQ(taken.Result, SaveOutcome::Status::DeleteFailed);
    EXPECT_NE(taken.Error, 0);
    EXPECT_TRUE(fs::is_directory(dir / "taken.pd" / "inside"));
}

TEST_F(PacketSaverTest, DetailsFormWritesEachListedPacketsLayersAsOneJsonArray) {
    // A SYN stamped 1700000000.123456 with an MSS option: kind 2, length 4, value 0x05b4 = 1460.
    Record(quillon::test::TcpPacket(51234, 443, 1000, 0, 0x02, {}, {2, 4, 0x05, 0xb4}),
           1700000000123456);
    // An IPv6 datagram, which the program's own forms leave out: details take it.
    const auto v6 = quillon::test::Over6(17, quillon::test::Udp(5353, 5353, {1, 2, 3}), 6);
    const ByteView view(v6.data(), v6.size());
    // Its udp.length below is the 8-byte UDP header plus 3 payload bytes, 11.
    ASSERT_TRUE(store.RecordMemoryPacket(view, DecodeIpDatagram(view, {}, {}), {}, {}, 45000.5));
    Record(TcpOfLength(40, 0));

    const fs::path path = dir / "details.json";
    std::ofstream(path) << std::string(5000, 'x');  // an older, longer file
    SaveOutcome outcome =
        SavePackets(store, {3, 1, 2}, SaveForm::PacketDetailsJson, path.string(), true);
    EXPECT_EQ(outcome.Result, SaveOutcome::Status::Saved);
    EXPECT_EQ(outcome.PacketsWritten, 3);
    EXPECT_EQ(outcome.Ipv6NotWritten, 0);
    auto json =
        nlohmann::json::parse(ReadFile(path));  // not const: a missing key fails, not aborts
    ASSERT_EQ(json.size(), 3u);
    EXPECT_EQ(json[0]["number"], 3) << "the list's order, each packet by its own number";
    EXPECT_EQ(json[1]["number"], 1);
    EXPECT_EQ(json[1]["time"], "1700000000.123456");
    EXPECT_EQ(json[1]["layers"]["ip"]["ip.ttl"], 64);
    EXPECT_EQ(
        json[1]["layers"]["tcp"]["tcp.options_tree"]["tcp.option_kind_tree"]["tcp.options.mss_val"],
        1460);
    EXPECT_EQ(json[2]["layers"]["ipv6"]["ipv6.hlim"], 64);
    EXPECT_EQ(json[2]["layers"]["udp"]["udp.length"], 11);

    // Cancelled or with nothing to save, the file is still one valid array.
    SaveControl control;
    // A cancel set before the call still replaces the three packets' array with an empty one.
    control.Cancel = true;
    outcome =
        SavePackets(store, {1, 2}, SaveForm::PacketDetailsJson, path.string(), false, &control);
    EXPECT_EQ(outcome.Result, SaveOutcome::Status::Cancelled);
    EXPECT_EQ(nlohmann::json::parse(ReadFile(path)), nlohmann::json::array());
    // With an empty list the file is likewise "[]"; this outcome is not checked.
    outcome = SavePackets(store, {}, SaveForm::PacketDetailsJson, path.string(), false);
    EXPECT_EQ(nlohmann::json::parse(ReadFile(path)), nlohmann::json::array());
}

TEST_F(PacketSaverTest, SavingWhileTheWorkerRecordsKeepsTheListedPacketsWhole) {
    std::string expected;
    std::vector<std::int32_t> numbers;
    for (int i = 1; i <= 200; ++i) {
        const auto datagram =
            TcpOfLength(40 + static_cast<std::size_t>(i), static_cast<std::uint8_t>(i));
        Record(datagram);
        numbers.push_back(i);
        expected += Text(datagram);
    }
    // The worker goes on appending, which may move nothing the saver reads.
    std::thread worker([this] {
        const auto datagram = TcpOfLength(100, 0xEE);
        // The worker's results are not asserted; the check is that every save still matches the
        // first 200 packets byte for byte.
        for (int i = 0; i < 20000; ++i)
            RecordDatagram(store, datagram);
    });
    const fs::path path = dir / "live.pd";
    SaveOutcome outcome;
    // Twenty rounds give saves many chances to overlap the worker's appends; only the last outcome
    // and file are checked.
    for (int round = 0; round < 20; ++round)
        outcome = SavePackets(store, numbers, SaveForm::BinaryFull, path.string(), false);
    worker.join();
    EXPECT_EQ(outcome.Result, SaveOutcome::Status::Saved);
    EXPECT_EQ(ReadFile(path), expected);
}

// A file system of 64 KiB fills before 60 datagrams of 1500 bytes are saved, in every form.
TEST_F(PacketSaverTest, AFullDiskEndsTheSaveWithTheEarlierPacketsWholeInTheFile) {
    // Mounting needs root, so other users skip rather than fail.
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const fs::path mountPoint = dir / "small";
    fs::create_directory(mountPoint);
    // 64 KiB holds under 44 datagrams of 1500 bytes in binary form, so every form runs out of
    // space partway through the 60.
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounted = mountPoint;

    std::vector<std::int32_t> numbers;
    std::string all;
    for (int i = 1; i <= 60; ++i) {
        const auto datagram = TcpOfLength(1500, static_cast<std::uint8_t>(i));
        // Stamping 1700000000000000 + i microseconds puts i in the microsecond part, which the
        // pcap check compares with the count written.
        Record(datagram, 1700000000000000 + i);
        numbers.push_back(i);
        all += Text(datagram);
    }
    for (const SaveForm form :
         {SaveForm::BinaryFull, SaveForm::Ascii, SaveForm::Pcap, SaveForm::PacketDetailsJson}) {
        for (const bool diskFlush : {true, false}) {
            SCOPED_TRACE(std::string(diskFlush ? "flushing" : "nodiskflush") + " form " +
                         std::to_string(static_cast<int>(form)));
            const fs::path path = mountPoint / "full";
            const SaveOutcome outcome = SavePackets(store, numbers, form, path.string(), diskFlush);
            EXPECT_EQ(outcome.Result, SaveOutcome::Status::WriteFailed);
            EXPECT_EQ(outcome.Error, ENOSPC);
            EXPECT_GT(outcome.PacketsWritten, 5);
            EXPECT_LT(outcome.PacketsWritten, 60);
            const auto written = static_cast<std::size_t>(outcome.PacketsWritten);
            const std::string saved = ReadFile(path);
            if (form == SaveForm::BinaryFull) {
                // Only whole datagrams stay: the file is exactly the first `written` packets, 1500
                // bytes each.
                EXPECT_EQ(saved, all.substr(0, written * 1500u));
            } else if (form == SaveForm::Ascii) {
                std::size_t blocks = 0;
                for (std::size_t at = saved.find("--------- "); at != std::string::npos;
                     at = saved.find("--------- ", at + 1))
                    ++blocks;
                EXPECT_EQ(blocks, written);
                // The last block ends with its last hexadecimal line.
                char mark[8];
                // Packet i's payload bytes all equal i and packets go out in order, so the last
                // written is number `written`; its dump ends with four such bytes in uppercase hex
                // and CRLF, 4 x 3 + 2 = 14 characters, e.g. "14 14 14 14 \r\n" for 20.
                std::snprintf(mark, sizeof mark, "%02X ", outcome.PacketsWritten);
                EXPECT_EQ(saved.substr(saved.size() - 14),
                          std::string(mark) + mark + mark + mark + "\r\n");
            } else if (form == SaveForm::PacketDetailsJson) {
                // Cut back to the objects written whole: closing the array makes it read.
                std::string closed = saved;
                while (!closed.empty() && closed.back() != '}')
                    closed.pop_back();
                // substr(2) drops the two characters the saved array is taken to open with before
                // its first object; the objects up to the last '}' must then parse, `written` of
                // them.
                const auto json = nlohmann::json::parse("[" + closed.substr(2) + "]");
                EXPECT_EQ(json.size(), written);
                EXPECT_EQ(json.back()["number"], outcome.PacketsWritten);
            } else {
                int linkType = 0;
                std::string error;
                const auto records = ReadPcap(path, &linkType, &error);
                EXPECT_EQ(error, "");
                ASSERT_EQ(records.size(), written);
                EXPECT_EQ(records.back().Bytes, all.substr((written - 1) * 1500u, 1500u));
                // Packet `written` was stamped 1700000000000000 + written microseconds, so its
                // microsecond part equals the count.
                EXPECT_EQ(records.back().Micros, static_cast<std::int64_t>(written));
            }
            // Removing the file frees the space for the next form and setting.
            fs::remove(path);
        }
    }
}

TEST_F(PacketSaverTest, ManyBatchesGiveTheSameBytesAsOnePacketAtATime) {
    std::vector<std::int32_t> numbers;
    std::string full;
    std::string data;
    for (int i = 1; i <= 2000; ++i) {
        // Lengths 40 + (i x 7 mod 1461) run from 40 to 1500, so packets of many sizes, some
        // without data, meet batch bounds; data gathers the length - 40 payload bytes of value i.
        const std::size_t length = 40 + static_cast<std::size_t>(i * 7 % 1461);
        Record(TcpOfLength(length, static_cast<std::uint8_t>(i)));
        full += Text(TcpOfLength(length, static_cast<std::uint8_t>(i)));
        data += std::string(length - 40, static_cast<char>(i));
        numbers.push_back(i);
    }
    // More than 1 MiB, so a single save takes several batches.
    ASSERT_GT(full.size(), 1u << 20);
    const fs::path path = dir / "all";
    for (const bool diskFlush : {true, false}) {
        SavePackets(store, numbers, SaveForm::BinaryFull, path.string(), diskFlush);
        EXPECT_EQ(ReadFile(path), full);
        SavePackets(store, numbers, SaveForm::BinaryDataOnly, path.string(), diskFlush);
        EXPECT_EQ(ReadFile(path), data);
    }
    // The dump (about three times the bytes) against runs of 100 packets, each one batch.
    std::string inRuns;
    // Stepping by 100 needs the list's size to be a multiple of 100; 2000 gives 20 runs. Each save
    // replaces the file, so its text is taken before the next run.
    for (auto run = numbers.begin(); run != numbers.end(); run += 100) {
        SavePackets(store, std::vector<std::int32_t>(run, run + 100), SaveForm::Ascii,
                    path.string(), false);
        inRuns += ReadFile(path);
    }
    const SaveOutcome outcome = SavePackets(store, numbers, SaveForm::Ascii, path.string(), true);
    EXPECT_EQ(outcome.PacketsWritten, 2000);
    // One save of 2000 equals the 20 runs joined, so a packet's dump depends neither on batch
    // bounds nor on its place in the list.
    EXPECT_EQ(ReadFile(path), inRuns);
}

// With flushing, a packet counts only once a flush holds it, and one flush serves several
// batches; without, a packet counts once it is in the file.
TEST_F(PacketSaverTest, PacketsCountOnlyOnceTheFlushThatHoldsThemIsDone) {
    ASSERT_TRUE(store.ResetCaptureStore(16));
    std::vector<std::int32_t> numbers;
    for (int i = 1; i <= 8000; ++i) {  // 12 MB: twelve batches, more than one flush
        Record(TcpOfLength(1500, static_cast<std::uint8_t>(i)));
        numbers.push_back(i);
    }
    for (const bool diskFlush : {true, false}) {
        SCOPED_TRACE(diskFlush ? "flushing" : "nodiskflush");
        SaveControl control;
        std::vector<std::int32_t> seen;  // the count as each batch is about to be written
        // The count is read as each batch is about to be written, so it shows what earlier batches
        // have made count.
        control.BeforeBatch = [&] { seen.push_back(control.PacketsSaved.load()); };
        const SaveOutcome outcome = SavePackets(store, numbers, SaveForm::BinaryFull,
                                                (dir / "counted").string(), diskFlush, &control);
        EXPECT_EQ(outcome.Result, SaveOutcome::Status::Saved);
        EXPECT_EQ(outcome.PacketsWritten, 8000);
        EXPECT_EQ(control.PacketsSaved.load(), 8000);
        ASSERT_GE(seen.size(), 12u);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        // Without flushing the first batch counts once written; with it, not yet.
        EXPECT_EQ(seen[1] > 0, !diskFlush);
        const std::size_t batches = seen.size();
        // seen is sorted, so std::unique leaves one entry per value: flushing gives 0 and one or
        // two flush totals; without flushing every batch adds, so every value differs.
        const auto distinct =
            static_cast<std::size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
        if (diskFlush) {
            EXPECT_GT(distinct, 1u);
            EXPECT_LE(distinct, 3u);
        } else {
            EXPECT_EQ(distinct, batches);
        }
    }
}

TEST_F(PacketSaverTest, CancelKeepsThePacketsAlreadyTakenWhole) {
    ASSERT_TRUE(store.ResetCaptureStore(8));
    std::vector<std::int32_t> numbers;
    std::string all;
    for (int i = 1; i <= 3000; ++i) {
        const auto datagram = TcpOfLength(1500, static_cast<std::uint8_t>(i));
        Record(datagram);
        all += Text(datagram);
        numbers.push_back(i);
    }
    const fs::path path = dir / "cancelled";
    for (const SaveForm form : {SaveForm::BinaryFull, SaveForm::Pcap}) {
        for (const bool diskFlush : {true, false}) {
            SCOPED_TRACE(std::string(diskFlush ? "flushing" : "nodiskflush"));
            // Cancelled before it began: a new, empty file (a pcap file's header alone).
            SaveControl early;
            early.Cancel = true;
            SaveOutcome outcome =
                SavePackets(store, numbers, form, path.string(), diskFlush, &early);
            EXPECT_EQ(outcome.Result, SaveOutcome::Status::Cancelled);
            EXPECT_EQ(outcome.PacketsWritten, 0);
            // A pcap file gets its 24-byte global header even with no packets; the binary form
            // stays at 0 bytes.
            EXPECT_EQ(fs::file_size(path), form == SaveForm::Pcap ? 24u : 0u);

            // Cancelled as the first batch goes out: that batch stays, whole.
            SaveControl control;
            // Cancel is set as the first batch is about to go out; that batch is still written
            // whole and the save stops after it.
            control.BeforeBatch = [&control] { control.Cancel = true; };
            outcome = SavePackets(store, numbers, form, path.string(), diskFlush, &control);
            EXPECT_EQ(outcome.Result, SaveOutcome::Status::Cancelled);
            EXPECT_GT(outcome.PacketsWritten, 0);
            EXPECT_LT(outcome.PacketsWritten, 3000);
            // Even when flushing, the count equals the packets written, so a cancelled save
            // settles its count before returning.
            EXPECT_EQ(control.PacketsSaved.load(), outcome.PacketsWritten);
            const auto written = static_cast<std::size_t>(outcome.PacketsWritten);
            if (form == SaveForm::BinaryFull) {
                EXPECT_EQ(ReadFile(path), all.substr(0, written * 1500u));
            } else {
                int linkType = 0;
                std::string error;
                // libpcap reads exactly `written` records with no error, so no record is cut off
                // at the end.
                EXPECT_EQ(ReadPcap(path, &linkType, &error).size(), written);
                EXPECT_EQ(error, "");
            }
        }
    }
}

// tshark, an independent reader, gets every listed packet back with its bytes and time stamp.
TEST_F(PacketSaverTest, PcapFormReadsBackThroughTsharkWithTheSameBytesAndTimes) {
    if (CommandOutput("command -v tshark").empty())
        GTEST_SKIP() << "tshark is not installed";
    struct Case {
        std::vector<std::uint8_t> Datagram;
        std::int64_t TimestampUs;
        // tshark prints epoch time with nine decimals, so each microsecond value gains three
        // zeros.
        const char* EpochText;
    };
    auto udp = Packet(ProtocolUdp, {198, 18, 0, 2}, {198, 18, 0, 1}, 5353, 53);
    udp.Payload = {'q', 'u', 'i', 'l', 'l', 'o', 'n'};
    auto icmp = Packet(ProtocolIcmp);
    icmp.Payload.assign(56, 0x5A);
    const Case cases[] = {
        {TcpOfLength(40, 0), 1700000000123456, "1700000000.123456000"},
        {MakeDatagram(udp), 1700000000999999, "1700000000.999999000"},
        {MakeDatagram(icmp), 0, "0.000000000"},
        {TcpOfLength(1500, 0xC3), 1700000001000001, "1700000001.000001000"},
        {TcpOfLength(9000, 0x7E), 4102444800000000, "4102444800.000000000"},  // year 2100
    };
    std::vector<std::int32_t> numbers;
    for (const Case& c : cases) {
        Record(c.Datagram, c.TimestampUs);
        // The store numbers packets from 1 as recorded, so cases[k] becomes packet k + 1, which
        // the expected lines use as cases[number - 1].
        const std::int32_t number = store.PacketCount();
        numbers.push_back(number);
    }
    // Listed in another order than stored, and one packet left out.
    numbers = {1, 4, 2, 5};
    const fs::path path = dir / "saved.pcap";
    // Packet 3, the ICMP echo stamped at time 0, is the one left out.
    const SaveOutcome outcome = SavePackets(store, numbers, SaveForm::Pcap, path.string(), true);
    ASSERT_EQ(outcome.Result, SaveOutcome::Status::Saved);
    EXPECT_EQ(outcome.PacketsWritten, 4);

    const std::string quoted = "'" + path.string() + "'";
    // frame.len and frame.cap_len both equal the datagram size, so even the 9000-byte packet is
    // stored uncut.
    const std::string fields =
        CommandOutput("tshark -r " + quoted +
                      " -T fields -E separator=, -e frame.time_epoch -e frame.len -e frame.cap_len"
                      " 2>/dev/null");
    std::string expected;
    for (const std::int32_t number : numbers) {
        const Case& c = cases[number - 1];
        const std::string length = std::to_string(c.Datagram.size());
        expected += std::string(c.EpochText) + "," + length + "," + length + "\n";
    }
    EXPECT_EQ(fields, expected);

    // The raw bytes of each frame, as tshark reads them.
    const std::string json = CommandOutput("tshark -r " + quoted + " -T json -x 2>/dev/null");
    std::vector<std::string> frames;
    const std::string key = "\"frame_raw\": [";
    // Each frame's raw bytes are the first quoted string after its "frame_raw": [ key, taken in
    // file order.
    for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
        const std::size_t open = json.find('"', at + key.size());
        const std::size_t close = json.find('"', open + 1);
        frames.push_back(json.substr(open + 1, close - open - 1));
    }
    ASSERT_EQ(frames.size(), numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(frames[i], Hex(cases[numbers[i] - 1].Datagram)) << "frame " << i + 1;

    int linkType = 0;
    std::string error;
    EXPECT_EQ(ReadPcap(path, &linkType, &error).size(), 4u);
    // The link type is raw IPv4, so each frame's bytes are the datagram itself with no link
    // header, which is why frame_raw matches Hex of the datagram.
    EXPECT_EQ(linkType, DLT_IPV4);
}

}  // namespace
}  // namespace quillon
