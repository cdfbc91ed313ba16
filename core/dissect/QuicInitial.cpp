/*
 * Derives QUIC Initial keys from a Destination Connection ID and removes an Initial packet's
 * protection, using libcrypto. DeriveQuicInitialKeys runs HKDF-Extract, an HMAC-SHA256 keyed by
 * the version's salt over the connection ID. It then calls ExpandLabel four times: once for the
 * client or server secret, then from that secret for the 16-byte key, the 12-byte IV and the
 * 16-byte header-protection key. UnprotectQuicInitial first encrypts a 16-byte sample with the
 * header-protection key to unmask the first byte and the packet number. It then builds the nonce
 * from the IV and the packet number and opens the payload with AES-128-GCM, using the unmasked
 * header as associated data. Keys must come from the same version and side that sent the packet.
 */
#include "core/dissect/QuicInitial.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <memory>
#include <string>

namespace quillon {

namespace {

// Both salts hold 20 bytes, and the extract step takes its length from this array for either
// version.
constexpr std::uint8_t InitialSaltV1[] = {0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34,
                                          0xb3, 0x4d, 0x17, 0x9a, 0xe6, 0xa4, 0xc8,
                                          0x0c, 0xad, 0xcc, 0xbb, 0x7f, 0x0a};
constexpr std::uint8_t InitialSaltV2[] = {0x0d, 0xed, 0xe3, 0xde, 0xf7, 0x00, 0xa6,
                                          0xdb, 0x81, 0x93, 0x81, 0xbe, 0x6e, 0x26,
                                          0x9d, 0xcb, 0xf9, 0xbd, 0x2e, 0xd9};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// HKDF-Expand-Label of TLS 1.3 (RFC 8446 section 7.1) with SHA-256 and an empty context, for
// outputs no longer than one hash (all QUIC's Initial secrets and keys are).
bool ExpandLabel(const std::uint8_t* secret, const char* label, std::uint8_t* out,
                 std::size_t length) {
    // The prefix makes "client in" the 15-byte label "tls13 client in".
    const std::string full = std::string("tls13 ") + label;
    // Holds the HkdfLabel (2-byte output length, 1-byte label length, label, empty context) plus
    // the counter byte. The longest label, "tls13 quicv2 key", needs 21 bytes.
    std::uint8_t info[64];
    std::size_t n = 0;
    // Big-endian output length, e.g. 0x00 0x10 for a 16-byte key.
    info[n++] = static_cast<std::uint8_t>(length >> 8);
    info[n++] = static_cast<std::uint8_t>(length);
    info[n++] = static_cast<std::uint8_t>(full.size());
    std::memcpy(info + n, full.data(), full.size());
    n += full.size();
    info[n++] = 0;  // the context
    info[n++] = 1;  // T(1)
    // With a single block, HKDF-Expand is HMAC(secret, info || 0x01), and its first `length` bytes
    // are the output, so `length` must stay within 32.
    std::uint8_t block[32];
    unsigned int blockLength = 0;
    if (!HMAC(EVP_sha256(), secret, 32, info, n, block, &blockLength) || blockLength != 32)
        return false;
    std::memcpy(out, block, length);
    return true;
}

}  // namespace

bool DeriveQuicInitialKeys(ByteView dcid, bool client, QuicInitialKeys& keys,
                           std::uint32_t version) {
    // Only versions 1 and 2 have a salt and labels here, so any other version is refused before
    // any hashing.
    if (version != QuicVersion1 && version != QuicVersion2)
        return false;
    const bool v2 = version == QuicVersion2;
    const std::uint8_t* salt = v2 ? InitialSaltV2 : InitialSaltV1;
    std::uint8_t initial[32];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), salt, sizeof InitialSaltV1, dcid.data(), dcid.size(), initial,
              &length) ||
        length != 32)
        return false;
    // Version 2 keeps the secrets' labels and renames those of the keys.
    std::uint8_t secret[32];
    // The && chain stops at the first failed expansion and leaves later fields of keys unwritten.
    // Lengths 16 and 12 match AES-128-GCM's key and nonce.
    return ExpandLabel(initial, client ? "client in" : "server in", secret, 32) &&
           ExpandLabel(secret, v2 ? "quicv2 key" : "quic key", keys.Key, 16) &&
           ExpandLabel(secret, v2 ? "quicv2 iv" : "quic iv", keys.Iv, 12) &&
           ExpandLabel(secret, v2 ? "quicv2 hp" : "quic hp", keys.Hp, 16);
}

