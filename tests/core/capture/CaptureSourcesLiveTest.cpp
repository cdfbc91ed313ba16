// Capture files and command streams against the tools every network user has: files that
// tcpdump and tshark wrote on loopback and on a veth pair open with the datagrams tshark finds
// in them, pcap that Quillon writes reads back in tshark and tcpdump, and tcpdump streams from a
// namespace, locally and over a real ssh to an sshd of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "core/adapters/AdapterTable.h"
#include "core/capture/CaptureSession.h"
#include "core/util/AddressString.h"
#include "tests/core/capture/LiveNet.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/TempFolder.h"

namespace quillon {
namespace {

using namespace quillon::live;
using std::chrono::milliseconds;

// The standard output of a shell command, its errors left out.
std::string Output(const std::string& command) {
    return test::CommandOutput(command + " 2>/dev/null");
}

std::size_t Lines(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text)
        count += c == '\n';
    return count;
}

bool Have(const std::string& tool) {
    return Shell("command -v " + tool);
}

// A command in the background, in a process group of its own, ended with SIGINT so capture
// tools finish their files. Its standard error goes to `errorFile` when one is given, so a test
// can wait for the line that says the tool is ready.
class Background {
  public:
    explicit Background(const std::string& command, const std::string& errorFile = "/dev/null")
        : errorFile_(errorFile) {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            execl("/bin/sh", "sh", "-c", ("exec " + command + " 2>" + errorFile).c_str(), nullptr);
            _exit(127);
        }
    }
    ~Background() { Stop(); }
    // True once the standard error holds `text` (tcpdump's "listening on", tshark's
    // "Capturing on"), false after 30 s: a loaded machine can take long to start a tool.
    bool WaitForLine(const std::string& text) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(errorFile_);
            const std::string written((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
            if (written.find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void Stop() {
        if (pid_ <= 0)
            return;
        kill(-pid_, SIGINT);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    std::string errorFile_;
    pid_t pid_ = -1;
};

struct Net {
    std::string Tag = std::to_string(getpid() % 100000);
    int Subnet = 20 + (getpid() + 100) % 200;
    std::string Namespace = "qsrc-" + Tag;
    std::string RootEnd = "qs" + Tag + "r";
    std::string NsEnd = "qs" + Tag + "a";
    std::string RootIp = "198.18." + std::to_string(Subnet) + ".1";
    std::string NsIp = "198.18." + std::to_string(Subnet) + ".2";
    std::string LoopClient = "127.77." + std::to_string(Subnet) + ".2";
    std::string LoopServer = "127.77." + std::to_string(Subnet) + ".3";
};

class CaptureSourcesLive : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!CanCapture())
            GTEST_SKIP() << NoRightsMessage;
        for (const char* tool : {"tcpdump", "tshark", "mergecap"}) {
            if (!Have(tool))
                GTEST_SKIP() << tool << " is not installed";
        }
        chmod(dir_.c_str(), 0755);
        const std::string failed = CreateVethPair(Pair());
        if (!failed.empty())
            GTEST_SKIP() << NoVethMessage << failed;
        created_ = true;
    }
    void TearDown() override {
        session_.TerminateWorker();
        session_.CloseOutputFile();
        if (created_)
            RemoveVethPair(Pair());
    }
    VethPair Pair() const {
        return {net_.Namespace, net_.RootEnd, net_.NsEnd, net_.RootIp, net_.NsIp, "", ""};
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Reads `path` through the session into the store, as the window's file load does.
    ::testing::AssertionResult Load(const std::string& path) {
        session_.ResetCaptureStore(64);
        if (!session_.OpenCaptureFile(path))
            return ::testing::AssertionFailure() << path << ": " << session_.LastLayerError();
        session_.State().Release();
        session_.StartWorker(CaptureOptions{}, ParseAddressOctets(net_.RootIp));
        if (!WaitFor([&] { return session_.SourceEnded(); }, std::chrono::seconds(20)))
            return ::testing::AssertionFailure() << path << " never ended";
        endText_ = session_.SourceEndText();
        return ::testing::AssertionSuccess();
    }
    // Starts `argv` as a command capture into memory.
    ::testing::AssertionResult StartCommand(const std::vector<std::string>& argv) {
        session_.ResetCaptureStore(64);
        if (!session_.StartCommand(argv))
            return ::testing::AssertionFailure() << session_.LastLayerError();
        session_.State().Release();
        session_.StartWorker(CaptureOptions{}, ParseAddressOctets(net_.RootIp));
        return ::testing::AssertionSuccess();
    }

    // UDP on the loop pair, pings and UDP to the namespace.
    void Traffic(int rounds) {
        const Fd sink = UdpSink(net_.LoopServer, 9000);
        const Fd udp = BoundSocket(SOCK_DGRAM, 0, net_.LoopClient, 0);
        const Fd icmp = BoundSocket(SOCK_RAW, IPPROTO_ICMP, net_.RootIp, 0);
        const Fd toNs = BoundSocket(SOCK_DGRAM, 0, net_.RootIp, 0);
        for (int i = 0; i < rounds; ++i) {
            SendUdp(udp, net_.LoopServer, 9000, Bytes(100 + i, 'q'));
            SendPing(icmp, net_.NsIp, 0x7171, static_cast<std::uint16_t>(i), "quillon ping");
            SendUdp(toNs, net_.NsIp, 9, Bytes(64, 'n'));
            std::this_thread::sleep_for(milliseconds(20));
        }
        std::this_thread::sleep_for(milliseconds(300));
    }

    Net net_;
    bool created_ = false;
    quillon::test::TempFolder temp_{"srclive"};
    std::string dir_ = temp_.Path();
    std::string endText_;
    PacketStore store_;
    CaptureSession session_{store_};
};

TEST_F(CaptureSourcesLive, FilesThatTcpdumpAndTsharkWroteOpenWithTheDatagramsTsharkSees) {
    const std::string loop = "host " + net_.LoopServer;
    const std::string veth = "host " + net_.NsIp;
    struct ToolFile {
        std::string Name;
        std::string Command;
    };
    const std::vector<ToolFile> files = {
        {"lo.pcap", "tcpdump -i lo -U -w " + Path("lo.pcap") + " " + loop},
        {"lo.pcapng", "tshark -q -i lo -w " + Path("lo.pcapng") + " -f '" + loop + "'"},
        {"any-sll.pcap", "tcpdump -i any -y LINUX_SLL -U -w " + Path("any-sll.pcap") + " " + loop},
        {"any-sll2.pcap",
         "tcpdump -i any -y LINUX_SLL2 -U -w " + Path("any-sll2.pcap") + " " + loop},
        {"veth.pcap", "tcpdump -i " + net_.RootEnd + " -U -w " + Path("veth.pcap")},
        {"veth.pcapng", "tshark -q -i " + net_.RootEnd + " -w " + Path("veth.pcapng")},
    };
    {
        std::vector<std::unique_ptr<Background>> tools;
        for (const ToolFile& file : files)
            tools.push_back(
                std::make_unique<Background>(file.Command, Path(file.Name + ".stderr")));
        // Traffic goes out only once every tool has said it captures, and a tool may say so a
        // moment before its filter lets frames through: a round at a time until every file
        // holds one.
        for (std::size_t i = 0; i < files.size(); ++i) {
            const bool tshark = files[i].Command.rfind("tshark", 0) == 0;
            ASSERT_TRUE(tools[i]->WaitForLine(tshark ? "Capturing on" : "listening on"))
                << files[i].Name;
        }
        ASSERT_TRUE(WaitFor(
            [&] {
                Traffic(1);
                for (const ToolFile& file : files) {
                    if (Lines(Output("tshark -r " + Path(file.Name) +
                                     " -T fields -e frame.number")) == 0)
                        return false;
                }
                return true;
            },
            std::chrono::seconds(30)));
        Traffic(8);
        std::this_thread::sleep_for(milliseconds(1200));
    }
    for (const ToolFile& file : files) {
        SCOPED_TRACE(file.Name);
        const std::string path = Path(file.Name);
        const std::size_t frames =
            Lines(Output("tshark -r " + path + " -T fields -e frame.number"));
        const std::string ipStamps =
            Output("tshark -r " + path + " -Y 'icmp or udp or tcp' -T fields -e frame.time_epoch");
        ASSERT_GT(Lines(ipStamps), 7u);
        ASSERT_TRUE(Load(path));
        EXPECT_EQ(endText_, "");
        EXPECT_EQ(static_cast<std::size_t>(store_.PacketCount()), Lines(ipStamps));
        EXPECT_EQ(session_.Received() + session_.Skipped(), frames);
        // The first datagram's time, to the microsecond, as tshark gives it.
        const std::string first = ipStamps.substr(0, ipStamps.find('\n'));
        const std::int64_t seconds = std::stoll(first.substr(0, first.find('.')));
        const std::int64_t micros = std::stoll(first.substr(first.find('.') + 1, 6));
        EXPECT_EQ(store_.Record(1).TimestampUs, seconds * 1000000 + micros);
        session_.TerminateWorker();
    }

    // Two link types in one pcapng: reading stops where the second one's interface block is.
    // mergecap puts every interface block first, so nothing can be read there; a second
    // section after the first one's packets stops reading after them.
    const std::size_t loFrames =
        Lines(Output("tshark -r " + Path("lo.pcapng") + " -T fields -e frame.number"));
    ASSERT_TRUE(Shell("mergecap -a -F pcapng -w " + Path("merged.pcapng") + " " +
                      Path("lo.pcapng") + " " + Path("any-sll.pcap")));
    ASSERT_TRUE(Shell("editcap -F pcapng " + Path("any-sll.pcap") + " " + Path("any-sll.pcapng")));
    ASSERT_TRUE(Shell("cat " + Path("lo.pcapng") + " " + Path("any-sll.pcapng") + " | tee " +
                      Path("sections.pcapng")));
    const std::pair<std::string, std::size_t> mixed[] = {{"merged.pcapng", 0},
                                                         {"sections.pcapng", loFrames}};
    for (const auto& [name, stop] : mixed) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Load(Path(name)));
        EXPECT_NE(endText_.find("Reading stopped after frame " + std::to_string(stop) +
                                ": an interface has a type 113 different"),
                  std::string::npos)
            << endText_;
        EXPECT_EQ(session_.Received() + session_.Skipped(), stop);
        session_.TerminateWorker();
    }
}

