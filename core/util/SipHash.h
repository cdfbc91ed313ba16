#pragma once
// SipHash (Aumasson and Bernstein): a keyed hash of short inputs. The tables keyed by traffic
// (addresses and ports any sender chooses) hash with SipHash-1-3 under a key drawn once per run
// (RunHashKey), so no sender can choose keys that collide in them.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/util/IpAddress.h"

namespace quillon {

struct SipKey {
    std::uint64_t K0 = 0;
    std::uint64_t K1 = 0;
};

// SipHash-c-d of the `size` bytes at `data` under `key`, as the reference computes it (its key
// bytes read little-endian into K0 and K1).
template <int CompressionRounds, int FinalRounds>
std::uint64_t SipHash(const SipKey& key, const void* data, std::size_t size);

inline std::uint64_t SipHash13(const SipKey& key, const void* data, std::size_t size) {
    return SipHash<1, 3>(key, data, size);
}
inline std::uint64_t SipHash24(const SipKey& key, const void* data, std::size_t size) {
    return SipHash<2, 4>(key, data, size);
}

// This run's key for the tables keyed by traffic: drawn from getrandom() on first use, the same
// for every table of the run after that.
const SipKey& RunHashKey();

// Draws a fresh key from the system's random source (getrandom, retried on EINTR; should it fail,
// the clock and addresses of this run, so a key is never fixed).
SipKey FreshHashKey();

// SipHash-1-3 under RunHashKey of `size` bytes: for the tables keyed by traffic.
inline std::uint64_t TrafficHash(const void* data, std::size_t size) {
    return SipHash13(RunHashKey(), data, size);
}

// A hash of an address under this run's key, for tables keyed by addresses any sender chooses.
struct IpAddressHash {
    std::size_t operator()(const IpAddress& address) const {
        std::uint8_t bytes[17];
        bytes[0] = address.Version;
        std::memcpy(bytes + 1, address.Bytes.data(), address.Size());
        return static_cast<std::size_t>(TrafficHash(bytes, 1 + address.Size()));
    }
};

}  // namespace quillon
