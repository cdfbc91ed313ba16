/*
 * Computes SipHash with the round counts as template parameters, built here only for 1-3 and 2-4,
 * and supplies the key for one run. Input is absorbed as 8-byte little-endian words, and the last
 * word carries the tail bytes and the length's low byte. FreshHashKey fills a key from getrandom,
 * with a clock-based fallback. RunHashKey keeps the first such key in a function-local static, so
 * every table of the run shares it.
 */
#include "core/util/SipHash.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace quillon {

namespace {

// Every call passes 13, 16, 17, 21 or 32, so neither shift reaches 64.
constexpr std::uint64_t Rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

struct SipState {
    std::uint64_t V0, V1, V2, V3;

    void Round() {
        V0 += V1;
        V1 = Rotl(V1, 13);
        V1 ^= V0;
        V0 = Rotl(V0, 32);
        V2 += V3;
        V3 = Rotl(V3, 16);
        V3 ^= V2;
        V0 += V3;
        V3 = Rotl(V3, 21);
        V3 ^= V0;
        V2 += V1;
        V1 = Rotl(V1, 17);
        V1 ^= V2;
        V2 = Rotl(V2, 32);
    }
};

// The first byte lands lowest: bytes 01 02 give 0x0201. With n below 8 the high bytes stay zero,
// and n of 0 gives 0.
std::uint64_t LittleEndian64(const std::uint8_t* p, std::size_t n) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < n; ++i)
        word |= std::uint64_t{p[i]} << (8 * i);
    return word;
}

}  // namespace

template <int CompressionRounds, int FinalRounds>
std::uint64_t SipHash(const SipKey& key, const void* data, std::size_t size) {
    // Each key word is mixed into two of the four state words through fixed constants.
    SipState s{key.K0 ^ 0x736f6d6570736575ULL, key.K1 ^ 0x646f72616e646f6dULL,
               key.K0 ^ 0x6c7967656e657261ULL, key.K1 ^ 0x7465646279746573ULL};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Size rounded down to a multiple of 8: size 13 gives whole 8 and leaves 5 tail bytes.
    const std::size_t whole = size - size % 8;
    const auto absorb = [&s](std::uint64_t m) {
        s.V3 ^= m;
        for (int i = 0; i < CompressionRounds; ++i)
            s.Round();
        s.V0 ^= m;
    };
    for (std::size_t at = 0; at < whole; at += 8)
        absorb(LittleEndian64(bytes + at, 8));
    // Size 13 absorbs (13 << 56) | the 5 tail bytes. Size 8 absorbs just 8 << 56. Only size's low
    // 8 bits enter, so size 256 puts 0 in the top byte.
    absorb((std::uint64_t{size & 0xff} << 56) | LittleEndian64(bytes + whole, size - whole));
    // This change to V2 separates finalization from absorbing before the final rounds.
    s.V2 ^= 0xff;
    for (int i = 0; i < FinalRounds; ++i)
        s.Round();
    return s.V0 ^ s.V1 ^ s.V2 ^ s.V3;
}

// The template is defined only in this file, so these two round counts are the only ones callers
// can link.
template std::uint64_t SipHash<1, 3>(const SipKey&, const void*, std::size_t);
template std::uint64_t SipHash<2, 4>(const SipKey&, const void*, std::size_t);

SipKey FreshHashKey() {
    SipKey key;
    std::uint8_t random[16];
    std::size_t got = 0;
    while (got < sizeof random) {
        // A short read adds what it got and the loop asks for the rest. EINTR retries, and any
        // other error stops the loop.
        const ssize_t n = getrandom(random + got, sizeof random - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    if (got == sizeof random) {
        // Both words are copied in host byte order.
        std::memcpy(&key.K0, random, 8);
        std::memcpy(&key.K1, random + 8, 8);
        return key;
    }
    // No random source (a kernel before 3.17, a sandbox): still a key no sender can know ahead.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    key.K0 = static_cast<std::uint64_t>(now) ^ reinterpret_cast<std::uintptr_t>(&key);
    key.K1 =
        (static_cast<std::uint64_t>(getpid()) << 32) ^
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    return key;
}

const SipKey& RunHashKey() {
    // Initialized once, on first call, even under concurrent first calls; later calls return the
    // same key.
    static const SipKey key = FreshHashKey();
    return key;
}

}  // namespace quillon