TEST_F(CaptureSourcesLive, PcapCapturedByQuillonReadsBackInTsharkAndTcpdump) {
    const std::string out = Path("quillon.pcap");
    ASSERT_EQ(session_.OpenOutputFile(out, CaptureMode::Pcap), CaptureSession::OpenResult::Opened);
    Tcpdump witness("lo", Path("witness.pcap"), "udp and host " + net_.LoopServer);
    ASSERT_TRUE(witness.Ready());
    session_.ResetCaptureStore(10);
    ASSERT_TRUE(session_.CreateSocket());
    ASSERT_TRUE(session_.BindInterface("lo"));
    ASSERT_TRUE(session_.SwitchToReceiveAll());
    CaptureOptions options;
    options.Mode = CaptureMode::Pcap;
    options.Settings.AddressMode = AddressFilterMode::DirectIp;
    options.Settings.Direction = FilterDirection::InputOutput;
    options.Settings.IpText = net_.LoopServer;
    options.Settings.Icmp = false;
    session_.State().Release();
    session_.StartWorker(options, ParseAddressOctets(net_.LoopClient));
    Traffic(10);
    ASSERT_TRUE(WaitFor([&] { return store_.PacketCount() >= 10; }));
    session_.TerminateWorker();
    session_.CloseOutputFile();

    const std::vector<Bytes> seen = witness.Datagrams();
    ASSERT_EQ(seen.size(), 10u);
    // tshark: every datagram, byte for byte, as the witness saw it.
    const std::string hex = Output("tshark -r " + out + " -T fields -e ip.src -e udp.payload");
    std::istringstream rows(hex);
    std::string source;
    std::string payload;
    for (const Bytes& datagram : seen) {
        ASSERT_TRUE(rows >> source >> payload);
        EXPECT_EQ(source, net_.LoopClient);
        std::string expected;
        char digits[3];
        for (std::size_t i = 28; i < datagram.size(); ++i) {
            std::snprintf(digits, sizeof digits, "%02x", datagram[i]);
            expected += digits;
        }
        EXPECT_EQ(payload, expected);
    }
    EXPECT_EQ(Lines(Output("tcpdump -nn -r " + out)), 10u);
    // Wireshark's own number for raw IPv4.
    EXPECT_EQ(Output("tshark -r " + out + " -T fields -e frame.encap_type -c 1"), "129\n");
}

