/*
 * Drives one libpcap handle through its life. Create only checks the capture right with a
 * throwaway packet socket. BindAddress and BindInterface resolve an interface and create the
 * handle through Open. SwitchToReceiveAll sets its options, activates it and installs the base
 * kernel filter, which ApplyFilterExpression may later replace and lock. Drain and DispatchFrames
 * both read through pcap_dispatch, and around each libpcap call that may open descriptors,
 * snapshots of /proc/self/fd mark the new ones close-on-exec.
 */
#include "core/sources/CaptureLayer.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <pcap/pcap.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/adapters/NetInterfaces.h"
#include "core/datagram/IpHeader.h"
#include "core/datagram/LinkLayer.h"
#include "core/filters/FilterExpression.h"
#include "core/sources/PcapTime.h"
#include "core/sources/SourceErrorText.h"
#include "core/util/AddressString.h"

namespace quillon {

namespace {

// Text of an errno value as the system words it, for LastError and the failure texts.
std::string SystemText(int error) {
    return std::system_category().message(error);
}

// Asks the kernel for the interface's flags through a throwaway datagram socket. A name it does
// not know, or no socket at all, reads as not loopback; the zeroed request keeps the copied name
// terminated.
bool IsLoopbackDevice(const std::string& name) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    const bool loopback =
        ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_LOOPBACK) != 0;
    close(fd);
    return loopback;
}

// The descriptors open in this process, in rising order.
std::vector<int> OpenDescriptors() {
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return fds;
    }
    // The directory's own descriptor shows up in the listing and is closed again below, so it is
    // left out.
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Only names that are wholly a decimal number are taken; "." and ".." stop strtol at once
        // and fail the end check.
        if (end != entry->d_name && *end == '\0' && fd != own) {
            fds.push_back(static_cast<int>(fd));
        }
    }
    closedir(dir);
    // readdir gives no order, and CloseOnExecSince looks numbers up with binary_search, so they
    // are sorted here.
    std::sort(fds.begin(), fds.end());
    return fds;
}

// The other descriptor flags are kept. A descriptor already marked, or one fcntl rejects (-1
// included), is left as it is.
void SetCloseOnExec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
        fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// libpcap opens its packet socket and its wake-up descriptor without close-on-exec, so a program
// started during a capture would inherit a socket that sends raw frames. Every descriptor that
// appeared since `before` is marked.
void CloseOnExecSince(const std::vector<int>& before) {
    // A descriptor closed since the snapshot does not appear at all; a number closed and reused
    // meanwhile is in `before` and stays unmarked.
    for (const int fd : OpenDescriptors()) {
        if (!std::binary_search(before.begin(), before.end(), fd)) {
            SetCloseOnExec(fd);
        }
    }
}

}  // namespace

CaptureLayer::~CaptureLayer() {
    Close();
}

// Keeps the reason for LastError and returns false, so each step can end with a single return.
bool CaptureLayer::Fail(std::string text) {
    error_ = std::move(text);
    return false;
}

// A second call finds handle_ null and only resets the fields again. With created_ false every
// Bind fails until Create runs again.
void CaptureLayer::Close() {
    if (handle_ != nullptr) {
        pcap_close(handle_);
        handle_ = nullptr;
    }
    created_ = false;
    active_ = false;
    loopback_ = false;
    linkType_ = -1;
    device_.clear();
}

bool CaptureLayer::Create() {
    // Any earlier handle goes first, so a failed Create leaves nothing open and created_ false.
    Close();
    error_.clear();
    // libpcap itself would only find out at activation; a raw packet socket needs exactly the
    // right that capturing needs (CAP_NET_RAW), so opening one answers the question now.
    const int probe = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return Fail("socket(AF_PACKET): " + SystemText(errno));
    }
    close(probe);
    created_ = true;
    return true;
}

