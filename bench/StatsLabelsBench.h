#pragma once
// capture-bench's programs and names: the attribution engine and the reverse look-ups given to
// the capture's statistics as the window gives them, and the conversations table written as the
// window exports it.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/names/ReverseLookup.h"
#include "core/processes/ProcessAttribution.h"
#include "core/stats/StatsCsv.h"
#include "core/stats/TrafficStats.h"

namespace quillon::bench {

struct LabelOptions {
    bool Processes = false;       // --processes
    bool ReverseLookups = false;  // --reverse-lookups
    std::string Resolver;         // --resolver SERVERS: the look-ups' servers (c-ares' form)
    bool Names = true;            // --no-names turns names from the capture off
    std::string CsvPath;          // --conversations-csv FILE
};

class StatsLabels {
  public:
    // Before the worker starts. As the window does: programs for an interface's capture only,
    // look-ups for any source but a file.
    bool Prepare(TrafficStats& stats, const LabelOptions& options, bool interface, bool file) {
        options_ = options;
        stats.SetNamesFromCapture(options.Names);
        if (options.Processes && interface) {
            owners_ = std::make_shared<ProcessAttribution>();
            stats.SetOwners(owners_);
        }
        if (options.ReverseLookups && !file) {
            ReverseLookupOptions lookup;
            lookup.Servers = options.Resolver;
            reverse_ = std::make_shared<ReverseLookup>(lookup);
            std::string error;
            if (!reverse_->Start(error)) {
                std::fprintf(stderr, "capture-bench: reverse look-ups: %s\n", error.c_str());
                return false;
            }
            stats.SetReverseNames(reverse_);
        }
        return true;
    }

    // CPU the attribution thread used so far, in seconds.
    double AttributionCpuSeconds() const {
        return owners_ ? static_cast<double>(owners_->ThreadCpuNs()) / 1e9 : 0.0;
    }

    // After the capture: what the engine and the names did.
    void Print(const TrafficStats& stats) const {
        if (owners_) {
            // Conversations still being looked up are given a moment, as a window shows them
            // later.
            const auto settled = [this] {
                const AttributionCounters c = owners_->Counters();
                return c.Pushed <= c.Results + c.Lookup.NotLocal + c.Repeats + c.Lookup.Abandoned;
            };
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!settled() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const AttributionCounters c = owners_->Counters();
            std::printf(
                "attribution_thread_cpu_seconds=%.4f attribution_pushed=%llu "
                "attribution_queue_full=%llu attributed=%llu process_ends=%llu gone_ends=%llu\n",
                AttributionCpuSeconds(), static_cast<unsigned long long>(c.Pushed),
                static_cast<unsigned long long>(c.QueueFull),
                static_cast<unsigned long long>(c.Results),
                static_cast<unsigned long long>(c.Lookup.ProcessEnds),
                static_cast<unsigned long long>(c.Lookup.GoneEnds));
        }
        std::printf("names_learned=%zu name_payloads_lost=%llu", stats.Names()->Size(),
                    static_cast<unsigned long long>(stats.NamePayloadsLost()));
        if (reverse_) {
            const ReverseLookupCounts c = reverse_->Counts();
            std::printf(" reverse_asked=%llu reverse_named=%llu reverse_waiting=%zu",
                        static_cast<unsigned long long>(c.Asked),
                        static_cast<unsigned long long>(c.Named), c.Queued + c.InFlight);
        }
        std::printf("\n");
    }

    // Writes the conversations, one row per port pair, with their names and (with --processes)
    // their programs, as the Statistics window exports them; false when it cannot.
    bool WriteCsv(TrafficStats& stats) const {
        if (options_.CsvPath.empty())
            return true;
        ConversationRequest request;
        request.Processes = options_.Processes;
        const std::uint64_t serial = stats.RequestSnapshot(request);
        std::unique_ptr<ConversationSnapshot> snapshot;
        while (!snapshot || snapshot->Serial != serial) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            snapshot = stats.TakeConversations();
        }
        const std::string text =
            ConversationsCsv(*snapshot, options_.Processes ? ConversationColumnCount
                                                           : ConversationColumnsWithoutProcess);
        std::ofstream out(options_.CsvPath, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::fprintf(stderr, "capture-bench: cannot write %s\n", options_.CsvPath.c_str());
            return false;
        }
        std::printf("conversations_csv_rows=%zu\n",
                    snapshot->Rows.size() + (snapshot->Other ? 1 : 0));
        return true;
    }

  private:
    LabelOptions options_;
    std::shared_ptr<ProcessAttribution> owners_;
    std::shared_ptr<ReverseLookup> reverse_;
};

}  // namespace quillon::bench
