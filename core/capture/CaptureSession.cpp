#include "core/capture/CaptureSession.h"

#include <cerrno>
#include <mutex>

#include "core/capture/CaptureFileSource.h"
#include "core/capture/CaptureLayer.h"
#include "core/capture/CommandSource.h"
#include "core/capture/LeftOutProtocolCounts.h"
#include "core/capture/WSThread.h"
#include "core/files/CaptureFileWriter.h"
#include "core/stats/TrafficStats.h"
#include "core/util/ProgramLocations.h"

namespace quillon {

struct CaptureSession::Impl {
    std::mutex recordingUnit;
    std::unique_ptr<CaptureFileWriter> outputFile;  // changed only under recordingUnit
    std::unique_ptr<CaptureLayer> opening;          // the handle the steps are opening
    std::unique_ptr<PacketSource> otherSource;      // a file or command, taken before `opening`
    std::unique_ptr<WSThread> worker;
    std::string boundInterface;
    std::string helperPath = CaptureHelperPath();
    std::string layerError;
    int openError = 0;
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> cut{0};
    std::atomic<std::uint64_t> skipped{0};
    LeftOutProtocolCounts leftOut;
    std::unique_ptr<TrafficStats> stats;
};

CaptureSession::CaptureSession(PacketStore& store, bool withStatistics)
    : store_(store), impl_(std::make_unique<Impl>()) {
    EnableStatistics(withStatistics);
}

CaptureSession::~CaptureSession() {
    TerminateWorker();
    CloseOutputFile();
    impl_->opening.reset();
    impl_->otherSource.reset();
}

CaptureSession::OpenResult CaptureSession::OpenOutputFile(const std::string& path, CaptureMode mode,
                                                          const FileRotation& rotation) {
    CloseOutputFile();
    CaptureFileWriter::OpenOutcome outcome = CaptureFileWriter::Open(path, mode, rotation);
    impl_->openError = outcome.Error;
    switch (outcome.Status) {
        case CaptureFileWriter::OpenStatus::DeleteFailed:
            return OpenResult::DeleteFailed;
        case CaptureFileWriter::OpenStatus::CreateFailed:
            return OpenResult::CreateFailed;
        case CaptureFileWriter::OpenStatus::Opened:
            break;
    }
    std::lock_guard<std::mutex> unit(impl_->recordingUnit);
    impl_->outputFile = std::move(outcome.Writer);
    return OpenResult::Opened;
}

void CaptureSession::CloseOutputFile() {
    // Waits for a packet being written; the worker commits its batch before it lets go.
    std::unique_ptr<CaptureFileWriter> closing;
    {
        std::lock_guard<std::mutex> unit(impl_->recordingUnit);
        closing = std::move(impl_->outputFile);
    }
}

void CaptureSession::CheckOutputFile() {
    // Never waits for the worker: while it records a batch its own commit makes the same check.
    std::unique_lock<std::mutex> unit(impl_->recordingUnit, std::try_to_lock);
    if (!unit.owns_lock()) {
        return;
    }
    const CaptureFileWriter* file = impl_->outputFile.get();
    if (file == nullptr || file->Failed() || WriteError.load() || !file->FileGone()) {
        return;
    }
    // The code first, so whoever sees the flag reads the code that belongs to it.
    LastWriteError.store(ENOENT);
    WriteError.store(true);
}

bool CaptureSession::OutputFileOpen() const {
    return impl_->outputFile != nullptr;
}

int CaptureSession::LastOpenError() const {
    return impl_->openError;
}

bool CaptureSession::ResetCaptureStore(std::int32_t captureMemoryMb) {
    std::lock_guard<std::mutex> unit(impl_->recordingUnit);
    // Capture Start opens the output file of the file modes first; with one open nothing will be
    // stored, so the memory need not be prepared.
    return store_.ResetCaptureStore(captureMemoryMb, impl_->outputFile == nullptr);
}

bool CaptureSession::StartLayer() {
    return true;
}

bool CaptureSession::CreateSocket() {
    impl_->opening = std::make_unique<CaptureLayer>();
    impl_->boundInterface.clear();
    if (!impl_->opening->Create()) {
        impl_->layerError = impl_->opening->LastError();
        return false;
    }
    return true;
}

bool CaptureSession::Bind(const Ipv4Octets& captureAddress, const std::string& interfaceName) {
    if (!impl_->opening) {
        impl_->layerError = "no capture socket was created";
        return false;
    }
    // No interface carries 0.0.0.0; taking it for every interface would capture loopback twice
    // and every other adapter with it.
    if (captureAddress == Ipv4Octets{0, 0, 0, 0}) {
        if (interfaceName.empty()) {
            impl_->layerError = "no adapter with that address was chosen";
            return false;
        }
        return BindInterface(interfaceName);
    }
    if (!impl_->opening->BindAddress(captureAddress)) {
        impl_->layerError = impl_->opening->LastError();
        return false;
    }
    impl_->boundInterface = impl_->opening->DeviceName();
    return true;
}

bool CaptureSession::BindInterface(const std::string& name) {
    if (!impl_->opening) {
        impl_->layerError = "no capture socket was created";
        return false;
    }
    if (!impl_->opening->BindInterface(name)) {
        impl_->layerError = impl_->opening->LastError();
        return false;
    }
    impl_->boundInterface = impl_->opening->DeviceName();
    return true;
}

bool CaptureSession::SwitchToReceiveAll() {
    if (!impl_->opening) {
        impl_->layerError = "no capture socket was created";
        return false;
    }
    if (!impl_->opening->SwitchToReceiveAll()) {
        impl_->layerError = impl_->opening->LastError();
        // Nothing will capture on it: the handle and its kernel buffer go now.
        impl_->opening.reset();
        return false;
    }
    return true;
}

std::string CaptureSession::LastLayerError() const {
    return impl_->layerError;
}

std::string CaptureSession::BoundInterface() const {
    return impl_->boundInterface;
}

void CaptureSession::StartWorker(const CaptureOptions& options, const Ipv4Octets& hostAddress) {
    TerminateWorker();
    std::unique_ptr<PacketSource> source = std::move(impl_->otherSource);
    if (!source) {
        if (!impl_->opening || !impl_->opening->Active()) {
            impl_->layerError = "the capture is not active";
            return;
        }
        source = std::move(impl_->opening);
    }
    impl_->received.store(0);
    impl_->dropped.store(0);
    impl_->cut.store(0);
    impl_->skipped.store(0);
    impl_->leftOut.Reset();
    LastWriteError.store(0);
    WriteError.store(false);
    WorkerShared shared{store_,          CaptureHold,          WriteError,
                        LastWriteError,  impl_->recordingUnit, impl_->outputFile,
                        impl_->received, impl_->dropped,       impl_->cut,
                        impl_->skipped,  impl_->stats.get()};
    shared.LeftOut = &impl_->leftOut;
    // A source of known size is a file: no deadline, so the store waits for its memory too.
    store_.SetWaitForPreparedMemory(source->Progress() >= 0);
    if (impl_->stats) {
        // A source of known size is a file: no deadline, so its statistics wait rather than lose.
        impl_->stats->Begin(source->Progress() >= 0 ? TrafficStats::Pace::File
                                                    : TrafficStats::Pace::Live);
    }
    impl_->worker = std::make_unique<WSThread>(std::move(source), shared, options, hostAddress);
}

void CaptureSession::TerminateWorker() {
    if (!impl_->worker) {
        return;
    }
    impl_->worker->Terminate();
    // Terminating wakes a worker waiting for traffic, so it leaves at once; its handle closes
    // with it.
    impl_->worker.reset();
    if (impl_->stats) {
        impl_->stats->End();
    }
}

bool CaptureSession::WorkerRunning() const {
    return impl_->worker != nullptr;
}

void CaptureSession::EnableStatistics(bool on) {
    if (on && !impl_->stats) {
        impl_->stats = std::make_unique<TrafficStats>();
    } else if (!on && !impl_->worker) {
        impl_->stats.reset();
    }
}

TrafficStats* CaptureSession::Statistics() const {
    return impl_->stats.get();
}

std::uint64_t CaptureSession::Received() const {
    return impl_->received.load();
}

std::uint64_t CaptureSession::Dropped() const {
    return impl_->dropped.load();
}

std::uint64_t CaptureSession::Cut() const {
    return impl_->cut.load();
}

std::uint64_t CaptureSession::Skipped() const {
    return impl_->skipped.load();
}

std::vector<std::pair<std::uint8_t, std::uint64_t>> CaptureSession::ProtocolsLeftOut() const {
    return impl_->leftOut.Counts();
}

void CaptureSession::SetCaptureHelper(const std::string& path) {
    impl_->helperPath = path;
}

HelperOpening CaptureSession::OpenAdapter(const Ipv4Octets& captureAddress,
                                          const std::string& interfaceName) {
    impl_->opening.reset();
    impl_->otherSource.reset();
    impl_->boundInterface.clear();
    HelperOpening opening;
    // As with Bind: no interface carries 0.0.0.0, and every interface is not what was chosen.
    if (captureAddress == Ipv4Octets{0, 0, 0, 0} && interfaceName.empty()) {
        opening.Created = true;
        opening.Error = "no adapter with that address was chosen";
        impl_->layerError = opening.Error;
        return opening;
    }
    HelperTarget target;
    if (captureAddress == Ipv4Octets{0, 0, 0, 0}) {
        target.Interface = interfaceName;
    } else {
        target.Address = captureAddress;
    }
    impl_->otherSource = HelperSource::Open(impl_->helperPath, target, opening);
    impl_->layerError = opening.Error;
    if (impl_->otherSource) {
        impl_->boundInterface = target.Interface;
    }
    return opening;
}

bool CaptureSession::OpenCaptureFile(const std::string& path) {
    impl_->otherSource = CaptureFileSource::Open(path, impl_->layerError);
    return impl_->otherSource != nullptr;
}

bool CaptureSession::StartCommand(const std::vector<std::string>& argv) {
    impl_->otherSource = CommandSource::Start(argv, impl_->layerError);
    return impl_->otherSource != nullptr;
}

bool CaptureSession::SourceEnded() const {
    return impl_->worker && impl_->worker->SourceEnded();
}

std::string CaptureSession::SourceEndText() const {
    return impl_->worker ? impl_->worker->EndText() : std::string();
}

double CaptureSession::SourceProgress() const {
    return impl_->worker ? impl_->worker->Progress() : -1.0;
}

}  // namespace quillon
