#pragma once
// A file written in batches, under both file families: the capture to a file (CaptureFileWriter)
// and the saving of the listed packets (PacketSaveOutput). Parts (packets, or a file header) are
// gathered in a batch and written together, and one flush to the disk serves many batches. A part
// counts only once all its bytes are in the file (and, when flushing, on the disk). After a failed
// write or flush the file is cut back to the parts counted before, and the output takes nothing
// more.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quillon {

class BatchedFileOutput {
  public:
    enum class OpenStatus { Opened, DeleteFailed, CreateFailed };
    struct NewFile {
        OpenStatus Status = OpenStatus::CreateFailed;
        int Error = 0;  // errno of the failed step
        int Fd = -1;    // open for writing when Opened
    };
    // Deletes an existing file at `path` (any failure but "does not exist" is DeleteFailed), then
    // creates it new and empty (CreateFailed when that fails).
    static NewFile CreateNew(const std::string& path);
    // Creates `path` only if no file, folder or link of that name exists (CreateFailed with
    // EEXIST when one does); never follows a link, never replaces anything.
    static NewFile CreateExclusive(const std::string& path);

    // Takes `fd` to write to and close; room for `parts` parts is reserved ahead.
    BatchedFileOutput(int fd, std::size_t parts);
    ~BatchedFileOutput();  // closes; anything not yet counted is dropped
    BatchedFileOutput(const BatchedFileOutput&) = delete;
    BatchedFileOutput& operator=(const BatchedFileOutput&) = delete;

    // A batch this large is written before more is added (small enough to stay in the cache).
    static constexpr std::size_t BatchBytes = 1u << 20;
    // When flushing, one flush serves the batches written until this much waits for it.
    static constexpr std::size_t SyncBytes = 8u << 20;

    // Room for `size` more bytes after the batch; Advance(n) then keeps the first n written there.
    char* Reserve(std::size_t size);
    void Advance(std::size_t size) { used_ += size; }
    // The descriptor written to; -1 once closed.
    int Fd() const { return fd_; }
    // Adds `size` bytes of `bytes` to the batch.
    void Append(const void* bytes, std::size_t size);
    // The bytes added since the last end are one part: `counts` for a packet, whose `value` is
    // handed on once it counts; not for a file header, which must reach the file before the
    // packets. Drops those bytes once Failed().
    void EndPart(bool counts, std::uint32_t value = 0);
    std::size_t PendingParts() const { return pending_.size(); }
    std::size_t PendingBytes() const { return used_; }
    bool BatchFull() const { return used_ >= BatchBytes; }

    // Called once the batch's first `size` bytes are in the file at `offset`; gives 0, or an errno
    // when nothing still waiting may count (the file is lost).
    using AfterWrite = std::function<int(int fd, std::int64_t offset, std::size_t size)>;
    // Called with the value of each packet part that counts, in order.
    using Counted = std::function<void(std::uint32_t value)>;
    // Writes the batch, retrying short and interrupted writes. Without `diskFlush` each part now
    // whole in the file counts at once; with it, the file is flushed to the disk when `final` is
    // set or SyncBytes wait, and only then do the parts count. Gives 0, or the errno of the failed
    // write or flush or of `afterWrite`; then the file is cut back to the parts counted and the
    // output is Failed(). Either callback may be empty.
    int Commit(bool diskFlush, bool final, const AfterWrite& afterWrite, const Counted& counted);
    bool Failed() const { return failed_; }
    // Bytes the file holds: every part counted so far.
    std::int64_t CommittedSize() const { return committed_; }
    // Closes the file; 0, or the errno of a write error the system reports only now.
    int Close();

  private:
    struct PendingPart {
        std::size_t End;      // in buffer_, one past the part's last byte
        std::uint32_t Value;  // handed on when it counts
        bool Counts;          // a packet, not a file header
    };

    int fd_ = -1;
    bool failed_ = false;
    std::int64_t committed_ = 0;
    std::int64_t written_ = 0;  // bytes in the file, counted or not
    // The batch is the first used_ bytes; sized once, so the bytes of a part are written in place,
    // not first cleared by a resize.
    std::string buffer_;
    std::size_t used_ = 0;
    std::vector<PendingPart> pending_;           // in buffer_, not yet written
    std::vector<std::uint32_t> unsyncedValues_;  // packets written, waiting for the flush
    std::size_t unsyncedParts_ = 0;
    std::int64_t unsyncedBytes_ = 0;
};

}  // namespace quillon
