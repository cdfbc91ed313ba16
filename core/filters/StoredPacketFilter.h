#pragma once
// A filter expression over the packets in the store: each stored datagram is run through the
// compiled program as a raw IP frame (IPv4 or IPv6, no link-layer header), so `len` counts the
// datagram alone. A large store is gone through in slices, and the answers are kept, so a list
// rebuild afterwards only looks them up; packets stored later are run when they are asked about.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/filters/FilterExpression.h"

namespace quillon {

class PacketStore;

// The libpcap link type the stored datagrams are compiled for (DLT_RAW: IPv4 or IPv6).
int StoredDatagramLinkType();

class StoredPacketFilter {
  public:
    // A run of `program` over packets `first`..`last`, none of it done yet.
    StoredPacketFilter(std::shared_ptr<const FilterProgram> program, std::int32_t first,
                       std::int32_t last);

    // Runs the program over the next packets until `budget` has passed or all are done; true
    // once all are done.
    bool RunSlice(const PacketStore& store, std::chrono::microseconds budget);
    bool Done() const { return next_ > last_; }
    const std::shared_ptr<const FilterProgram>& Program() const { return program_; }
    // Whether packet `number` passes: the run's answer for a number it covered, otherwise the
    // program's answer now. A packet not in memory never passes.
    bool Passes(const PacketStore& store, std::int32_t number);
    // After the store was reset the numbers mean other packets: every answer is asked anew.
    void ForgetAnswers();

  private:
    bool RunOn(const PacketStore& store, std::int32_t number);

    std::shared_ptr<const FilterProgram> program_;
    std::int32_t first_;
    std::int32_t last_;
    std::int32_t next_;
    std::vector<bool> passing_;  // packet first_ + i
    std::vector<std::uint8_t> buffer_;
};

}  // namespace quillon
