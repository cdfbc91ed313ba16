#pragma once
// The two records of a packet data file: the whole datagram, or its data section alone.

#include <cstdint>

#include "core/util/ByteView.h"

namespace quillon {

// Full record: the datagram's bytes as given (already cut to its length), unchanged.
inline ByteView FullRecord(ByteView datagram) {
    return datagram;
}

// Data record: the bytes from DataStartOffset(datagram, protocol) to the end; empty when the data
// section starts at or beyond the end.
ByteView DataRecord(ByteView datagram, std::uint8_t protocol);

}  // namespace quillon
