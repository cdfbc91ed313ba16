#include "core/capture/CaptureSession.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "core/adapters/HostIpv6Addresses.h"
#include "core/capture/WSThread.h"
#include "core/files/CaptureFileWriter.h"
#include "core/filters/FilterExpression.h"
#include "core/sources/CaptureFileSetSource.h"
#include "core/sources/CaptureFileSource.h"
#include "core/sources/CaptureLayer.h"
#include "core/sources/CommandSource.h"
#include "core/stats/TrafficStats.h"
#include "core/util/ProgramLocations.h"

namespace quillon {

namespace {

// The interface an adapter chosen with `address` is captured on: the one carrying the address,
// or, for 0.0.0.0, the one named `interfaceName` (no interface carries 0.0.0.0, and taking it for
// every interface would capture loopback twice and every other adapter with it). False, with the
// reason, for 0.0.0.0 without a name.
bool ChooseTarget(const Ipv4Octets& address, const std::string& interfaceName, HelperTarget& target,
                  std::string& error) {
    if (address != Ipv4Octets{0, 0, 0, 0}) {
        target.Address = address;
        return true;
    }
    if (interfaceName.empty()) {
        error = "no adapter with that address was chosen";
        return false;
    }
    target.Interface = interfaceName;
    return true;
}

}  // namespace

struct CaptureSession::Impl {
    std::unique_ptr<CaptureLayer> opening;      // the handle the steps are opening
    std::unique_ptr<PacketSource> otherSource;  // a file, command or helper, taken first
    std::unique_ptr<WSThread> worker;
    // Sources of ended captures that still wait for something they started (a command's group).
    std::vector<std::unique_ptr<PacketSource>> closing;
    std::string boundInterface;
    std::string helperPath = CaptureHelperPath();
    std::string layerError;
    std::string expression;
    int openError = 0;
    std::unique_ptr<TrafficStats> stats;
    FlowSink* flowSink = nullptr;
    FlowCacheLimits flowLimits;
    std::unique_ptr<FlowCache> flows;  // the running capture's; the worker's while it runs
    FlowCacheCounters flowCounters;    // of the last capture, once it ended
    IpVersions versions = IpVersions::V4Only;
    // Made by the first capture of both versions, on the thread that started it.
    std::unique_ptr<HostIpv6Addresses> hostIpv6;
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
    impl_->closing.clear();
}

CaptureSession::OpenResult CaptureSession::OpenOutputFile(const std::string& path, CaptureMode mode,
                                                          const FileRotation& rotation) {
    CloseOutputFile();
    CaptureFileWriter::OpenOutcome outcome =
        CaptureFileWriter::Open(path, mode, rotation, impl_->versions);
    impl_->openError = outcome.Error;
    switch (outcome.Status) {
        case CaptureFileWriter::OpenStatus::DeleteFailed:
            return OpenResult::DeleteFailed;
        case CaptureFileWriter::OpenStatus::CreateFailed:
            return OpenResult::CreateFailed;
        case CaptureFileWriter::OpenStatus::Opened:
            break;
    }
    state_.ReplaceOutputFile(std::move(outcome.Writer));
    return OpenResult::Opened;
}

void CaptureSession::CloseOutputFile() {
    // Waits for a packet being written; the worker commits its batch before it lets go. The file
    // closes here, outside the unit.
    state_.ReplaceOutputFile(nullptr);
}

void CaptureSession::CheckOutputFile() {
    // Never waits for the worker: while it records a batch its own commit makes the same check.
    std::unique_lock<std::mutex> unit(state_.RecordingUnit(), std::try_to_lock);
    if (!unit.owns_lock()) {
        return;
    }
    const CaptureFileWriter* file = state_.OutputFile();
    if (file == nullptr || file->Failed() || state_.WriteFailed() || !file->FileGone()) {
        return;
    }
    state_.RecordWriteFailure(ENOENT);
}

bool CaptureSession::OutputFileOpen() const {
    return state_.OutputFile() != nullptr;
}

std::string CaptureSession::OutputFilePath() const {
    const CaptureFileWriter* file = state_.OutputFile();
    return file != nullptr ? file->CurrentPath() : std::string();
}

int CaptureSession::LastOpenError() const {
    return impl_->openError;
}

bool CaptureSession::ResetCaptureStore(std::int32_t captureMemoryMb) {
    std::lock_guard<std::mutex> unit(state_.RecordingUnit());
    // Capture Start opens the output file of the file modes first; with one open nothing will be
    // stored, so the memory need not be prepared.
    return store_.ResetCaptureStore(captureMemoryMb, state_.OutputFile() == nullptr);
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
    HelperTarget target;
    if (!ChooseTarget(captureAddress, interfaceName, target, impl_->layerError)) {
        return false;
    }
    if (!target.Interface.empty()) {
        return BindInterface(target.Interface);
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
    impl_->opening->SetIpVersions(impl_->versions);
    if (!impl_->opening->SwitchToReceiveAll() ||
        !impl_->opening->ApplyFilterExpression(impl_->expression, false)) {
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
    // A source that copies its datagrams copies them straight into the store they are kept in.
    source->LandFramesIn(options.Mode == CaptureMode::Memory ? &store_ : nullptr);
    state_.ResetCounts();
    state_.ResetWriteFailure();
    // A source of known size is a file: no deadline, so the store waits for its memory too.
    store_.SetWaitForPreparedMemory(source->Progress() >= 0);
    if (impl_->stats) {
        // A source of known size is a file: no deadline, so its statistics wait rather than lose.
        impl_->stats->Begin(source->Progress() >= 0 ? TrafficStats::Pace::File
                                                    : TrafficStats::Pace::Live);
    }
    const HostIpv6Addresses* hostIpv6 = nullptr;
    if (impl_->versions == IpVersions::V4AndV6) {
        if (!impl_->hostIpv6) {
            impl_->hostIpv6 = std::make_unique<HostIpv6Addresses>();
        } else {
            impl_->hostIpv6->Refresh();
        }
        hostIpv6 = impl_->hostIpv6.get();
    }
    impl_->flows.reset();
    if (impl_->flowSink != nullptr) {
        impl_->flows = std::make_unique<FlowCache>(impl_->flowLimits, *impl_->flowSink);
    }
    impl_->worker =
        std::make_unique<WSThread>(std::move(source), state_, store_, impl_->stats.get(), options,
                                   hostAddress, impl_->versions, hostIpv6, impl_->flows.get());
}

void CaptureSession::SetIpVersions(IpVersions versions) {
    impl_->versions = versions;
}

IpVersions CaptureSession::Versions() const {
    return impl_->versions;
}

void CaptureSession::RefreshHostAddresses() {
    if (impl_->hostIpv6) {
        impl_->hostIpv6->Refresh();
    }
}

void CaptureSession::TerminateWorker() {
    // Sources of earlier captures that have finished by now go.
    auto& closing = impl_->closing;
    closing.erase(std::remove_if(
                      closing.begin(), closing.end(),
                      [](const std::unique_ptr<PacketSource>& source) { return source->Closed(); }),
                  closing.end());
    if (!impl_->worker) {
        return;
    }
    impl_->worker->Terminate();
    // Terminating wakes a worker waiting for traffic, so it leaves at once.
    std::unique_ptr<PacketSource> source = impl_->worker->TakeSource();
    impl_->worker.reset();
    if (impl_->stats) {
        impl_->stats->End();
    }
    if (impl_->flows) {
        impl_->flows->EndAll();
        impl_->flowCounters = impl_->flows->Counters();
        impl_->flows.reset();
    }
    // The source closes now; what it started may take longer to end and is waited for later.
    source->Close();
    if (!source->Closed()) {
        closing.push_back(std::move(source));
    }
}

void CaptureSession::SetFlowSink(FlowSink* sink, const FlowCacheLimits& limits) {
    impl_->flowSink = sink;
    impl_->flowLimits = limits;
}

FlowCacheCounters CaptureSession::FlowCounters() const {
    return impl_->flowCounters;
}

void CaptureSession::FinishClosing() {
    impl_->closing.clear();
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
    return state_.Counts().Received;
}

std::uint64_t CaptureSession::Dropped() const {
    return state_.Counts().Dropped;
}

std::uint64_t CaptureSession::Cut() const {
    return state_.Counts().Cut;
}

std::uint64_t CaptureSession::Skipped() const {
    return state_.Counts().Skipped;
}

SourceCounts ReadSourceCounts(const CaptureSession& session) {
    return session.State().Counts();
}

std::vector<std::pair<std::uint8_t, std::uint64_t>> CaptureSession::ProtocolsLeftOut() const {
    return state_.LeftOut().Counts();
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
    HelperTarget target;
    if (!ChooseTarget(captureAddress, interfaceName, target, opening.Error)) {
        opening.Created = true;
        impl_->layerError = opening.Error;
        return opening;
    }
    target.Versions = impl_->versions;
    target.Filter = impl_->expression;
    impl_->otherSource = HelperSource::Open(impl_->helperPath, target, opening);
    impl_->layerError = opening.Error;
    if (impl_->otherSource) {
        impl_->boundInterface = target.Interface;
    }
    return opening;
}

void CaptureSession::SetCaptureExpression(const std::string& expression) {
    impl_->expression = TrimmedExpression(expression);
}

const std::string& CaptureSession::CaptureExpression() const {
    return impl_->expression;
}

bool CaptureSession::OpenCaptureFile(const std::string& path) {
    std::unique_ptr<CaptureFileSource> file =
        CaptureFileSource::Open(path, impl_->layerError, impl_->versions);
    if (file) {
        file->SetFilterExpression(impl_->expression);
    }
    impl_->otherSource = std::move(file);
    return impl_->otherSource != nullptr;
}

bool CaptureSession::OpenCaptureFiles(const std::vector<std::string>& paths) {
    if (paths.size() == 1) {
        return OpenCaptureFile(paths.front());
    }
    std::unique_ptr<CaptureFileSetSource> set =
        CaptureFileSetSource::Open(paths, impl_->layerError, impl_->versions);
    if (set) {
        set->SetFilterExpression(impl_->expression);
    }
    impl_->otherSource = std::move(set);
    return impl_->otherSource != nullptr;
}

bool CaptureSession::StartCommand(const std::vector<std::string>& argv) {
    impl_->otherSource =
        CommandSource::Start(argv, impl_->layerError, impl_->versions, impl_->expression);
    return impl_->otherSource != nullptr;
}

CaptureSession::CommandStream CaptureSession::CommandStreamState() {
    auto* command = dynamic_cast<CommandSource*>(impl_->otherSource.get());
    if (command == nullptr) {
        return CommandStream::None;
    }
    if (command->StreamOpened()) {
        return CommandStream::Opened;
    }
    if (!command->StreamEnded()) {
        return CommandStream::Opening;
    }
    impl_->layerError = command->EndText();
    DropPendingSource();
    return CommandStream::Failed;
}

std::string CaptureSession::PendingEndText() const {
    return impl_->layerError;
}

void CaptureSession::DropPendingSource() {
    std::unique_ptr<PacketSource> source = std::move(impl_->otherSource);
    if (!source) {
        return;
    }
    source->Close();
    if (!source->Closed()) {
        impl_->closing.push_back(std::move(source));
    }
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
