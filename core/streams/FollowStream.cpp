/*
 * Follows one stream through a run of datagrams and prints it for the command line. FollowStream
 * numbers every segment with its own StreamNumbering, keeps only the wanted stream's, and feeds
 * them to a StreamReassembler whose sink turns pieces into FollowChunks, joining consecutive
 * pieces of one packet. ReadCaptureFile wraps a pcap file as a DatagramReader that numbers frames
 * from 1, and FollowStreamInFile feeds that reader to FollowStream. FollowCommand parses "tcp,N"
 * or "udp,N", runs the follow, and writes FollowRawText's hex rendering.
 */
#include "core/streams/FollowStream.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/datagram/IpVersions.h"
#include "core/sources/PcapReader.h"
#include "core/streams/StreamReassembler.h"

namespace quillon {

FollowedStream FollowStream(const DatagramReader& next, StreamKind kind, std::int64_t number,
                            const StreamLimits& limits, const std::atomic<bool>* cancel) {
    const StreamLimits bounded = BoundedStreamLimits(limits);
    FollowedStream stream;
    stream.Kind = kind;
    stream.Number = number;
    std::uint64_t kept = 0;
    StreamReassembler reassembler(bounded, [&](const StreamPiece& piece) {
        // StreamBytes counts kept bytes of both sides together, and gap pieces (Missing non-zero)
        // are always kept. A data piece that would cross the limit is dropped whole: with a 64 KiB
        // limit and 60 KiB kept, an 8 KiB piece adds all 8 KiB to BytesOverLimit, yet a later 2
        // KiB piece still fits.
        if (piece.Missing == 0 && kept + piece.Bytes.size() > bounded.StreamBytes) {
            stream.BytesOverLimit += piece.Bytes.size();
            return;
        }
        FollowChunk chunk;
        chunk.Side = piece.Side;
        chunk.Packet = piece.Packet;
        chunk.Missing = piece.Missing;
        chunk.AfterEnd = piece.AfterEnd;
        chunk.Bytes.assign(piece.Bytes.begin(), piece.Bytes.end());
        kept += chunk.Bytes.size();
        stream.Bytes[piece.Side] += chunk.Bytes.size();
        // Pieces of one packet in a row join, as its segment.
        if (!stream.Chunks.empty()) {
            FollowChunk& last = stream.Chunks.back();
            // Only data chunks join, and AfterEnd must match, so pieces given up at the end stay
            // apart from in-order ones.
            if (last.Missing == 0 && chunk.Missing == 0 && last.Packet == chunk.Packet &&
                last.Side == chunk.Side && last.AfterEnd == chunk.AfterEnd) {
                last.Bytes += chunk.Bytes;
                return;
            }
        }
        stream.Chunks.push_back(std::move(chunk));
    });
    // With Only set, the reassembler keeps a single connection slot whatever the stream number.
    reassembler.Only(kind, number);
    // Every TCP and UDP segment must be numbered, not just the wanted ones, because numbers follow
    // the order in which all streams first appear.
    StreamNumbering numbering;
    std::uint64_t packet = 0;
    ByteView datagram;
    std::int64_t timeUs = 0;
    std::uint64_t seen = 0;
    while (next(packet, datagram, timeUs)) {
        // The cancel flag is read every 1024th datagram; the early return skips Finish, so gaps
        // still held are not reported.
        if (cancel && (++seen & 1023) == 0 && cancel->load(std::memory_order_relaxed)) {
            stream.Cancelled = true;
            return stream;
        }
        TransportSegment segment;
        if (!ReadTransportSegment(datagram, segment))
            continue;
        // Protocol 6 is TCP; every other protocol the segment reader accepts counts as UDP.
        const StreamKind segmentKind = segment.Protocol == 6 ? StreamKind::Tcp : StreamKind::Udp;
        const StreamPlace place = numbering.Place(segment);
        if (segmentKind != kind || place.Number != number)
            continue;
        // place.First marks the packet that numbered this stream, so Found and Ends are set there.
        if (place.First) {
            stream.Found = true;
            stream.Ends = numbering.Ends(kind, number);
        }
        stream.Packets.push_back(packet);
        reassembler.Add(packet, segment, place);
    }
    // Finish gives up every gap still waiting, so held out-of-order bytes reach the sink marked
    // AfterEnd.
    reassembler.Finish();
    stream.StreamCount = numbering.Count(kind);
    // The total joins bytes the sink dropped with bytes the reassembler refused to hold.
    stream.BytesOverLimit += reassembler.BytesOverLimit();
    return stream;
}

std::string MissingBytesText(std::uint64_t missing) {
    return "[" + std::to_string(missing) + " bytes missing]";
}

std::string StreamEndText(const StreamEnd& end) {
    const std::string address = IpAddressText(end.Address);
    // Brackets keep the colons of an IPv6 address apart from the port's colon.
    return (end.Address.IsV6() ? "[" + address + "]" : address) + ":" + std::to_string(end.Port);
}

bool ParseFollowSpec(const std::string& spec, StreamKind& kind, std::int64_t& number) {
    const std::size_t comma = spec.find(',');
    if (comma == std::string::npos)
        return false;
    const std::string name = spec.substr(0, comma);
    const std::string digits = spec.substr(comma + 1);
    if (name == "tcp")
        kind = StreamKind::Tcp;
    else if (name == "udp")
        kind = StreamKind::Udp;
    else
        return false;
    // At most 12 digits keeps stoll in range; "tcp,007" gives 7, while "tcp,-1" or "tcp, 3" is
    // refused.
    if (digits.empty() || digits.size() > 12 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    number = std::stoll(digits);
    return true;
}

std::string FollowRawText(const FollowedStream& stream) {
    // Each byte becomes two lowercase hex digits, 0xA5 as "a5".
    static const char hex[] = "0123456789abcdef";
    const std::string rule(67, '=');
    const char* name = stream.Kind == StreamKind::Tcp ? "tcp" : "udp";
    std::string text = "\n" + rule + "\nFollow: " + name + ",raw\nFilter: " + name + ".stream eq " +
                       std::to_string(stream.Number) + "\n";
    text += "Node 0: " + StreamEndText(stream.Ends[0]) + "\n";
    text += "Node 1: " + StreamEndText(stream.Ends[1]) + "\n";
    for (const FollowChunk& chunk : stream.Chunks) {
        if (chunk.Side == 1)
            text += '\t';
        if (chunk.Missing != 0) {
            text += MissingBytesText(chunk.Missing);
        } else {
            for (const char byte : chunk.Bytes) {
                const auto value = static_cast<std::uint8_t>(byte);
                text += hex[value >> 4];
                text += hex[value & 15];
            }
        }
        text += '\n';
    }
    if (stream.BytesOverLimit != 0)
        text += "[" + std::to_string(stream.BytesOverLimit) + " bytes beyond the stream limit]\n";
    text += rule + "\n";
    return text;
}

bool ReadCaptureFile(const std::string& path,
                     const std::function<void(const DatagramReader&)>& take, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::unique_ptr<PcapReader> reader = PcapReader::Open(file, error, IpVersions::V4AndV6);
    if (!reader) {
        error = path + ": " + error;
        return false;
    }
    bool failed = false;
    std::uint64_t frame = 0;
    // Any result other than Frame ends the run; Failed is also remembered so the error can be
    // reported once take returns.
    const DatagramReader next = [&](std::uint64_t& packet, ByteView& datagram,
                                    std::int64_t& timeUs) {
        std::size_t wireBytes = 0;
        const PcapReader::Next result = reader->Read(datagram, wireBytes, timeUs);
        if (result == PcapReader::Next::Failed)
            failed = true;
        if (result != PcapReader::Next::Frame)
            return false;
        // Packet numbers count the frames read, from 1.
        packet = ++frame;
        return true;
    };
    // take runs here and now; `next` captures `reader` and `failed` by reference, so it must not
    // be kept after take returns.
    take(next);
    if (failed) {
        error = path + ": " + reader->EndText();
        return false;
    }
    return true;
}

bool FollowStreamInFile(const std::string& path, StreamKind kind, std::int64_t number,
                        const StreamLimits& limits, FollowedStream& stream, std::string& error) {
    return ReadCaptureFile(
        path,
        [&](const DatagramReader& next) { stream = FollowStream(next, kind, number, limits); },
        error);
}

int FollowCommand(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* errors) {
    StreamKind kind = StreamKind::Tcp;
    std::int64_t number = 0;
    // Exit status 2 means bad usage, 1 a failure to read or write.
    if (arguments.size() != 2 || !ParseFollowSpec(arguments[0], kind, number)) {
        std::fputs("usage: quillon --follow tcp,N FILE   (or udp,N)\n", errors);
        return 2;
    }
    const std::string& input = arguments[1];
    FollowedStream stream;
    std::string error;
    if (!FollowStreamInFile(input, kind, number, StreamLimits{}, stream, error)) {
        std::fprintf(errors, "quillon: %s\n", error.c_str());
        return 1;
    }
    if (!stream.Found) {
        std::fprintf(errors, "quillon: %s: no %s stream %lld (the file has %lld)\n", input.c_str(),
                     kind == StreamKind::Tcp ? "tcp" : "udp", static_cast<long long>(number),
                     static_cast<long long>(stream.StreamCount));
        return 1;
    }
    const std::string text = FollowRawText(stream);
    // fflush is checked too, so a write error held in the buffer still gives status 1.
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
        std::fprintf(errors, "quillon: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace quillon
