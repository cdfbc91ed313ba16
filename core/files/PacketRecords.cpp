/*
 * Cuts a datagram down to its data section, from DataStartOffset to the end.
 */
#include "core/files/PacketRecords.h"

#include "core/datagram/IpHeader.h"

namespace quillon {

ByteView DataRecord(ByteView datagram, std::uint8_t protocol) {
    return datagram.Slice(DataStartOffset(datagram, protocol), datagram.size());
}

}  // namespace quillon
