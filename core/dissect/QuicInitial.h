#pragma once
// QUIC Initial packet protection (RFC 9001 section 5, and RFC 9369 for version 2): the keys every
// endpoint derives from the client's Destination Connection ID, and the removal of header and
// payload protection.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/util/ByteView.h"

namespace quillon {

struct QuicInitialKeys {
    std::uint8_t Key[16];
    std::uint8_t Iv[12];
    std::uint8_t Hp[16];
};

inline constexpr std::uint32_t QuicVersion1 = 0x00000001;
inline constexpr std::uint32_t QuicVersion2 = 0x6b3343cf;

// The client's (or the server's) Initial keys of QUIC `version` (1 or 2) for `dcid`; false for
// another version or when libcrypto fails.
bool DeriveQuicInitialKeys(ByteView dcid, bool client, QuicInitialKeys& keys,
                           std::uint32_t version = QuicVersion1);

struct QuicUnprotected {
    std::uint64_t PacketNumber = 0;
    std::size_t PacketNumberLength = 0;
    std::vector<std::uint8_t> Payload;  // the frames, decrypted and authenticated
};

// Removes the protection of the Initial packet `packet` [0, pnOffset + length) whose packet
// number starts at `pnOffset` and whose Length field says `length`, with `keys`. False when the
// packet is too short for its sample or does not authenticate.
bool UnprotectQuicInitial(ByteView packet, std::size_t pnOffset, std::size_t length,
                          const QuicInitialKeys& keys, QuicUnprotected& out);

}  // namespace quillon
