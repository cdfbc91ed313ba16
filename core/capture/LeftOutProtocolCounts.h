#pragma once
// IPv4 datagrams the worker leaves out because their protocol is none of ICMP, TCP and UDP,
// counted per protocol number, so that the end of a capture file can say what it held besides.

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace quillon {

class LeftOutProtocolCounts {
  public:
    // One more datagram of `protocol`; the worker's only cost, on a path that records nothing.
    void Count(std::uint8_t protocol) { counts_[protocol].fetch_add(1, std::memory_order_relaxed); }
    // Every count back to 0, before a worker starts.
    void Reset() {
        for (auto& count : counts_)
            count.store(0, std::memory_order_relaxed);
    }
    // The protocols counted so far with their counts, by ascending protocol number.
    std::vector<std::pair<std::uint8_t, std::uint64_t>> Counts() const {
        std::vector<std::pair<std::uint8_t, std::uint64_t>> counts;
        for (std::size_t protocol = 0; protocol < counts_.size(); ++protocol) {
            const std::uint64_t count = counts_[protocol].load(std::memory_order_relaxed);
            if (count != 0)
                counts.emplace_back(static_cast<std::uint8_t>(protocol), count);
        }
        return counts;
    }

  private:
    std::array<std::atomic<std::uint64_t>, 256> counts_{};
};

}  // namespace quillon
