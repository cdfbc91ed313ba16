/*
 * Turns the packets a PacketStore holds into a DatagramReader by walking packet numbers from the
 * store's first to PacketCount and reading each one into buffers the closure owns; a number
 * ReadPacket fails on is skipped.
 */
#include "core/streams/StoredDatagrams.h"

#include <memory>

namespace quillon {

DatagramReader StoredDatagrams(const PacketStore& store) {
    struct Position {
        std::int32_t Next = 0;
        std::int32_t Last = 0;
        TPacketRecord Record;
        std::vector<std::uint8_t> Bytes;
    };
    auto position = std::make_shared<Position>();
    position->Next = store.FirstPacket();
    position->Last = store.PacketCount();
    // The cursor and buffers sit behind a shared pointer, so copies of the reader share one
    // position; the datagram view points into at.Bytes and lasts only until the next call.
    return [&store, position](std::uint64_t& packet, ByteView& datagram, std::int64_t& timeUs) {
        Position& at = *position;
        while (at.Next <= at.Last) {
            const std::int32_t number = at.Next++;
            if (!store.ReadPacket(number, at.Record, at.Bytes))
                continue;
            packet = static_cast<std::uint64_t>(number);
            datagram = ByteView(at.Bytes.data(), at.Bytes.size());
            timeUs = at.Record.TimestampUs;
            return true;
        }
        return false;
    };
}

}  // namespace quillon
