#pragma once
// Saving the packets that the packet list shows into a new file, in one of the file forms.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/datagram/IpVersions.h"

namespace quillon {

class PacketStore;

// PacketDetailsJson: each packet's decoded layers, one JSON object a packet in one array.
enum class SaveForm { BinaryFull, BinaryDataOnly, Ascii, Pcap, PacketDetailsJson };

struct SaveOutcome {
    enum class Status { Saved, DeleteFailed, WriteFailed, Cancelled };
    Status Result = Status::Saved;
    int Error = 0;                    // errno of the failed step
    std::int32_t PacketsWritten = 0;  // packets whole in the file (and on the disk when flushing)
    // Packets of the list that had left memory (a capture keeping the newest) before the save
    // reached them: not in the file.
    std::int32_t PacketsLeft = 0;
    // IPv6 packets of the list not written: the program's own forms hold IPv4 only.
    std::int32_t Ipv6NotWritten = 0;
};

// What another thread sees of a save and how it stops one.
struct SaveControl {
    std::atomic<bool> Cancel{false};  // set to end the save after the packets already taken
    std::atomic<std::int32_t> PacketsSaved{0};  // raised as packets reach the file (or disk)
    // Called on the saving thread before each batch is written; tests hold a save there.
    std::function<void()> BeforeBatch;
};

// Deletes any file at `path` (DeleteFailed when it exists and cannot be deleted; nothing else
// happens then), creates it new, and writes each packet of `numbers`, in that order, in `form`:
// full records, data records, dump blocks numbered by the packet's own number, or a pcap file of
// raw IPv4 (raw IP of both versions, LINKTYPE_RAW, when `versions` says so) with each record's
// TimestampUs, or the packets' decoded layers as a JSON array (PacketJsonText, numbered by the
// packets' own numbers, TCP numbers relative within the packets saved). IPv6 packets go only to
// a pcap file of both versions and to JSON; the other forms skip them and count them in
// Ipv6NotWritten. A JSON array is closed however the save ends but by a failed write. Packets go
// out in batches; with `diskFlush` one flush to the disk serves several batches and ends the save,
// and a packet counts only once it is on the disk. The first failure (creating the file included)
// ends the save as WriteFailed, a set `control->Cancel` as Cancelled; the file then keeps exactly
// the packets counted. Each packet is taken as the save reaches it: one that has left memory by
// then is skipped and counted in PacketsLeft. Numbers outside 1..PacketCount() are skipped.
SaveOutcome SavePackets(const PacketStore& store, const std::vector<std::int32_t>& numbers,
                        SaveForm form, const std::string& path, bool diskFlush,
                        SaveControl* control = nullptr, IpVersions versions = IpVersions::V4Only);

}  // namespace quillon
