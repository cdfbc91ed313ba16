#pragma once
// An adapter captured through the capture helper (quillon-capture): the helper opens the adapter
// with the only right to capture and writes its frames as a pcap stream, read here as a command's
// stream is; its report lines say which opening step failed, when the capture is open, and how
// many frames the kernel dropped.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture/HelperArguments.h"
#include "core/capture/HelperReport.h"
#include "core/capture/PacketSource.h"

namespace quillon {

class CommandSource;

// How the opening steps went; each step that failed is false. Error: the first failure's reason.
struct HelperOpening {
    bool Created = false;       // the helper ran and had the right to capture
    bool Bound = false;         // the interface was found
    bool ReceivingAll = false;  // promiscuous, filtered and active: the capture is open
    std::string Error;
};

class HelperSource : public PacketSource {
  public:
    // Longest wait at the start for the helper's first answer.
    static constexpr std::chrono::milliseconds ReadyWait{10000};

    // Starts the helper at `helperPath` for `target` and waits, at most `wait`, until it reports
    // the capture open, or reports its failures and ends. The source once it is open; nothing
    // otherwise, with `opening` saying which steps failed (a helper that cannot be started or
    // does not answer: every step, the first as the cause).
    static std::unique_ptr<HelperSource> Open(const std::string& helperPath,
                                              const HelperTarget& target, HelperOpening& opening,
                                              std::chrono::milliseconds wait = ReadyWait);
    // Stops the helper (its whole process group).
    ~HelperSource() override;

    int Dispatch(int maxFrames, DatagramHandler handler, void* user) override;
    void BreakLoop() override;
    // The helper's last drops report.
    bool KernelDrops(std::uint64_t& dropped) override;
    std::string EndText() const override;

  private:
    HelperSource() = default;
    void TakeReport(std::string_view line);
    // The opening as the helper's reports tell it, once it said it is open or ended.
    HelperOpening Outcome(const std::string& exitText) const;

    mutable std::mutex guard_;
    std::condition_variable changed_;
    bool ready_ = false;
    std::vector<HelperReport> failures_;
    std::atomic<bool> dropsKnown_{false};
    std::atomic<std::uint64_t> drops_{0};
    // Last, so the helper and its relay are gone before anything they report into.
    std::unique_ptr<CommandSource> command_;
};

}  // namespace quillon
