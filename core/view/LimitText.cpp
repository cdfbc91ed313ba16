/*
 * Builds the sentences that name the limit that stopped a capture to memory, and the count of
 * packets lost before a save. Sizes and counts come from PacketStore's constants and
 * GroupedDecimal.
 */
#include "core/view/LimitText.h"

#include "core/util/Format.h"

namespace quillon {

namespace {

// Whole GB where the size is, otherwise MB.
std::string SizeText(std::int64_t bytes) {
    // GB is used only for an exact non-zero multiple. A size below one GB, or just above a whole
    // GB, is given in MB, rounded down by integer division.
    if (bytes >= BytesPerGb && bytes % BytesPerGb == 0)
        return GroupedDecimal(bytes / BytesPerGb) + " GB";
    return GroupedDecimal(bytes / PacketStore::BytesPerMb) + " MB";
}

}  // namespace

std::string LimitReachedText(PacketStore::LimitReached limit, std::int64_t memoryLimit) {
    switch (limit) {
        case PacketStore::LimitReached::None:
            return {};
        case PacketStore::LimitReached::CaptureMemory:
            return "The capture memory of " + SizeText(memoryLimit) + " is full.";
        case PacketStore::LimitReached::Table:
            return "The packet table is full: " + GroupedDecimal(PacketStore::TableSlots) +
                   " packets.";
        case PacketStore::LimitReached::Memory:
            return "The " + SizeText(memoryLimit) + " for packets and their records are full.";
        case PacketStore::LimitReached::Packets:
            return "The packets reached the highest number a packet can have, " +
                   GroupedDecimal(HighestPacketNumber) + ".";
        case PacketStore::LimitReached::SystemMemory:
            return "The system has no more memory for the capture.";
    }
    // Reached only by a value outside the listed enumerators, which gives empty text like None.
    return {};
}

std::string PacketsLeftText(std::int32_t left, std::int32_t listed) {
    // Zero or a negative count gives empty text, so no extra line is shown.
    if (left <= 0)
        return {};
    return GroupedDecimal(left) + " of the " + GroupedDecimal(listed) +
           " listed packets had left memory before the save reached them and are not in the file.";
}

}  // namespace quillon
