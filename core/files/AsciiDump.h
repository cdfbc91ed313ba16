#pragma once
// The ASCII dump block of one packet: a separator with the packet number, labelled lines with
// values from column 27, and the bytes 16 to a line, every line ended by CR LF.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/store/TPacketRecord.h"
#include "core/util/ByteView.h"

namespace quillon {

class BatchedFileOutput;

// The inputs of one block.
struct DumpInputs {
    std::string_view Number;  // the packet number as text; ZeroPad to width 5 is applied here
    double Time = 0;          // date-time, written with TimeText
    std::string_view EtherType = "0800";
    std::uint32_t IpVersion = 4;
    std::uint8_t Protocol = 0;  // TCP and UDP get the two port lines, ICMP none
    std::string_view SourceIp;
    std::string_view DestIp;
    std::uint16_t SourcePort = 0;
    std::uint16_t DestPort = 0;
    ByteView Bytes;  // the datagram; "[Length]" is its size
};

// The most bytes the block for `in` can take.
std::size_t AsciiDumpBlockCapacity(const DumpInputs& in);
// Writes the block for `in` at `to`, which has room for AsciiDumpBlockCapacity(in) bytes; gives
// the end of what was written.
char* WriteAsciiDumpBlock(char* to, const DumpInputs& in);
// Appends the block for `in` to `out`.
void AppendAsciiDumpBlock(std::string& out, const DumpInputs& in);

// Adds to `out`'s batch the block of packet `number` kept as `record` with its datagram `bytes`:
// the record's time, EtherType (four upper-case hexadecimal digits), protocol, addresses and ports
// (their low 16 bits), under IP version 4, the one version a dump holds.
void AddRecordDumpBlock(BatchedFileOutput& out, std::int64_t number, const TPacketRecord& record,
                        ByteView bytes);

}  // namespace quillon
