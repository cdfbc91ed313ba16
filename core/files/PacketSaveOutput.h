#pragma once
// The file a save writes, in batches (see BatchedFileOutput): a packet counts as saved only once
// all its bytes are in the file (and, when flushing, on the disk). When flushing, the disk starts
// on each batch as soon as it is written, so the flush that counts it finds little left to do.

#include <cstdint>
#include <memory>
#include <string>

#include "core/files/BatchedFileOutput.h"

namespace quillon {

class PacketSaveOutput : public BatchedFileOutput {
  public:
    struct OpenOutcome {
        OpenStatus Status = OpenStatus::CreateFailed;
        int Error = 0;  // errno of the failed step
        std::unique_ptr<PacketSaveOutput> Output;
    };
    // Deletes an existing file at `path` (any failure but "does not exist" is DeleteFailed), then
    // creates it new and empty (CreateFailed when that fails).
    static OpenOutcome Open(const std::string& path);

    // The bytes added since the last end belong together: a packet (`counts`) or a file header,
    // which must reach the file before the packets but is no packet. Ignored once Failed().
    void EndPacket(bool counts = true) { EndPart(counts); }

    // Writes the batch (called between parts) as BatchedFileOutput::Commit does; gives 0, or the
    // errno of the failed write or flush.
    int Commit(bool diskFlush, bool final);
    // Packets whole in the file (and on the disk when flushing).
    std::int32_t PacketsSaved() const { return saved_; }

  private:
    explicit PacketSaveOutput(int fd) : BatchedFileOutput(fd, 65536) {}

    std::int32_t saved_ = 0;
};

}  // namespace quillon
