// quillon-probe: exports the flows of an interface or of capture files as IPFIX, with no window.
// It captures through quillon-capture, the helper that holds the right to capture, and holds no
// right itself. Logs go to standard error; SIGTERM or SIGINT ends it after every flow it holds
// has been exported.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/datagram/IpDatagram.h"
#include "core/flows/FlowCache.h"
#include "core/flows/ProbeOptions.h"
#include "core/ipfix/IpfixExporter.h"
#include "core/processes/ProcessAttribution.h"
#include "core/sources/CaptureFileSource.h"
#include "core/sources/HelperSource.h"
#include "core/util/ProgramLocations.h"

namespace {

using namespace quillon;

// Written only by RequestEnd, which runs as a signal handler, and read by Drain and Run between
// batches; a volatile sig_atomic_t is the type a handler may write.
volatile sig_atomic_t endRequested = 0;

// Installed for SIGTERM and SIGINT in main. It only raises the flag, so the capture loop sees the
// end after its current batch and Run still ends and exports every held flow.
void RequestEnd(int) {
    endRequested = 1;
}

// Builds the whole line with its prefix and newline, then writes and flushes it so it shows at
// once; also handed to the exporter as its log callback.
void Log(const std::string& line) {
    const std::string text = "quillon-probe: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Microseconds since the Unix epoch by the system clock; the expiry clock in live capture and the
// time of any frame that comes without one.
std::int64_t WallClockUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Feeds each datagram of a source into the flow cache; asks for the owners of new flows.
class FlowFeed : public FrameSink {
  public:
    // owners may be null when process attribution is off; the cache is held by reference and must
    // outlive the feed.
    FlowFeed(FlowCache& cache, ProcessAttribution* owners) : cache_(cache), owners_(owners) {}

    // The middle argument is unused. A timestamp of 0 means the source gave none, and the wall
    // clock time is used instead.
    void TakeFrame(ByteView datagram, std::size_t, std::int64_t timestampUs) override {
        if (datagram.empty())
            return;
        const IpDatagram decoded = DecodeIpDatagram(datagram, noHost_, noHostV6_);
        const std::int64_t timeUs = timestampUs != 0 ? timestampUs : WallClockUs();
        // latestUs_ only rises, so an out-of-order file timestamp never moves the expiry clock
        // back: frames at 5 s then 3 s leave it at 5 s.
        latestUs_ = std::max(latestUs_, timeUs);
        // Owners are looked up only when Add returns true and only for TCP or UDP datagrams that
        // carry ports, the only kinds ProgramOf searches for.
        if (cache_.Add(decoded, datagram, timeUs) && owners_ != nullptr && decoded.HasPorts &&
            (decoded.Protocol == OwnerProtocolTcp || decoded.Protocol == OwnerProtocolUdp)) {
            owners_->Push(EndsOf(decoded.Protocol, decoded.Source, decoded.Ports.SourcePort,
                                 decoded.Destination, decoded.Ports.DestPort));
        }
    }
    std::int64_t LatestUs() const { return latestUs_; }

    // Shared with ProgramOf so that the pushed key and the looked-up key have the same layout: A
    // is the source end, B the destination end.
    static ConversationEnds EndsOf(std::uint8_t protocol, const IpAddress& source,
                                   std::uint16_t sourcePort, const IpAddress& destination,
                                   std::uint16_t destPort) {
        ConversationEnds ends;
        ends.Protocol = protocol;
        ends.A = {source, sourcePort};
        ends.B = {destination, destPort};
        return ends;
    }

  private:
    FlowCache& cache_;
    ProcessAttribution* owners_;
    const Ipv4Octets noHost_{0, 0, 0, 0};
    const Ipv6AddressSet noHostV6_;
    std::int64_t latestUs_ = 0;
};

// The name of the local program at either end of `flow`, the source's first; empty when none.
std::string ProgramOf(const ProcessAttribution& owners, const FlowRecord& flow) {
    const FlowKey& key = flow.Key;
    // Flows of other protocols were never pushed, so there is nothing to find.
    if (key.Protocol != OwnerProtocolTcp && key.Protocol != OwnerProtocolUdp)
        return {};
    const auto found = owners.Find(
        FlowFeed::EndsOf(key.Protocol, key.Source, key.SourcePort, key.Destination, key.DestPort));
    if (!found)
        return {};
    // A, the source end, is tried before B; owners that are not processes or have no name are
    // passed over.
    for (const OwnerRef& owner : {found->A, found->B}) {
        if (owner && owner->What == Owner::Kind::Process && !owner->Name.empty())
            return owner->Name;
    }
    return {};
}

// Drains `source` into the cache until it ends or an end is asked for; false when it failed.
bool Drain(PacketSource& source, FlowFeed& feed, FlowCache& cache, bool live) {
    for (;;) {
        const PacketSource::Drained drained = source.Drain(feed, 16384);
        // Expires flows after every batch. Live capture uses the wall clock; files use their
        // newest packet time, so an old file ages its flows by its own timeline.
        cache.Expire(live ? WallClockUs() : feed.LatestUs());
        // Checked after expiry; flows still open are left for Run's EndAll.
        if (endRequested)
            return true;
        if (drained.Ended) {
            const std::string why = source.EndText();
            if (!why.empty())
                Log(why);
            // An end without text is normal. With text, live capture counts as a failure while a
            // file still counts as success, the text only being logged.
            return why.empty() || !live;
        }
    }
}

int Run(const ProbeOptions& options) {
    const FlowExportSettings& settings = options.Export;
    std::unique_ptr<ProcessAttribution> owners;
    // Started before any capture so that owners of the first new flows can be pushed.
    if (options.Processes) {
        owners = std::make_unique<ProcessAttribution>();
        owners->Start();
    }
    IpfixExporterOptions exportOptions;
    exportOptions.Host = settings.Host;
    exportOptions.Port = settings.Port;
    exportOptions.Transport = settings.Transport;
    exportOptions.ObservationDomain = settings.ObservationDomain;
    exportOptions.Log = Log;
    if (owners) {
        // The lambda holds a raw pointer; owners is declared before exporter, so it outlives it,
        // and exporter.Stop runs before owners->Stop.
        const ProcessAttribution* lookup = owners.get();
        exportOptions.ProgramOf = [lookup](const FlowRecord& flow) {
            return ProgramOf(*lookup, flow);
        };
    }
    IpfixExporter exporter(exportOptions);
    FlowCacheLimits limits;
    // Widened to 64 bits before multiplying: 3000 seconds gives 3'000'000'000 µs, which would
    // overflow a 32-bit int.
    limits.IdleUs = std::int64_t{settings.IdleSeconds} * 1'000'000;
    limits.ActiveUs = std::int64_t{settings.ActiveSeconds} * 1'000'000;
    limits.MaxFlows = settings.MaxFlows;
    FlowCache cache(limits, exporter);
    FlowFeed feed(cache, owners.get());
    const IpVersions versions = options.Ipv4Only ? IpVersions::V4Only : IpVersions::V4AndV6;
    const std::string collector = settings.Host + " port " + std::to_string(settings.Port) +
                                  (settings.Transport == FlowTransport::Tcp ? " (TCP)" : " (UDP)");
    bool ok = true;
    // A named interface wins; the files are read only when it is empty.
    if (!options.Interface.empty()) {
        HelperTarget target;
        target.Interface = options.Interface;
        target.Ring = true;
        target.Versions = versions;
        target.Filter = options.Filter;
        HelperOpening opening;
        std::unique_ptr<HelperSource> source =
            HelperSource::Open(CaptureHelperPath(), target, opening);
        if (!source) {
            Log("cannot capture on " + options.Interface + ": " + OpeningFailureText(opening));
            return 1;
        }
        Log("capturing on " + options.Interface + ", exporting flows to " + collector);
        ok = Drain(*source, feed, cache, true);
        source->Close();
    } else {
        Log("reading " + std::to_string(options.ReadFiles.size()) +
            " file(s), exporting flows to " + collector);
        for (const std::string& path : options.ReadFiles) {
            std::string error;
            std::unique_ptr<CaptureFileSource> source =
                CaptureFileSource::Open(path, error, versions);
            if (!source) {
                Log(path + ": " + error);
                ok = false;
                // A file that cannot be opened ends the run; later files are not read.
                break;
            }
            if (!options.Filter.empty())
                source->SetFilterExpression(options.Filter);
            // All files feed one cache and one exporter, and expiry follows the newest time seen
            // across them.
            if (!Drain(*source, feed, cache, false))
                ok = false;
            if (endRequested || !ok)
                break;
        }
    }
    // Every open flow is ended before the exporter stops, giving it up to 5 s to send those last
    // records.
    cache.EndAll();
    exporter.Stop(std::chrono::milliseconds(5000));
    if (owners)
        owners->Stop();
    const FlowCacheCounters& flows = cache.Counters();
    const IpfixExporterCounters sent = exporter.Counters();
    Log("packets " + std::to_string(flows.Packets) + ", flow records " +
        std::to_string(flows.Ended) + " (forced out by a full cache " +
        std::to_string(flows.ForcedOut) + "), sent " + std::to_string(sent.Sent) + ", lost " +
        std::to_string(sent.Lost) + (sent.LastError.empty() ? "" : " (" + sent.LastError + ")"));
    // 0 on success, 1 on failure; main returns 2 for bad arguments.
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    ProbeOptions options;
    std::string error;
    if (!ParseProbeOptions(arguments, options, error)) {
        Log(error);
        std::fputs("Try 'quillon-probe --help'.\n", stderr);
        return 2;
    }
    if (options.Help) {
        std::fputs(ProbeUsage().c_str(), stdout);
        return 0;
    }
    // Value-initialized, so sa_flags is zero.
    struct sigaction action {};
    action.sa_handler = RequestEnd;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A collector that goes away is a failed write, not the end of the probe.
    signal(SIGPIPE, SIG_IGN);
    return Run(options);
}
