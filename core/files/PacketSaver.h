#pragma once
// Saving the packets that the packet list shows into a new file, in one of the three file forms.

#include <cstdint>
#include <string>
#include <vector>

namespace quillon {

class PacketStore;

enum class SaveForm { BinaryFull, BinaryDataOnly, Ascii };

struct SaveOutcome {
    enum class Status { Saved, DeleteFailed, WriteFailed };
    Status Result = Status::Saved;
    int Error = 0;                    // errno of the failed step
    std::int32_t PacketsWritten = 0;  // packets whole in the file (and on the disk when flushing)
};

// Deletes any file at `path` (DeleteFailed when it exists and cannot be deleted; nothing else
// happens then), creates it new, and writes each packet of `numbers`, in that order, in `form`:
// full records, data records or dump blocks numbered by the packet's own number. Every write is
// checked and, with `diskFlush`, each packet is flushed to the disk before the next one. The
// first failure (creating the file included) ends the save as WriteFailed; the file then keeps
// exactly the packets written before it. Numbers outside 1..PacketCount() are skipped.
SaveOutcome SavePackets(const PacketStore& store, const std::vector<std::int32_t>& numbers,
                        SaveForm form, const std::string& path, bool diskFlush);

}  // namespace quillon
