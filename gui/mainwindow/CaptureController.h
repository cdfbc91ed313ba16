#pragma once
// The capture side of the main window: the packet store, the capture session that records into it
// or into the output file, the supervision timer `Timer1` and the catch-up timer, what the
// supervision decides, and the phase a capture is in. It is the only holder of the session: every
// call into it is made here; the main window keeps the controls, the messages and the handlers,
// asks this object, and follows its signals.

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

    // Where a capture is; the controls follow it (PhaseChanged), never the other way round.
    enum class Phase {
        Idle,            // nothing runs: Capture Start is at hand
        Checking,        // the capture expression is being compiled before a start
        OpeningCommand,  // a command runs; the capture starts once its stream has opened
        Capturing,       // the worker records
        Stopping,        // told to end; the last catch-up is still to come
    };
    Q_ENUM(Phase)
    Phase CurrentPhase() const { return phase_; }
    // A capture runs or waits for its command's stream: Capture Stop is what ends it.
    bool Capturing() const { return phase_ == Phase::Capturing || phase_ == Phase::OpeningCommand; }

    PacketStore& Store() { return store_; }
    const PacketStore& Store() const { return store_; }
    // The session itself, for tests only; the window asks the functions below.
    CaptureSession& Session() { return session_; }

    // Starts the supervision (Timer1, once a second, until the window ends).
    void StartSupervision();
    // Stops both timers, for the end of the window.
    void StopTimers();

    // --- The capture expression's check before a start ---
    // Idle to Checking; false when not idle.
    bool BeginCheck();
    // Checking back to Idle (the start it allowed, if any, follows).
    void EndCheck();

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
    // Starts `argv` and, when it started, waits in OpeningCommand for its stream.
    bool StartCommand(const std::vector<std::string>& argv);
    // The started command's stream: see CaptureSession::CommandStreamState.
    CaptureSession::CommandStream CommandStreamState() { return session_.CommandStreamState(); }
    std::string PendingEndText() const { return session_.PendingEndText(); }
    // Drops a source opened but not started; a wait for a command's stream ends in Idle.
    void DropPendingSource();
    // The wait for a command's stream is over (opened, failed or abandoned): back to Idle unless
    // the capture has started.
    void EndCommandWait();
    // Lifts the hold, starts the worker on what was opened with `options`, and the catch-up.
    void Start(const CaptureOptions& options, const Ipv4Octets& hostAddress);
    // The IP versions of the sources opened from now on.
    void SetIpVersions(IpVersions versions) { session_.SetIpVersions(versions); }

    // --- Capture Stop ---
    // Tells the worker to terminate; it records nothing more and leaves at once.
    void TerminateWorker();
    // How every capture ends: the store stops taking packets, the worker is told to terminate,
    // and one more catch-up is due (Stopping until it came, then Idle).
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
    // The current or last capture's statistics; null when the session keeps none.
    TrafficStats* Statistics() const { return session_.Statistics(); }
    // What the source reported beside the recorded packets, and the IP versions it took.
    SourceCounts Counts() const { return ReadSourceCounts(session_); }
    std::uint64_t Ipv6NotWritten() const;
    IpVersions Versions() const { return session_.Versions(); }

  signals:
    void PhaseChanged(quillon::CaptureController::Phase phase);
    // The catch-up is due (every 50 ms while a capture runs, and once after it ended): the
    // worker may have stored packets since the last one.
    void PacketsArrived();
    // Once a second: time for the window to ask Supervise.
    void SupervisionDue();

  private:
    // Tests put the window into a phase without a source.
    friend struct TForm1TestAccess;
    void SetPhase(Phase phase);

    QTimer* Timer1 = nullptr;        // supervision, 1000 ms
    QTimer* CatchUpTimer = nullptr;  // catch-up with the worker, 50 ms while capturing
    Phase phase_ = Phase::Idle;
    PacketStore store_;
    CaptureSession session_{store_, true};  // with statistics, for the Statistics window
    bool finalCatchUpDue_ = false;
    std::shared_ptr<RotationStatus> rotation_;
};

}  // namespace quillon
