#pragma once
// The capture side of the main window: the packet store, the capture session that records into it
// or into the output file, the supervision timer `Timer1` and the catch-up timer, and what the
// supervision decides. Every call into the session is made here; the main window keeps the
// controls, the messages and the handlers, and asks this object.

#include <QObject>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/capture/CaptureSession.h"
#include "core/files/FileRotation.h"
#include "core/settings/FilterSettings.h"
#include "core/store/PacketStore.h"
#include "core/util/Ipv4Octets.h"

class QTimer;

namespace quillon {

class CaptureController : public QObject {
    Q_OBJECT
  public:
    // The timers are made here, stopped; the session keeps statistics of every capture.
    explicit CaptureController(QObject* parent);
    // Tells any worker to terminate and joins it before the store goes.
    ~CaptureController() override;

    PacketStore& Store() { return store_; }
    const PacketStore& Store() const { return store_; }
    // The session itself, for the Statistics window and for tests; the window asks the
    // functions below.
    CaptureSession& Session() { return session_; }

    QTimer* Timer1 = nullptr;        // supervision, 1000 ms
    QTimer* CatchUpTimer = nullptr;  // catch-up with the worker, 50 ms while capturing
    // Stops both timers, for the end of the window.
    void StopTimers();

    // --- Capture Start ---
    // While held, the worker records nothing.
    void Hold(bool held);
    // The capture filter expression of the sources opened from now on (empty: none).
    void SetCaptureExpression(const std::string& expression);
    const std::string& CaptureExpression() const;
    // Deletes an existing file at `path` and creates it anew for `mode`; with an active
    // `rotation` (pcap mode) the first of the rotating files named after `path`.
    CaptureSession::OpenResult OpenOutputFile(const std::string& path, CaptureMode mode,
                                              const FileRotation& rotation = {});
    // The rotating files of the last capture to a file that rotated them; null otherwise.
    const RotationStatus* Rotation() const { return rotation_.get(); }
    // Closes the output file, when one is open, after the packet being written is complete.
    void CloseOutputFile();
    bool OutputFileOpen() const;
    // errno of the last output file that could not be deleted or created.
    int LastOpenError() const;
    std::string OutputFilePath() const { return session_.OutputFilePath(); }
    // Empties the store and prepares its memory under `limits` (`captureMemoryMb` of capture
    // memory under the options' limits); false when it cannot.
    bool ResetStore(std::int32_t captureMemoryMb, const CaptureLimits& limits = {});
    // The steps of opening an adapter through the capture helper; LastLayerError says why the
    // first failed step failed.
    bool StartLayer();
    HelperOpening OpenAdapter(const Ipv4Octets& captureAddress, const std::string& interfaceName);
    std::string LastLayerError() const;
    // Sources other than an adapter: a capture file, or the pcap stream of a command.
    bool OpenCaptureFile(const std::string& path);
    bool OpenCaptureFiles(const std::vector<std::string>& paths) {
        return session_.OpenCaptureFiles(paths);
    }
    bool StartCommand(const std::vector<std::string>& argv);
    // The started command's stream: see CaptureSession::CommandStreamState.
    CaptureSession::CommandStream CommandStreamState() { return session_.CommandStreamState(); }
    std::string PendingEndText() const { return session_.PendingEndText(); }
    void DropPendingSource() { session_.DropPendingSource(); }
    // Lifts the hold, starts the worker on what was opened with `options`, and the catch-up.
    void Start(const CaptureOptions& options, const Ipv4Octets& hostAddress);

    // --- Capture Stop ---
    // Tells the worker to terminate; it records nothing more and leaves at once.
    void TerminateWorker();
    // How every capture ends: the store stops taking packets, the worker is told to terminate,
    // and one more catch-up is due.
    void Stop();

    // --- Catch-up ---
    // Called after each catch-up: once the capture has ended that was the last, and the timer
    // rests until the next start.
    void CaughtUp(bool capturing);

    // --- Supervision, once a second ---
    struct Verdict {
        enum class Action {
            None,          // the capture goes on (or none runs)
            LimitReached,  // the store is full: stop with the limit message
            WriteFailed,   // a write or flush failed: stop and report Code
        };
        Action Then = Action::None;
        std::int32_t Code = 0;  // errno of the failed write or flush
    };
    // What the running capture (`capturing`) needs: a vanished output file fails the capture as
    // a failed write does, also while no datagram arrives. A write failure is reported once.
    Verdict Supervise(bool capturing);

    // --- The source of the current or last capture ---
    double SourceProgress() const;  // 0..1, below 0 when its size is not known
    bool SourceEnded() const;
    std::string SourceEndText() const;
    std::uint64_t Received() const;
    std::uint64_t Skipped() const;
    std::vector<std::pair<std::uint8_t, std::uint64_t>> ProtocolsLeftOut() const;

  private:
    PacketStore store_;
    CaptureSession session_{store_, true};  // with statistics, for the Statistics window
    bool finalCatchUpDue_ = false;
    std::shared_ptr<RotationStatus> rotation_;
};

}  // namespace quillon