bool CaptureLayer::Open(const std::string& device) {
    if (!created_) {
        return Fail("no capture socket was created");
    }
    if (handle_ != nullptr) {
        pcap_close(handle_);
        handle_ = nullptr;
    }
    char errorText[PCAP_ERRBUF_SIZE] = {};
    // The snapshot comes before the libpcap call, so whatever it opens is marked right after, also
    // when it fails.
    const std::vector<int> before = OpenDescriptors();
    handle_ = pcap_create(device.c_str(), errorText);
    CloseOnExecSince(before);
    if (handle_ == nullptr) {
        return Fail(errorText);
    }
    device_ = device;
    // "any" is never taken as loopback. Only a single loopback device gets the outgoing copies
    // ignored at activation.
    loopback_ = device != "any" && IsLoopbackDevice(device);
    return true;
}

bool CaptureLayer::BindAddress(const Ipv4Octets& address) {
    if (!created_) {
        return Fail("no capture socket was created");
    }
    if (address == Ipv4Octets{0, 0, 0, 0}) {
        return Open("any");
    }
    const AddressString wanted = AddressText(address);
    std::vector<InterfaceInfo> interfaces;
    // ListInterfaces reports failure by throwing system_error; its text becomes LastError instead
    // of escaping.
    try {
        interfaces = ListInterfaces();
    } catch (const std::system_error& error) {
        return Fail(error.what());
    }
    for (const InterfaceInfo& info : interfaces) {
        for (const InterfaceAddressEntry& entry : info.IpAddresses) {
            // Addresses are compared as text, and the first interface listed with that address
            // wins when several carry it.
            if (entry.Address == wanted.view()) {
                return Open(info.AdapterName);
            }
        }
    }
    return Fail("no interface carries the address " + wanted.str());
}

bool CaptureLayer::BindInterface(const std::string& name) {
    if (!created_) {
        return Fail("no capture socket was created");
    }
    // "any" is passed on without the index check; any other name the system does not know fails
    // here with a readable text.
    if (name != "any" && if_nametoindex(name.c_str()) == 0) {
        return Fail("no interface is named " + name);
    }
    return Open(name);
}

