#pragma once
// The texts that say which limit ended a capture to memory, and what became of packets that left
// memory, beside the messages that report them.

#include <cstdint>
#include <string>

#include "core/store/PacketStore.h"

namespace quillon {

// The informative text under "It met an upper limit. Stop the capture.": the limit that was met,
// with its size (`memoryLimit`: the bytes the capture memory or the larger limits hold). Empty
// when no limit stopped the capture.
std::string LimitReachedText(PacketStore::LimitReached limit, std::int64_t memoryLimit);

// The informative text under "Save finished!" when `left` of the `listed` packets had left memory
// before the save reached them; empty when none had.
std::string PacketsLeftText(std::int32_t left, std::int32_t listed);

}  // namespace quillon
