/*
 * Owns the packet store, a capture session bound to it, two timers and the capture phase. Timer1
 * fires SupervisionDue every second and CatchUpTimer fires PacketsArrived every 50 ms; the window
 * answers with Supervise and CaughtUp. The phase moves Idle to Checking and back, Idle to
 * OpeningCommand and then to Idle or, through Start, to Capturing, and Capturing through Stop to
 * Stopping and, after the last CaughtUp, to Idle. Every change goes out once through PhaseChanged;
 * most other methods pass straight to the session.
 */
#include "gui/mainwindow/CaptureController.h"

#include <QTimer>

namespace quillon {

CaptureController::CaptureController(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("CaptureController"));
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Created stopped; StartSupervision starts it.
    Timer1->setInterval(1000);
    CatchUpTimer = new QTimer(this);
    CatchUpTimer->setObjectName(QStringLiteral("CatchUpTimer"));
    CatchUpTimer->setInterval(50);
    connect(Timer1, &QTimer::timeout, this, &CaptureController::SupervisionDue);
    connect(CatchUpTimer, &QTimer::timeout, this, &CaptureController::PacketsArrived);
}

CaptureController::~CaptureController() {
    // Timers stop first, so no tick arrives during teardown; the worker ends while store_ and
    // session_ still exist, as members are destroyed only after this body.
    StopTimers();
    session_.TerminateWorker();
}

void CaptureController::SetPhase(Phase phase) {
    // Setting the same phase again emits nothing, so listeners see each change once.
    if (phase == phase_)
        return;
    phase_ = phase;
    emit PhaseChanged(phase);
}

void CaptureController::StartSupervision() {
    Timer1->start();
}

bool CaptureController::BeginCheck() {
    // Stopping also allows a check, so a new start can be checked while the last catch-up of the
    // previous capture is still due.
    if (phase_ != Phase::Idle && phase_ != Phase::Stopping)
        return false;
    SetPhase(Phase::Checking);
    return true;
}

void CaptureController::EndCheck() {
    if (phase_ == Phase::Checking)
        SetPhase(Phase::Idle);
}

void CaptureController::StopTimers() {
    Timer1->stop();
    CatchUpTimer->stop();
}

// --- Capture Start ---

void CaptureController::Hold(bool held) {
    if (held)
        session_.State().Hold();
    else
        session_.State().Release();
}

CaptureSession::OpenResult CaptureController::OpenOutputFile(const std::string& path,
                                                             CaptureMode mode,
                                                             const FileRotation& rotation) {
    // Cleared first, so Rotation() is null after a plain open, a non-pcap mode or a failed open.
    rotation_.reset();
    if (!rotation.Active() || mode != CaptureMode::Pcap)
        return session_.OpenOutputFile(path, mode);
    FileRotation told = rotation;
    // A fresh status goes with the copy; rotation_ keeps it only when the file opened.
    told.Status = std::make_shared<RotationStatus>();
    const CaptureSession::OpenResult result = session_.OpenOutputFile(path, mode, told);
    if (result == CaptureSession::OpenResult::Opened)
        rotation_ = told.Status;
    return result;
}

void CaptureController::CloseOutputFile() {
    // With no file open the call does nothing.
    if (session_.OutputFileOpen())
        session_.CloseOutputFile();
}

bool CaptureController::OutputFileOpen() const {
    return session_.OutputFileOpen();
}

int CaptureController::LastOpenError() const {
    return session_.LastOpenError();
}

bool CaptureController::ResetStore(std::int32_t captureMemoryMb, const CaptureLimits& limits) {
    // The limits go to the store before the session resets it for the new memory size.
    store_.SetCaptureLimits(limits);
    return session_.ResetCaptureStore(captureMemoryMb);
}

bool CaptureController::StartLayer() {
    return session_.StartLayer();
}

void CaptureController::SetCaptureExpression(const std::string& expression) {
    session_.SetCaptureExpression(expression);
}

const std::string& CaptureController::CaptureExpression() const {
    return session_.CaptureExpression();
}

