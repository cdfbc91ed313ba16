#pragma once
// The capture handle of one session over libpcap, opened in three steps: create (needs the right
// to capture), bind to an interface, switch to receiving everything. Each step fails when the one
// before it did not succeed, with a text that says why. The capture helper opens adapters with it;
// the benchmark and the live tests also capture with it in their own process.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/datagram/IpVersions.h"
#include "core/sources/PacketSource.h"
#include "core/util/Ipv4Octets.h"

struct pcap;
struct pcap_pkthdr;

namespace quillon {

class CaptureLayer : public PacketSource {
  public:
    // Room for the largest IPv4 datagram behind the longest link header handled (cooked v2 or
    // Ethernet with stacked VLAN tags).
    static constexpr int SnapLength = 65535 + 64;
    // The same for the largest IPv6 datagram without a Jumbo Payload (40 + 65,535 bytes).
    static constexpr int Ipv6SnapLength = 40 + 65535 + 64;
    static constexpr int KernelBufferBytes = 64 * 1024 * 1024;
    // Longest time a datagram waits in a partly filled kernel block before it is handed over.
    static constexpr int DeliveryTimeoutMs = 10;

    CaptureLayer() = default;
    ~CaptureLayer() override;
    CaptureLayer(const CaptureLayer&) = delete;
    CaptureLayer& operator=(const CaptureLayer&) = delete;

    // Checks the right to capture by opening (and closing) a raw packet socket.
    bool Create();
    // Chooses the interface that carries `address`; 0.0.0.0 chooses every interface ("any").
    bool BindAddress(const Ipv4Octets& address);
    // Chooses the interface by its name.
    bool BindInterface(const std::string& name);
    // Activates the handle: promiscuous where the device allows it, Snap(), a kernel buffer of
    // KernelBufferBytes, and a kernel filter that lets only the capture's IP versions (also
    // VLAN-tagged) through.
    bool SwitchToReceiveAll();
    // The IP versions the capture takes (IPv4 only until told); set before SwitchToReceiveAll,
    // whose kernel filter lets only them through.
    void SetIpVersions(IpVersions versions) { versions_ = versions; }
    IpVersions Versions() const { return versions_; }
    // The snap length of the capture's versions.
    int Snap() const { return versions_ == IpVersions::V4Only ? SnapLength : Ipv6SnapLength; }
    // Replaces the kernel filter of the active handle by BaseFilter joined with `expression`
    // (CombinedCaptureFilter; empty: the base alone) and, with `lock`, locks it (SO_LOCK_FILTER),
    // so nothing in this process can change it later; a filter to be locked that the kernel
    // would not take (libpcap then filters in user space) fails with KernelRefusedFilterText.
    // A compile error leaves libpcap's text in LastError and LastErrorCode 0.
    bool ApplyFilterExpression(const std::string& expression, bool lock);
    static constexpr std::string_view KernelRefusedFilterText =
        "the kernel refused the filter; the capture was not started (a simpler expression, "
        "without protochain for example, may be taken)";
    const std::string& LastError() const { return error_; }

    // The kernel filter every capture keeps to, for frames of `linkType`: the datagrams of
    // `versions`, and on Ethernet VLAN-tagged frames too (their tags are skipped here).
    static std::string BaseFilter(IpVersions versions, int linkType);

    bool Active() const { return active_; }
    const std::string& DeviceName() const { return device_; }
    int LinkType() const { return linkType_; }

    // Hands the datagrams of at most `maxFrames` frames to `sink`; waits up to DeliveryTimeoutMs
    // for the first when none is ready (none at all once non-blocking). A failed receive ends the
    // source: EndText gives libpcap's reason and the system's code.
    Drained Drain(FrameSink& sink, int maxFrames) override;
    // Wakes a Drain waiting inside libpcap, and makes every later one return at once.
    void Interrupt() override;
    // The kernel's count of frames it had to drop for want of buffer room; false when unknown.
    bool KernelDrops(std::uint64_t& dropped) override;
    std::string EndText() const override { return endText_; }

    // For a caller that waits on SelectableFd itself: receives never wait.
    bool SetNonBlocking();
    // Polls readable when frames wait in the kernel's buffer; -1 before SwitchToReceiveAll.
    int SelectableFd() const;
    // As Drain, but hands over every frame whole, link-layer header and libpcap's header
    // included, as libpcap's own handlers take them (pcap_dump is one). The frames taken, or -1
    // (LastError says why).
    using FrameHandler = void (*)(unsigned char* user, const pcap_pkthdr* header,
                                  const unsigned char* frame);
    int DispatchFrames(int maxFrames, FrameHandler handler, unsigned char* user);
    // The system's code of the last failed receive (0 when it gave none).
    int LastErrorCode() const { return errorCode_; }

    // Closes the handle; the next session opens a new one.
    void Close() override;

  private:
    bool Fail(std::string text);
    bool Open(const std::string& device);

    pcap* handle_ = nullptr;
    bool created_ = false;
    bool active_ = false;
    bool loopback_ = false;
    int linkType_ = -1;
    IpVersions versions_ = IpVersions::V4Only;
    std::string device_;
    std::string error_;
    std::string endText_;
    int errorCode_ = 0;
    FrameSink* sink_ = nullptr;
    std::atomic<bool> interrupted_{false};
};

}  // namespace quillon
