#pragma once
// Packets as JSON: one object per packet with its number, capture time and decoded layers, the
// fields named by their display-filter names and numbers written as numbers.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/dissect/Field.h"

namespace quillon {

// The JSON object of packet `number` captured at `timestampUs` (microseconds since 1970, UTC),
// `wireBytes` long on the link, `capturedBytes` of it kept, decoded as `dissection`.
std::string PacketJsonText(std::uint64_t number, std::int64_t timestampUs, std::size_t wireBytes,
                           std::size_t capturedBytes, const Dissection& dissection);

// Writes every packet of the capture files `inputs`, numbered on from one file to the next, as
// one JSON array to `out`. False, with `error` saying which file failed and why, when a file
// cannot be opened or read to its end or `out` cannot be written.
bool ExportPacketsJson(const std::vector<std::string>& inputs, std::FILE* out, std::string& error);

// `quillon --export-json OUT FILE...`: `arguments` are OUT and the files; OUT "-" is standard
// output. A file OUT is written beside itself first and takes its name only when all went well.
// Errors go to `errors`; returns the process's exit status.
int ExportJsonCommand(const std::vector<std::string>& arguments, std::FILE* errors);

}  // namespace quillon
