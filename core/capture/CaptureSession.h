#pragma once
// One capture session's engine, owned by the main window: the source opened in the window's steps
// (an adapter through the capture helper, a capture file, a command's stream), the worker that
// records into the store or the output file, and the state the window's supervision reads. The
// window never waits for the worker to record; nothing here touches a window.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/capture/CaptureState.h"
#include "core/datagram/IpVersions.h"
#include "core/files/FileRotation.h"
#include "core/flows/FlowCache.h"
#include "core/settings/FilterSettings.h"
#include "core/sources/HelperSource.h"
#include "core/store/PacketStore.h"
#include "core/util/Ipv4Octets.h"

namespace quillon {

class CaptureLayer;
class PacketSource;
class WSThread;
class TrafficStats;

class CaptureSession {
  public:
    // `withStatistics`: each capture also keeps statistics (EnableStatistics).
    explicit CaptureSession(PacketStore& store, bool withStatistics = false);
    // Terminates and joins any worker and closes the handle and the output file.
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // --- The IP versions of the captures opened from now on: IPv4 only (as long as nothing else
    // is chosen) or IPv4 and IPv6. Sources opened earlier keep what they were opened with.
    void SetIpVersions(IpVersions versions);
    IpVersions Versions() const;
    // Reads the host's IPv6 addresses anew when the kernel told of a change (never waits); the
    // running worker takes them at its next batch. The supervision calls it once a second.
    void RefreshHostAddresses();

    // --- Output file of the file modes, opened by Capture Start before the store is reset.
    enum class OpenResult { Opened, DeleteFailed, CreateFailed };
    // Deletes an existing file at `path` and creates it anew for `mode`; with an active
    // `rotation` (pcap mode) the first of the rotating files named after `path` instead.
    OpenResult OpenOutputFile(const std::string& path, CaptureMode mode,
                              const FileRotation& rotation = {});
    // Closes the output file after the packet being written, if any, is complete.
    void CloseOutputFile();
    // Between the worker's batches: when the open output file has lost its last name, fails the
    // capture as a failed write does (a write failure with ENOENT), also while no datagram
    // arrives.
    void CheckOutputFile();
    bool OutputFileOpen() const;
    // The path of the file being written; empty when none is open.
    std::string OutputFilePath() const;
    // errno of the last OpenOutputFile that failed.
    int LastOpenError() const;

    // Resets the store, excluding the worker's recording unit; the memory is prepared for
    // recording unless an output file is open.
    bool ResetCaptureStore(std::int32_t captureMemoryMb);

    // --- The four steps of opening the capture; each failure leaves the next step to fail too.
    bool StartLayer();    // nothing to start here; true
    bool CreateSocket();  // fails without the right to capture
    // The interface carrying `captureAddress`; for 0.0.0.0 (an adapter without an IPv4 address)
    // the interface named `interfaceName`, and a failure when no name is given.
    bool Bind(const Ipv4Octets& captureAddress, const std::string& interfaceName = {});
    bool BindInterface(const std::string& name);  // an interface by name ("any": all)
    bool SwitchToReceiveAll();                    // promiscuous, immediate, filter "ip"
    std::string LastLayerError() const;           // libpcap's or the system's text

    // The capture filter expression (pcap-filter language, on link-layer frames) of the sources
    // opened from now on: in the kernel for an adapter, while reading for a file or a command's
    // stream. Empty: none. Compiling it may look names up; check it off the window's thread
    // first (ExpressionFault), so only a name that stopped resolving can make an opening wait.
    void SetCaptureExpression(const std::string& expression);
    const std::string& CaptureExpression() const;

    // --- An adapter through the capture helper, the window's way: the program itself holds no
    // right to capture. The next StartWorker reads what the helper hands over.
    // The helper OpenAdapter starts; CaptureHelperPath() unless a test names its own build's.
    void SetCaptureHelper(const std::string& path);
    // Starts the helper on the interface carrying `captureAddress` (for 0.0.0.0 the one named
    // `interfaceName`; without a name no helper starts and binding fails) and waits briefly for
    // it to open the capture; each step that failed is false, LastLayerError the first reason.
    HelperOpening OpenAdapter(const Ipv4Octets& captureAddress,
                              const std::string& interfaceName = {});

