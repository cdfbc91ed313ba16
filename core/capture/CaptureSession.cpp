#include "core/capture/CaptureSession.h"

#include <mutex>

#include "core/capture/CaptureLayer.h"
#include "core/capture/WSThread.h"
#include "core/files/CaptureFileWriter.h"
#include "core/stats/TrafficStats.h"

namespace quillon {

struct CaptureSession::Impl {
    std::mutex recordingUnit;
    std::unique_ptr<CaptureFileWriter> outputFile;  // changed only under recordingUnit
    std::unique_ptr<CaptureLayer> opening;          // the handle the steps are opening
    std::unique_ptr<WSThread> worker;
    std::string boundInterface;
    std::string layerError;
    int openError = 0;
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> dropped{0};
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
}

CaptureSession::OpenResult CaptureSession::OpenOutputFile(const std::string& path,
                                                          CaptureMode mode) {
    CloseOutputFile();
    CaptureFileWriter::OpenOutcome outcome = CaptureFileWriter::Open(path, mode);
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

bool CaptureSession::OutputFileOpen() const {
    return impl_->outputFile != nullptr;
}

int CaptureSession::LastOpenError() const {
    return impl_->openError;
}

bool CaptureSession::ResetCaptureStore(std::int32_t captureMemoryMb) {
    std::lock_guard<std::mutex> unit(impl_->recordingUnit);
    return store_.ResetCaptureStore(captureMemoryMb);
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

bool CaptureSession::Bind(const Ipv4Octets& captureAddress) {
    if (!impl_->opening) {
        impl_->layerError = "no capture socket was created";
        return false;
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
    if (!impl_->opening || !impl_->opening->Active()) {
        impl_->layerError = "the capture is not active";
        return;
    }
    impl_->received.store(0);
    impl_->dropped.store(0);
    LastWriteError.store(0);
    WriteError.store(false);
    WorkerShared shared{store_,          CaptureHold,          WriteError,
                        LastWriteError,  impl_->recordingUnit, impl_->outputFile,
                        impl_->received, impl_->dropped,       impl_->stats.get()};
    if (impl_->stats) {
        impl_->stats->Begin();
    }
    impl_->worker =
        std::make_unique<WSThread>(std::move(impl_->opening), shared, options, hostAddress);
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

}  // namespace quillon