bool UnprotectQuicInitial(ByteView packet, std::size_t pnOffset, std::size_t length,
                          const QuicInitialKeys& keys, QuicUnprotected& out) {
    // The sample is 16 bytes from 4 past the packet number's start; the tag is 16 more.
    if (pnOffset + length > packet.size() || length < 4 + 16 || pnOffset + 4 + 16 > packet.size())
        return false;
    // The mask is one AES-128-ECB block of the sample under Hp. Padding is off so exactly 16 bytes
    // come out.
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx)
        return false;
    std::uint8_t mask[32];
    int maskLength = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, keys.Hp, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), mask, &maskLength, packet.data() + pnOffset + 4, 16) != 1 ||
        maskLength != 16)
        return false;
    // In a long header only the low four bits of the first byte are masked. Its low two bits then
    // give the packet number length, e.g. 0xC3 gives 4 bytes.
    const std::uint8_t first = packet.data()[0] ^ (mask[0] & 0x0F);
    const std::size_t pnLength = (first & 3u) + 1u;
    // The protected part must hold at least the packet number and the 16-byte tag.
    if (length < pnLength + 16)
        return false;
    // The unmasked header copy up to the packet number's end becomes the AEAD associated data, and
    // the packet itself is not changed.
    std::vector<std::uint8_t> header(packet.data(), packet.data() + pnOffset + pnLength);
    header[0] = first;
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < pnLength; ++i) {
        // Mask bytes 1 to 4 unmask the number, which is read big-endian, e.g. 0x01 0x02 gives 258.
        // It stays the truncated value as sent.
        header[pnOffset + i] ^= mask[1 + i];
        number = number << 8 | header[pnOffset + i];
    }
    std::uint8_t nonce[12];
    std::memcpy(nonce, keys.Iv, 12);
    // The packet number, right-aligned, is XORed into the IV's last 8 bytes, e.g. number 1 flips
    // only the low bit of byte 11.
    for (std::size_t i = 0; i < 8; ++i)
        nonce[11 - i] ^= static_cast<std::uint8_t>(number >> (8 * i));

    const std::uint8_t* cipher = packet.data() + pnOffset + pnLength;
    // Length covers packet number, ciphertext and tag, e.g. 1200 with a 4-byte number leaves 1180
    // bytes of ciphertext.
    const std::size_t cipherLength = length - pnLength - 16;
    std::uint8_t tag[16];
    std::memcpy(tag, cipher + cipherLength, 16);
    out.Payload.assign(cipherLength, 0);
    CipherContext gcm(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int produced = 0;
    int ignored = 0;
    std::uint8_t finalBlock[16];
    // The nonce length is set between the two init calls, before key and nonce are installed. The
    // update with a null output feeds the header as associated data, and the final call checks the
    // tag.
    if (!gcm || EVP_DecryptInit_ex(gcm.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(gcm.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
        EVP_DecryptInit_ex(gcm.get(), nullptr, nullptr, keys.Key, nonce) != 1 ||
        EVP_DecryptUpdate(gcm.get(), nullptr, &ignored, header.data(),
                          static_cast<int>(header.size())) != 1 ||
        EVP_DecryptUpdate(gcm.get(), out.Payload.data(), &produced, cipher,
                          static_cast<int>(cipherLength)) != 1 ||
        EVP_CIPHER_CTX_ctrl(gcm.get(), EVP_CTRL_GCM_SET_TAG, 16, tag) != 1 ||
        EVP_DecryptFinal_ex(gcm.get(), finalBlock, &ignored) != 1) {
        // After any failure, including a wrong tag, no partial plaintext is left in out.
        out.Payload.clear();
        return false;
    }
    // Packet number fields are written only after authentication succeeds.
    out.PacketNumber = number;
    out.PacketNumberLength = pnLength;
    return true;
}

}  // namespace quillon