    // --- Sources other than an adapter: the next StartWorker reads from this one instead.
    // Opens a capture file (pcap or pcapng); false, and LastLayerError says why, when it cannot.
    bool OpenCaptureFile(const std::string& path);
    // Opens several capture files as one capture, their frames merged by time stamp; one file
    // opens as OpenCaptureFile does. False, and LastLayerError names the file and why, when one
    // cannot be read.
    bool OpenCaptureFiles(const std::vector<std::string>& paths);
    // Starts `argv` (argv[0] looked up in PATH) and reads the pcap stream it writes; false, and
    // LastLayerError says why, when it cannot be started.
    bool StartCommand(const std::vector<std::string>& argv);
    // How the stream of the command StartCommand started has come: its pcap header not read
    // yet, read (the next StartWorker records from it), or ended without one (the source is
    // gone then, and PendingEndText says why). None when no command waits to be recorded.
    enum class CommandStream { None, Opening, Opened, Failed };
    CommandStream CommandStreamState();
    std::string PendingEndText() const;
    // Ends a source that was opened but not handed to a worker (a command whose stream never
    // opened, or that the user stopped first).
    void DropPendingSource();
    // True once the worker's source has ended on its own (end of file, the command stopped);
    // SourceEndText says why when that was not a plain end.
    bool SourceEnded() const;
    std::string SourceEndText() const;
    // How far the source has come (0..1), below 0 when it has no known size.
    double SourceProgress() const;

    // Starts a new worker on the opened handle; any earlier worker has been told to terminate and
    // is joined first (it leaves at once), so at most one worker records.
    void StartWorker(const CaptureOptions& options, const Ipv4Octets& hostAddress);
    // Tells the worker to terminate; it records nothing more and leaves at once, and its source
    // is closed. Never blocks on traffic, nor on a stopped command's grace before SIGKILL.
    void TerminateWorker();
    bool WorkerRunning() const;
    // Waits until what the sources of ended captures started has gone (the capture helper, a
    // command's group), for a caller that counts their CPU time.
    void FinishClosing();

    // What the window and the worker share: the hold, write failures, the source's counts.
    CaptureState& State() { return state_; }
    const CaptureState& State() const { return state_; }

    PacketStore& Store() { return store_; }
    // Datagrams taken from the capture layer, and the kernel's drop count, for this capture.
    std::uint64_t Received() const;
    std::uint64_t Dropped() const;
    // Datagrams of this capture longer than 65,535 bytes, kept cut to that length.
    std::uint64_t Cut() const;
    // Frames read that carried no IPv4 datagram, or were cut to nothing, for this capture.
    std::uint64_t Skipped() const;
    // IPv4 datagrams of this capture left out for their protocol (none of ICMP, TCP and UDP):
    // protocol number and count, by ascending number.
    std::vector<std::pair<std::uint8_t, std::uint64_t>> ProtocolsLeftOut() const;
    // Statistics of each capture (rates, totals, conversations, on a thread of their own), begun
    // with every worker and ended when it is gone; switched on or off before a start. Null while
    // off.
    void EnableStatistics(bool on);
    TrafficStats* Statistics() const;
    // Flows of each capture from the next start: counted by the worker into a cache with
    // `limits`, every ended flow handed to `sink` on the worker's thread, and every flow still
    // held handed over once the worker is gone. Null: no flows. `sink` outlives the captures.
    void SetFlowSink(FlowSink* sink, const FlowCacheLimits& limits = {});
    // The flow counts of the last capture that ended.
    FlowCacheCounters FlowCounters() const;
    // The interface the capture handle was bound to; empty before Bind.
    std::string BoundInterface() const;

  private:
    PacketStore& store_;
    CaptureState state_;
    // Members are the engine's own (capture layer, writer, worker, recording lock).
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The session's counts of its source for the current or last capture.
SourceCounts ReadSourceCounts(const CaptureSession& session);

}  // namespace quillon
