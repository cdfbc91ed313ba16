#include "core/names/TlsServerName.h"

#include <algorithm>

#include "core/names/HostName.h"

namespace quillon {

namespace {

constexpr std::uint8_t ContentHandshake = 22;
constexpr std::uint8_t HandshakeClientHello = 1;
constexpr std::uint16_t ExtensionServerName = 0;
constexpr std::uint8_t NameTypeHostName = 0;
constexpr std::size_t RecordHeader = 5;
constexpr std::size_t HandshakeHeader = 4;
constexpr std::size_t RandomLength = 32;

// Reads fields front to back from bytes that may have arrived cut short. A length must fit in the
// declared length of what holds it (else the hello is malformed), and a field is read only when
// its bytes arrived; once a read fails, every later one fails too.
class Cursor {
  public:
    // `bytes` as far as they arrived, of `declared` bytes in all (at least as many).
    Cursor(ByteView bytes, std::size_t declared) : bytes_(bytes), declared_(declared) {}

    bool Skip(std::size_t n) {
        if (!ok_ || n > bytes_.size() - pos_)
            return ok_ = false;
        pos_ += n;
        return true;
    }
    std::size_t U8() {
        const std::size_t value = bytes_.U8(pos_);
        return Skip(1) ? value : 0;
    }
    std::size_t U16() {
        const std::size_t value = bytes_.U16(pos_);
        return Skip(2) ? value : 0;
    }
    // The next `n` bytes as a cursor of their own, holding those that arrived.
    Cursor Block(std::size_t n) {
        Cursor inner(bytes_.Slice(pos_, pos_ + n), n);
        ok_ = ok_ && n <= declared_ - pos_;
        inner.ok_ = ok_;
        pos_ = std::min(bytes_.size(), pos_ + n);
        return inner;
    }
    // The next `n` bytes, which must all have arrived.
    ByteView Bytes(std::size_t n) {
        const ByteView bytes = bytes_.Slice(pos_, pos_ + n);
        return Skip(n) ? bytes : ByteView();
    }
    bool Ok() const { return ok_; }
    bool AtEnd() const { return pos_ >= bytes_.size(); }

  private:
    ByteView bytes_;
    std::size_t declared_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// The host_name in the data of a server_name extension.
std::optional<std::string> HostNameEntry(ByteView extension) {
    Cursor data(extension, extension.size());
    const std::size_t listLength = data.U16();
    Cursor list = data.Block(listLength);
    while (list.Ok() && !list.AtEnd()) {
        const std::size_t type = list.U8();
        const ByteView name = list.Bytes(list.U16());
        if (!list.Ok())
            break;
        if (type == NameTypeHostName) {
            const std::string text(reinterpret_cast<const char*>(name.data()), name.size());
            return HostNameText(text);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> TlsServerName(ByteView payload) {
    if (payload.size() < RecordHeader + HandshakeHeader || payload.U8(0) != ContentHandshake ||
        payload.U8(1) != 3 || payload.U8(RecordHeader) != HandshakeClientHello)
        return std::nullopt;
    const ByteView record = payload.Slice(RecordHeader, RecordHeader + payload.U16(3));
    const std::size_t helloLength = (std::size_t{record.U8(1)} << 16) | record.U16(2);
    // A hello may go on in later records; only the bytes of the first one are read.
    Cursor hello(record.Slice(HandshakeHeader, HandshakeHeader + helloLength), helloLength);

    hello.Skip(2 + RandomLength);  // legacy_version, random
    hello.Skip(hello.U8());        // legacy_session_id
    hello.Skip(hello.U16());       // cipher_suites
    hello.Skip(hello.U8());        // legacy_compression_methods
    Cursor extensions = hello.Block(hello.U16());
    while (extensions.Ok() && !extensions.AtEnd()) {
        const std::size_t type = extensions.U16();
        const std::size_t length = extensions.U16();
        const ByteView data = extensions.Bytes(length);
        if (!extensions.Ok())
            break;
        if (type == ExtensionServerName)
            return HostNameEntry(data);
    }
    return std::nullopt;
}

}  // namespace quillon
