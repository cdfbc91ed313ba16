#pragma once
// The packets of a capture in memory as a run of datagrams for the stream passes.

#include "core/store/PacketStore.h"
#include "core/streams/FollowStream.h"

namespace quillon {

// A reader over the packets `store` holds now, oldest first, each copied out under the store's
// guard; a packet that leaves memory meanwhile is passed over. The store must outlive the reader.
DatagramReader StoredDatagrams(const PacketStore& store);

}  // namespace quillon
