#pragma once
// The file a save writes: packets are gathered in a batch and written together, and one flush to
// the disk serves many batches. A packet counts as saved only once all its bytes are in the file
// (and, when flushing, on the disk). After a failed write or flush the file is cut back to the
// packets counted before, and the output takes nothing more.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillon {

class SaverOutput {
  public:
    enum class OpenStatus { Opened, DeleteFailed, CreateFailed };
    struct OpenOutcome {
        OpenStatus Status = OpenStatus::CreateFailed;
        int Error = 0;  // errno of the failed step
        std::unique_ptr<SaverOutput> Output;
    };
    // Deletes an existing file at `path` (any failure but "does not exist" is DeleteFailed), then
    // creates it new and empty (CreateFailed when that fails).
    static OpenOutcome Open(const std::string& path);

    ~SaverOutput();  // closes; anything not yet committed is dropped
    SaverOutput(const SaverOutput&) = delete;
    SaverOutput& operator=(const SaverOutput&) = delete;

    // A batch this large is written before more is added (small enough to stay in the cache).
    static constexpr std::size_t BatchBytes = 1u << 20;
    // When flushing, one flush serves the batches written until this much waits for it.
    static constexpr std::size_t SyncBytes = 8u << 20;

    // Room for `size` more bytes after the batch; Advance(n) then keeps the first n written there.
    char* Reserve(std::size_t size);
    void Advance(std::size_t size) { used_ += size; }
    // Adds `size` bytes of `bytes` to the batch.
    void Append(const void* bytes, std::size_t size);
    // The bytes added since the last end belong together: a packet (`counts`) or a file header,
    // which must reach the file before the packets but is no packet. Ignored once Failed().
    void EndPacket(bool counts = true);
    bool BatchFull() const { return used_ >= BatchBytes; }

    // Writes the batch (called between parts), retrying short and interrupted writes. Without
    // `diskFlush` each packet now whole in the file counts at once; with it, the file is flushed to
    // the disk when `final` is set or SyncBytes wait, and only then do the packets count. Gives 0,
    // or the errno of the failed write or flush; then the file is cut back to the packets counted
    // and the output is Failed().
    int Commit(bool diskFlush, bool final);
    bool Failed() const { return failed_; }
    // Packets whole in the file (and on the disk when flushing).
    std::int32_t PacketsSaved() const { return saved_; }
    // Bytes the file holds: every part counted so far.
    std::int64_t CommittedSize() const { return committed_; }
    // Closes the file; 0, or the errno of a write error the system reports only now.
    int Close();

  private:
    explicit SaverOutput(int fd);

    struct PendingPart {
        std::size_t End;  // in buffer_, one past the part's last byte
        bool Counts;      // a packet, not a file header
    };

    int fd_ = -1;
    bool failed_ = false;
    std::int32_t saved_ = 0;
    std::int64_t committed_ = 0;
    std::int64_t written_ = 0;  // bytes in the file, counted or not
    // The batch is the first used_ bytes; sized once, so the bytes of a packet are written in
    // place, not first cleared by a resize.
    std::string buffer_;
    std::size_t used_ = 0;
    std::vector<PendingPart> pending_;  // in buffer_, not yet written
    std::int32_t unsyncedPackets_ = 0;  // written, waiting for the flush
    std::int64_t unsyncedBytes_ = 0;
};

}  // namespace quillon
