#pragma once
// The packet store the fuzz targets record into.

#include "core/store/PacketStore.h"
#include "fuzz/Require.h"

namespace quillon::fuzz {

// One store for the whole run, reset when full: a reset per input would cost more than the input.
inline PacketStore& Store() {
    static PacketStore store;
    static const bool ready = store.ResetCaptureStore(1);
    Require(ready);
    return store;
}

}  // namespace quillon::fuzz