bool CaptureLayer::SwitchToReceiveAll() {
    if (handle_ == nullptr) {
        return Fail("the capture socket is not bound to an interface");
    }
    // A second call on an active handle changes nothing and succeeds.
    if (active_) {
        return true;
    }
    // The "any" device cannot be promiscuous; it still sees every datagram to and from this host.
    if (device_ != "any") {
        pcap_set_promisc(handle_, 1);
    }
    // libpcap takes these options only before activation, so all of them are set ahead of
    // pcap_activate.
    pcap_set_snaplen(handle_, Snap());
    pcap_set_buffer_size(handle_, KernelBufferBytes);
    pcap_set_timeout(handle_, DeliveryTimeoutMs);
    const std::vector<int> before = OpenDescriptors();
    const int status = pcap_activate(handle_);
    CloseOnExecSince(before);
    // Only a negative status is an error; positive ones are warnings and the capture goes on. For
    // PCAP_ERROR the text of pcap_geterr says enough, and for the specific codes their name comes
    // first.
    if (status < 0) {
        const std::string text = status == PCAP_ERROR ? pcap_geterr(handle_)
                                                      : std::string(pcap_statustostr(status)) +
                                                            ": " + pcap_geterr(handle_);
        // A handle that failed to activate is closed, so a retry needs a new Bind.
        pcap_close(handle_);
        handle_ = nullptr;
        return Fail(text);
    }
    linkType_ = pcap_datalink(handle_);
    // Marked once more directly; a -1 from libpcap makes fcntl fail and changes nothing.
    SetCloseOnExec(pcap_get_selectable_fd(handle_));

    // On loopback the kernel shows every datagram twice, going out and coming in; libpcap drops
    // the outgoing copy, so the kernel need not queue it at all and it takes no buffer room.
    if (loopback_) {
        // The result is not checked, so where the option is refused, the outgoing copies still
        // arrive and libpcap drops them.
        const int ignore = 1;
        setsockopt(pcap_fileno(handle_), SOL_PACKET, PACKET_IGNORE_OUTGOING, &ignore,
                   sizeof ignore);
    }
    // The filter depends on the link type, which is known only after activation.
    const std::string filter = BaseFilter(versions_, linkType_);
    bpf_program program{};
    // Compiled with optimisation (argument 1), and with PCAP_NETMASK_UNKNOWN because no netmask is
    // looked up for the device.
    if (pcap_compile(handle_, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
        const std::string text = std::string("filter: ") + pcap_geterr(handle_);
        pcap_close(handle_);
        handle_ = nullptr;
        return Fail(text);
    }
    const int set = pcap_setfilter(handle_, &program);
    // The compiled program is freed whether or not it was installed; libpcap keeps its own copy
    // once set.
    pcap_freecode(&program);
    if (set != 0) {
        const std::string text = std::string("filter: ") + pcap_geterr(handle_);
        pcap_close(handle_);
        handle_ = nullptr;
        return Fail(text);
    }
    active_ = true;
    return true;
}

std::string CaptureLayer::BaseFilter(IpVersions versions, int linkType) {
    return BaseKernelFilter(versions, linkType);
}

bool CaptureLayer::ApplyFilterExpression(const std::string& expression, bool lock) {
    // Cleared first so a compile failure reports code 0 beside libpcap's text.
    errorCode_ = 0;
    if (!active_) {
        return Fail("the capture is not active");
    }
    const std::string filter = CombinedCaptureFilter(BaseFilter(versions_, linkType_), expression);
    bpf_program program{};
    // On a failed compile the installed filter stays as it was; only LastError changes.
    if (pcap_compile(handle_, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
        return Fail(pcap_geterr(handle_));
    }
    // Cleared so a failure libpcap reports without a system error leaves code 0, not a stale
    // errno.
    errno = 0;
    const int set = pcap_setfilter(handle_, &program);
    pcap_freecode(&program);
    if (set != 0) {
        errorCode_ = errno;
        return Fail(pcap_geterr(handle_));
    }
    // libpcap takes a filter the kernel refuses (EINVAL for `ip protochain 17`) silently into
    // user space and leaves the socket with none: locked, every frame of the interface would
    // reach this process. A locked capture keeps to a filter in the kernel or does not start.
    if (lock) {
        socklen_t instructions = 0;
        // With no buffer and a length of 0, SO_GET_FILTER only reports how many instructions the
        // socket's kernel filter has.
        if (getsockopt(pcap_fileno(handle_), SOL_SOCKET, SO_GET_FILTER, nullptr, &instructions) !=
            0) {
            errorCode_ = errno;
            return Fail("reading the kernel filter back: " + SystemText(errorCode_));
        }
        if (instructions == 0) {
            return Fail(std::string(KernelRefusedFilterText));
        }
    }
    const int on = 1;
    // Once locked, the socket's filter cannot be replaced or removed, so a later
    // ApplyFilterExpression on this handle fails at pcap_setfilter.
    if (lock && setsockopt(pcap_fileno(handle_), SOL_SOCKET, SO_LOCK_FILTER, &on, sizeof on) != 0) {
        errorCode_ = errno;
        return Fail("locking the filter: " + SystemText(errorCode_));
    }
    return true;
}

PacketSource::Drained CaptureLayer::Drain(FrameSink& sink, int maxFrames) {
    Drained drained;
    // Ended rather than empty, so a caller looping on Drain stops instead of spinning on an
    // inactive capture.
    if (!active_) {
        endText_ = "The capture is not active.";
        drained.Ended = true;
        return drained;
    }
    // After Interrupt every Drain returns at once with no frames and Ended false; the acquire
    // pairs with Interrupt's release.
    if (interrupted_.load(std::memory_order_acquire)) {
        return drained;
    }
    // The callback cannot capture, so it reaches this object through libpcap's user pointer and
    // the sink through this member.
    sink_ = &sink;
    errno = 0;
    const int taken = pcap_dispatch(
        handle_, maxFrames,
        [](u_char* self, const pcap_pkthdr* header, const u_char* bytes) {
            auto* layer = reinterpret_cast<CaptureLayer*>(self);
            const ByteView frame(bytes, header->caplen);
            // Frames with no datagram of the chosen versions go nowhere and are not handed to the
            // sink.
            const ByteView datagram = DatagramFor(layer->versions_, layer->linkType_, frame);
            if (datagram.empty()) {
                return;
            }
            // The datagram runs to the end of the frame, so the frame's length on the link less
            // the link header is its length on the link.
            const std::size_t linkHeader = static_cast<std::size_t>(datagram.data() - bytes);
            // Example: an Ethernet frame with len 1514 and a 14-byte header gives 1500. When len
            // is not above the header, the captured datagram's size is used.
            const std::size_t wireBytes =
                header->len > linkHeader ? header->len - linkHeader : datagram.size();
            layer->sink_->TakeFrame(datagram, wireBytes, TimestampUsOf(header->ts));
        },
        reinterpret_cast<u_char*>(this));
    // pcap_breakloop from Interrupt ends the dispatch with this code; no count is returned and the
    // source has not ended.
    if (taken == PCAP_ERROR_BREAK) {
        return drained;
    }
    // Any other negative result is a failed receive: errno, libpcap's text and a sentence naming
    // the device are kept, and the source ends.
    if (taken < 0) {
        errorCode_ = errno;
        error_ = pcap_geterr(handle_);
        endText_ = FailureText("Receiving from " + device_, error_, errorCode_);
        drained.Ended = true;
        return drained;
    }
    // pcap_dispatch's count includes the frames the callback passed over as carrying no datagram.
    drained.Frames = taken;
    return drained;
}

void CaptureLayer::Interrupt() {
    // The flag is set before the break, so a Drain that starts after the break has been used up
    // still returns at once.
    interrupted_.store(true, std::memory_order_release);
    if (handle_ != nullptr) {
        pcap_breakloop(handle_);
    }
}

bool CaptureLayer::SetNonBlocking() {
    char errorText[PCAP_ERRBUF_SIZE] = {};
    if (handle_ == nullptr || pcap_setnonblock(handle_, 1, errorText) != 0) {
        // It works on a bound handle before activation too. With no handle, the text says so, and
        // otherwise libpcap's refusal is kept.
        return Fail(handle_ == nullptr ? "the capture is not open" : errorText);
    }
    return true;
}

int CaptureLayer::SelectableFd() const {
    // -1 while inactive, so no caller polls a descriptor that activation has not set up yet.
    return active_ ? pcap_get_selectable_fd(handle_) : -1;
}

int CaptureLayer::DispatchFrames(int maxFrames, FrameHandler handler, unsigned char* user) {
    if (!active_) {
        error_ = "the capture is not active";
        return -1;
    }
    errno = 0;
    const int taken = pcap_dispatch(handle_, maxFrames, handler, user);
    // A break from Interrupt counts as zero frames here, not as an error.
    if (taken == PCAP_ERROR_BREAK) {
        return 0;
    }
    if (taken < 0) {
        errorCode_ = errno;
        error_ = pcap_geterr(handle_);
        return -1;
    }
    return taken;
}

bool CaptureLayer::KernelDrops(std::uint64_t& dropped) {
    pcap_stat stats{};
    // Fails before activation or when libpcap gives no statistics; `dropped` is then left
    // untouched.
    if (!active_ || pcap_stats(handle_, &stats) != 0) {
        return false;
    }
    dropped = stats.ps_drop;
    return true;
}

}  // namespace quillon
