// Saving the listed packets through the main window's File > "Select Stream Data" entries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <climits>
#include <string>

#include "core/util/Format.h"
#include "tests/gui/mainwindow/MainWindowFixture.h"
#include "tests/core/store/PacketFixtures.h"

namespace quillon {
namespace {

using testing::MakeDatagram;
using testing::Packet;
using testing::RecordDatagram;

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

QByteArray Text(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// A TCP segment of `totalLength` bytes.
std::vector<std::uint8_t> TcpOfLength(std::size_t totalLength, std::uint8_t mark) {
    auto spec = Packet(ProtocolTcp, {198, 18, 0, 1}, {198, 18, 0, 2}, 49152, 80);
    spec.Payload.assign(totalLength - 40, mark);
    return MakeDatagram(spec);
}

std::string WorkingDirectory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) + "/" : std::string();
}

class Savers : public testing::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        Form->HostAddress = {198, 18, 0, 1};
        ASSERT_TRUE(Form->ResetCaptureStore());
        SavePath = dir.filePath("saved");
    }

    void Record(const std::vector<std::uint8_t>& datagram) {
        ASSERT_TRUE(RecordDatagram(Form->Store, datagram, Form->HostAddress));
    }

    QTemporaryDir dir;
};

TEST_F(Savers, FullFormOfThreeListedPacketsIsTheirBytesThenSaveFinished) {
    const auto a = TcpOfLength(40, 0xA1);
    const auto b = TcpOfLength(60, 0xB2);
    const auto c = TcpOfLength(1500, 0xC3);
    Record(a);
    Record(b);
    Record(c);
    Form->UpdatePacketList(true);
    ASSERT_EQ(Form->ListedRows(), 3);

    Form->BinaryType1->trigger();
    EXPECT_EQ(ReadAll(SavePath).size(), 1600);
    EXPECT_EQ(ReadAll(SavePath), Text(a) + Text(b) + Text(c));
    ASSERT_EQ(MessageTexts(), QStringList({"Save finished!"}));
    EXPECT_EQ(Messages[0].Icon, MessageIcon::Information);
    EXPECT_EQ(Messages[0].Caption, "Quillon");
    EXPECT_EQ(Messages[0].Owner, Form.get());
}

TEST_F(Savers, EachFormSetsUpTheSaveDialog) {
    Record(TcpOfLength(40, 0));
    Form->UpdatePacketList(true);
    struct Case {
        QAction* Entry;
        const char* Title;
        const char* Filter;
        const char* Suffix;
    };
    for (const Case& c :
         {Case{Form->BinaryType1, "Save packet(Binary type)", "Packet data|*.pd", "pd"},
          Case{Form->BinaryTypeDatasectiononly1, "Save packet(Binary type)", "Packet data|*.pd",
               "pd"},
          Case{Form->ASCIItype1, "Save packet(ASCII type)", "ASCII Packet data|*.txt", "txt"}}) {
        SCOPED_TRACE(c.Entry->objectName().toStdString());
        SaveRequests.clear();
        c.Entry->trigger();
        ASSERT_EQ(SaveRequests.size(), 1u);
        EXPECT_EQ(SaveRequests[0].Title, c.Title);
        EXPECT_EQ(SaveRequests[0].Filter, c.Filter);
        EXPECT_EQ(SaveRequests[0].DefaultSuffix, c.Suffix);
        EXPECT_EQ(SaveRequests[0].Owner, Form.get());
    }
}

TEST_F(Savers, AViewOfUdpOnlySavesThoseInListOrderWithTheirOwnNumbers) {
    std::vector<std::vector<std::uint8_t>> udp;
    for (int i = 1; i <= 6; ++i) {
        const std::uint8_t protocol =
            i % 2 == 0 ? ProtocolUdp : (i == 5 ? ProtocolIcmp : ProtocolTcp);
        auto spec = Packet(protocol, {198, 18, 0, 2}, {198, 18, 0, 1},
                           static_cast<std::uint16_t>(5000 + i), 53);
        spec.Payload.assign(static_cast<std::size_t>(i), static_cast<std::uint8_t>('0' + i));
        const auto datagram = MakeDatagram(spec);
        Record(datagram);
        if (protocol == ProtocolUdp)
            udp.push_back(datagram);
    }
    Form->ViewSettings.Tcp = false;
    Form->ViewSettings.Icmp = false;
    Form->UpdatePacketList(true);
    ASSERT_EQ(Form->ListedRows(), 3);

    Form->BinaryType1->trigger();
    EXPECT_EQ(ReadAll(SavePath), Text(udp[0]) + Text(udp[1]) + Text(udp[2]));

    Form->BinaryTypeDatasectiononly1->trigger();
    EXPECT_EQ(ReadAll(SavePath), "224444666666");

    Form->ASCIItype1->trigger();
    const QByteArray dump = ReadAll(SavePath);
    const QByteArray separator(54, '-');
    int at = 0;
    for (const char* number : {"00002", "00004", "00006"}) {
        const QByteArray line = "--------- " + QByteArray(number) + " " + separator + "\r\n";
        const int found = dump.indexOf(line, at);
        EXPECT_GE(found, at) << number;
        at = found < 0 ? at : found + 1;
    }
    EXPECT_EQ(dump.count("--------- "), 3);
    EXPECT_TRUE(dump.contains("[Source port]             5004\r\n"));
    EXPECT_FALSE(dump.contains("[Protocol]                TCP"));
    EXPECT_EQ(MessageTexts(), QStringList({"Save finished!", "Save finished!", "Save finished!"}));
}