HelperOpening CaptureController::OpenAdapter(const Ipv4Octets& captureAddress,
                                             const std::string& interfaceName) {
    return session_.OpenAdapter(captureAddress, interfaceName);
}

std::string CaptureController::LastLayerError() const {
    return session_.LastLayerError();
}

bool CaptureController::OpenCaptureFile(const std::string& path) {
    return session_.OpenCaptureFile(path);
}

bool CaptureController::StartCommand(const std::vector<std::string>& argv) {
    if (!session_.StartCommand(argv))
        return false;
    // The phase changes only when the command started; a failed start leaves the phase unchanged.
    SetPhase(Phase::OpeningCommand);
    return true;
}

void CaptureController::DropPendingSource() {
    session_.DropPendingSource();
    EndCommandWait();
}

void CaptureController::EndCommandWait() {
    if (phase_ == Phase::OpeningCommand)
        SetPhase(Phase::Idle);
}

void CaptureController::Start(const CaptureOptions& options, const Ipv4Octets& hostAddress) {
    // The hold is lifted before the worker starts, so it records from the first packet.
    session_.State().Release();
    session_.StartWorker(options, hostAddress);
    // Cleared so a flag left by the previous Stop cannot end the new capture's catch-up at its
    // first tick.
    finalCatchUpDue_ = false;
    CatchUpTimer->start();
    SetPhase(Phase::Capturing);
}

// --- Capture Stop ---

void CaptureController::TerminateWorker() {
    session_.TerminateWorker();
}

void CaptureController::Stop() {
    store_.StopRequested = true;
    session_.TerminateWorker();
    // The next catch-up tick shows the last packets and then the timer rests.
    finalCatchUpDue_ = true;
    // With the catch-up timer not running (a stop while OpeningCommand, before any Start) no last
    // tick will come, so the phase goes straight to Idle.
    SetPhase(CatchUpTimer->isActive() ? Phase::Stopping : Phase::Idle);
}

void CaptureController::CaughtUp(bool capturing) {
    // Ticks go on while the session still reports capturing; only the first one after Stop that
    // reports not capturing stops the timer.
    if (finalCatchUpDue_ && !capturing) {
        finalCatchUpDue_ = false;
        CatchUpTimer->stop();
        if (phase_ == Phase::Stopping)
            SetPhase(Phase::Idle);
    }
}

// --- Supervision ---

CaptureController::Verdict CaptureController::Supervise(bool capturing) {
    if (!capturing)
        return {};
    // The worker notices a vanished output file when it writes; with no traffic it never does.
    session_.CheckOutputFile();
    session_.RefreshHostAddresses();
    CaptureState& state = session_.State();
    // A full store counts as a limit only when no write failed; a write failure takes precedence.
    if (store_.StopRequested && !state.WriteFailed())
        return {Verdict::Action::LimitReached, 0};
    // Any failed write or flush ends a capture to a file, whatever the code.
    if (state.WriteFailed()) {
        const std::int32_t code = state.LastWriteError();
        // Cleared after reading, so the failure is reported on this tick only and the next tick
        // returns None for it.
        state.ClearWriteFailure();
        return {Verdict::Action::WriteFailed, code};
    }
    return {};
}

// --- The source ---

double CaptureController::SourceProgress() const {
    return session_.SourceProgress();
}

bool CaptureController::SourceEnded() const {
    return session_.SourceEnded();
}

std::string CaptureController::SourceEndText() const {
    return session_.SourceEndText();
}

std::uint64_t CaptureController::Received() const {
    return session_.Received();
}

std::uint64_t CaptureController::Skipped() const {
    return session_.Skipped();
}

std::uint64_t CaptureController::Ipv6NotWritten() const {
    // Read from the session state's counts.
    return session_.State().Counts().Ipv6NotWritten;
}

std::vector<std::pair<std::uint8_t, std::uint64_t>> CaptureController::ProtocolsLeftOut() const {
    return session_.ProtocolsLeftOut();
}

}  // namespace quillon
