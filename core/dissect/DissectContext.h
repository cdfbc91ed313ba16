#pragma once
// What the dissector remembers from packet to packet: each TCP direction's first sequence
// number, so that sequence and acknowledgement numbers read relative to the connection's start.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace quillon {

class DissectContext {
  public:
    // The base of the direction `flow`: a SYN's sequence number sets it (a new connection on
    // the same ports starts over); without a SYN the first segment seen counts as the one after.
    std::uint32_t SequenceBase(const std::string& flow, std::uint32_t seq, bool syn);
    // The base of `flow` for an acknowledgement `ack` from the other side; learnt from it (as
    // the number after the base) when that direction was not seen yet.
    std::uint32_t AcknowledgementBase(const std::string& flow, std::uint32_t ack);

  private:
    // Beyond this many directions the table starts over rather than grow without bound.
    static constexpr std::size_t MaxFlows = 1u << 20;
    std::unordered_map<std::string, std::uint32_t> bases_;
};

}  // namespace quillon