TEST_F(Savers, DataOnlyOfPacketsWithoutDataIsAnEmptyFile) {
    Record(MakeDatagram(Packet(ProtocolTcp)));
    Record(MakeDatagram(Packet(ProtocolUdp)));
    Form->UpdatePacketList(true);
    QFile old(SavePath);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("older content");
    old.close();

    Form->BinaryTypeDatasectiononly1->trigger();
    ASSERT_TRUE(QFile::exists(SavePath));
    EXPECT_EQ(QFile(SavePath).size(), 0);
    EXPECT_EQ(MessageTexts(), QStringList({"Save finished!"}));
}

TEST_F(Savers, ACancelledDialogWritesAndShowsNothing) {
    Record(TcpOfLength(40, 0));
    Form->UpdatePacketList(true);
    SavePath.clear();
    for (QAction* entry : {Form->BinaryType1, Form->BinaryTypeDatasectiononly1, Form->ASCIItype1})
        entry->trigger();
    EXPECT_EQ(SaveRequests.size(), 3u);
    EXPECT_TRUE(Messages.empty());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(Savers, NothingListedMeansNoPacketDataAndNoDialog) {
    // Nothing stored at all.
    Form->BinaryType1->trigger();
    // Stored, but the view filter hides every packet.
    Record(TcpOfLength(40, 0));
    Form->ViewSettings.Tcp = false;
    Form->UpdatePacketList(true);
    ASSERT_EQ(Form->ListedRows(), 0);
    Form->ASCIItype1->trigger();

    EXPECT_EQ(MessageTexts(), QStringList({"No packet data!", "No packet data!"}));
    for (const MessageRequest& m : Messages)
        EXPECT_EQ(m.Icon, MessageIcon::Information);
    EXPECT_TRUE(SaveRequests.empty());
}

TEST_F(Savers, AFileThatCannotBeMadeIsADiskWriteErrorThenSaveFinished) {
    Record(TcpOfLength(40, 0));
    Form->UpdatePacketList(true);
    for (const bool diskFlush : {true, false}) {
        Form->DiskFlush = diskFlush;
        Messages.clear();
        SavePath = dir.filePath("no-such-dir/saved.pd");
        Form->BinaryType1->trigger();
        EXPECT_EQ(MessageTexts(), QStringList({"Disk write error.", "Save finished!"}));
        EXPECT_EQ(Messages[0].Icon, MessageIcon::Information);
    }
}

TEST_F(Savers, AFileThatCannotBeReplacedIsADiskWriteErrorAlone) {
    Record(TcpOfLength(40, 0));
    Form->UpdatePacketList(true);
    ASSERT_TRUE(QDir(dir.path()).mkpath("taken.pd/inside"));
    SavePath = dir.filePath("taken.pd");
    Form->BinaryType1->trigger();
    EXPECT_EQ(MessageTexts(), QStringList({"Disk write error."}));
    EXPECT_TRUE(QDir(dir.filePath("taken.pd/inside")).exists());
}

TEST_F(Savers, TheWorkingDirectoryGoesBackToTheProgramsAfterTheDialog) {
    Record(TcpOfLength(40, 0));
    Form->UpdatePacketList(true);
    for (QAction* entry : {Form->BinaryType1, Form->BinaryTypeDatasectiononly1, Form->ASCIItype1}) {
        ASSERT_EQ(chdir(dir.path().toLocal8Bit().constData()), 0);
        SavePath = QString();  // even a cancelled dialog may have moved it
        entry->trigger();
        EXPECT_EQ(WorkingDirectory(), ProgramDir()) << entry->objectName().toStdString();
    }
}

TEST_F(Savers, AnyHiddenSaveStreamOptionLeavesAllThreeChecked) {
    QAction* items[] = {Form->Itisntsavedinthefile1, Form->Capturestoptosavepacketstream1,
                        Form->Capturestoptosavepacketstream2};
    for (QAction* clicked : items) {
        SCOPED_TRACE(clicked->objectName().toStdString());
        for (QAction* item : items)
            item->setChecked(false);
        clicked->trigger();
        for (QAction* item : items)
            EXPECT_TRUE(item->isChecked()) << item->objectName().toStdString();
    }
}

}  // namespace
}  // namespace quillon
