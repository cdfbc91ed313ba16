/*
 * Cuts a datagram down to its bytes from DataStartOffset to the end.
 */
#include "files/PacketRecords.h"

#include "capture/IpHeader.h"

namespace quillon {

ByteView DataRecord(ByteView datagram, std::uint8_t protocol) {
    return datagram.Slice(DataStartOffset(datagram, protocol), datagram.size());
}

}  // namespace quillon
