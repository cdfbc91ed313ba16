#pragma once
// One capture session's engine, owned by the main window: the capture handle opened in the
// window's four steps, the worker that records into the store or the output file, and the flags
// the window's supervision polls. The window never waits for the worker to record; nothing here
// touches a window.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/util/Ipv4Octets.h"
#include "core/settings/FilterSettings.h"
#include "core/store/PacketStore.h"

namespace quillon {

class CaptureLayer;
class CaptureFileWriter;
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

    // --- Output file of the file modes, opened by Capture Start before the store is reset.
    enum class OpenResult { Opened, DeleteFailed, CreateFailed };
    // Deletes an existing file at `path` and creates it anew for `mode`.
    OpenResult OpenOutputFile(const std::string& path, CaptureMode mode);
    // Closes the output file after the packet being written, if any, is complete.
    void CloseOutputFile();
    bool OutputFileOpen() const;
    // errno of the last OpenOutputFile that failed.
    int LastOpenError() const;

    // Resets the store, excluding the worker's recording unit.
    bool ResetCaptureStore(std::int32_t captureMemoryMb);

    // --- The four steps of opening the capture; each failure leaves the next step to fail too.
    bool StartLayer();                            // nothing to start here; true
    bool CreateSocket();                          // fails without the right to capture
    bool Bind(const Ipv4Octets& captureAddress);  // the interface carrying that address
    bool BindInterface(const std::string& name);  // an interface by name ("any": all)
    bool SwitchToReceiveAll();                    // promiscuous, immediate, filter "ip"
    std::string LastLayerError() const;           // libpcap's or the system's text

    // Starts a new worker on the opened handle; any earlier worker has been told to terminate and
    // is joined first (it leaves at once), so at most one worker records.
    void StartWorker(const CaptureOptions& options, const Ipv4Octets& hostAddress);
    // Tells the worker to terminate; it records nothing more and leaves at once. Never blocks on
    // traffic.
    void TerminateWorker();
    bool WorkerRunning() const;

    // Flags shared with the worker.
    std::atomic<bool> CaptureHold{true};
    std::atomic<bool> WriteError{false};
    std::atomic<std::int32_t> LastWriteError{0};  // errno of the last failed write or flush

    PacketStore& Store() { return store_; }
    // Datagrams taken from the capture layer, and the kernel's drop count, for this capture.
    std::uint64_t Received() const;
    std::uint64_t Dropped() const;
    // Statistics of each capture (rates, totals, conversations, on a thread of their own), begun
    // with every worker and ended when it is gone; switched on or off before a start. Null while
    // off.
    void EnableStatistics(bool on);
    TrafficStats* Statistics() const;
    // The interface the capture handle was bound to ("any" for 0.0.0.0); empty before Bind.
    std::string BoundInterface() const;

  private:
    PacketStore& store_;
    // Members are the engine's own (capture layer, writer, worker, recording lock).
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillon
