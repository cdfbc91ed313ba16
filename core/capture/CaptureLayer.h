#pragma once
// The capture handle of one session over libpcap, opened in three steps: create (needs the right
// to capture), bind to an interface, switch to receiving everything. Each step fails when the one
// before it did not succeed, with a text that says why.

#include <cstdint>
#include <string>

#include "core/capture/PacketSource.h"
#include "core/util/ByteView.h"
#include "core/util/Ipv4Octets.h"

struct pcap;
struct pcap_pkthdr;

namespace quillon {

class CaptureLayer : public PacketSource {
  public:
    // Room for the largest IPv4 datagram behind the longest link header handled (cooked v2 or
    // Ethernet with stacked VLAN tags).
    static constexpr int SnapLength = 65535 + 64;
    static constexpr int KernelBufferBytes = 64 * 1024 * 1024;
    // The most bytes of one datagram kept: an IPv4 datagram is at most this long, but offloaded
    // segments on loopback and virtual interfaces arrive longer.
    static constexpr std::size_t MaxDatagramBytes = 65535;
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
    // Activates the handle: promiscuous where the device allows it, SnapLength, a kernel buffer of
    // KernelBufferBytes, and a kernel filter that lets only IPv4 (also VLAN-tagged) through.
    bool SwitchToReceiveAll();
    const std::string& LastError() const { return error_; }

    bool Active() const { return active_; }
    const std::string& DeviceName() const { return device_; }
    int LinkType() const { return linkType_; }

    // Hands over the datagrams of at most `maxFrames` frames; waits up to DeliveryTimeoutMs for
    // the first when none is ready. Gives the number of frames taken, DispatchBroken after
    // BreakLoop, or DispatchError (LastError says why).
    int Dispatch(int maxFrames, DatagramHandler handler, void* user) override;
    // As Dispatch, but hands over every frame whole, link-layer header and libpcap's header
    // included, as libpcap's own handlers take them (pcap_dump is one).
    using FrameHandler = void (*)(unsigned char* user, const pcap_pkthdr* header,
                                  const unsigned char* frame);
    int DispatchFrames(int maxFrames, FrameHandler handler, unsigned char* user);
    // Makes a Dispatch running on another thread, or the next one, return DispatchBroken at once.
    void BreakLoop() override;
    // The kernel's count of frames it had to drop for want of buffer room; false when unknown.
    bool KernelDrops(std::uint64_t& dropped) override;
    std::string EndText() const override { return error_; }
    // Datagrams handed over cut to MaxDatagramBytes since the handle was opened.
    std::uint64_t CutDatagrams() const override { return cut_; }

    // The first MaxDatagramBytes of `datagram` (captured bytes from its IPv4 header on), which
    // was `wireBytes` long on the link; sets `cut` when it was longer than that.
    static ByteView KeptDatagram(ByteView datagram, std::size_t wireBytes, bool& cut);

    // Closes the handle; the next session opens a new one.
    void Close();

  private:
    bool Fail(std::string text);
    bool Open(const std::string& device);

    pcap* handle_ = nullptr;
    bool created_ = false;
    bool active_ = false;
    bool loopback_ = false;
    int linkType_ = -1;
    std::string device_;
    std::string error_;
    DatagramHandler handler_ = nullptr;
    void* user_ = nullptr;
    std::uint64_t cut_ = 0;
};

}  // namespace quillon