TEST_F(CaptureSourcesLive, ATcpdumpStreamFromANamespaceIsCapturedAndStopEndsIt) {
    ASSERT_TRUE(StartCommand(
        {"ip", "netns", "exec", net_.Namespace, "tcpdump", "-i", "lo", "-U", "-w", "-"}));
    std::this_thread::sleep_for(milliseconds(1500));  // tcpdump opens its capture
    ASSERT_TRUE(Shell("ip netns exec " + net_.Namespace + " ping -c 4 -i 0.2 127.0.0.1"));
    ASSERT_TRUE(WaitFor([&] { return store_.PacketCount() >= 8; }));
    for (std::int32_t n = 1; n <= store_.PacketCount(); ++n)
        EXPECT_EQ(store_.Record(n).Protocol, ProtocolIcmp);
    const auto before = std::chrono::steady_clock::now();
    session_.TerminateWorker();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    EXPECT_EQ(Output("ip netns pids " + net_.Namespace), "");
}

TEST_F(CaptureSourcesLive, ATcpdumpStreamOverARealSshIsCaptured) {
    if (!Have("ssh") || !Have("ssh-keygen") || access("/usr/sbin/sshd", X_OK) != 0)
        GTEST_SKIP() << "openssh-server and openssh-client are not installed";
    mkdir("/run/sshd", 0755);
    ASSERT_TRUE(Shell("ssh-keygen -q -t ed25519 -N '' -f " + Path("host_key")));
    ASSERT_TRUE(Shell("ssh-keygen -q -t ed25519 -N '' -f " + Path("client_key")));
    ASSERT_TRUE(Shell("cp " + Path("client_key.pub") + " " + Path("authorized_keys")));
    {
        std::ofstream config(Path("sshd_config"));
        config << "ListenAddress " << net_.NsIp << "\nHostKey " << Path("host_key")
               << "\nAuthorizedKeysFile " << Path("authorized_keys")
               << "\nPermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\nPidFile "
               << Path("sshd.pid") << "\n";
    }
    Background sshd("ip netns exec " + net_.Namespace + " /usr/sbin/sshd -D -e -f " +
                    Path("sshd_config"));
    ASSERT_TRUE(WaitFor(
        [&] {
            return Shell("ip netns exec " + net_.Namespace + " ss -ltn | grep -q '" + net_.NsIp +
                         ":22'");
        },
        std::chrono::seconds(5)));
    const std::string user = Output("id -un").substr(0, Output("id -un").size() - 1);
    ASSERT_TRUE(StartCommand({"ssh", "-i", Path("client_key"), "-o", "BatchMode=yes", "-o",
                              "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                              user + "@" + net_.NsIp, "tcpdump", "-i", net_.NsEnd, "-U", "-w", "-",
                              "not", "port", "22"}));
    // Pings until the remote tcpdump has shown them, or time is up.
    const Fd icmp = BoundSocket(SOCK_RAW, IPPROTO_ICMP, net_.RootIp, 0);
    std::uint16_t sequence = 0;
    const bool seen = WaitFor(
        [&] {
            SendPing(icmp, net_.NsIp, 0x7272, ++sequence, "over ssh");
            std::this_thread::sleep_for(milliseconds(100));
            return store_.PacketCount() >= 6 || session_.SourceEnded();
        },
        std::chrono::seconds(15));
    ASSERT_TRUE(seen);
    ASSERT_FALSE(session_.SourceEnded()) << session_.SourceEndText();
    const TPacketRecord& record = store_.Record(store_.PacketCount());
    EXPECT_EQ(record.Protocol, ProtocolIcmp);
    EXPECT_TRUE(record.SourceIp == net_.RootIp || record.SourceIp == net_.NsIp);
    session_.TerminateWorker();
}

}  // namespace
}  // namespace quillon
