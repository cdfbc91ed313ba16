/*
 * Keeps, per TCP direction, the base that relative sequence and acknowledgement numbers count
 * from. Both methods share one table, which is emptied once it reaches MaxFlows entries.
 */
#include "core/dissect/DissectContext.h"

namespace quillon {

std::uint32_t DissectContext::SequenceBase(const std::string& flow, std::uint32_t seq, bool syn) {
    if (bases_.size() >= MaxFlows)
        bases_.clear();
    // A first non-SYN segment at 1000 stores 999, so it reads as 1.
    auto [at, added] = bases_.try_emplace(flow, syn ? seq : seq - 1);
    if (!added && syn)
        at->second = seq;
    return at->second;
}

std::uint32_t DissectContext::AcknowledgementBase(const std::string& flow, std::uint32_t ack) {
    if (bases_.size() >= MaxFlows)
        bases_.clear();
    return bases_.try_emplace(flow, ack - 1).first->second;
}

}  // namespace quillon
