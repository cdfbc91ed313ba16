#pragma once
// The output file of a capture to a file. Packets are gathered in a batch and written together;
// a packet counts as written only once all its bytes are in the file (and, when flushing, on the
// disk). After a failed write or flush, or once the file has been deleted, the file holds exactly
// the packets counted before, and the writer takes nothing more.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/datagram/IpHeader.h"
#include "core/util/AddressString.h"
#include "core/util/ByteView.h"
#include "core/settings/FilterSettings.h"

namespace quillon {

class PcapFileForm;

class CaptureFileWriter {
  public:
    enum class OpenStatus { Opened, DeleteFailed, CreateFailed };
    struct OpenOutcome {
        OpenStatus Status = OpenStatus::CreateFailed;
        int Error = 0;  // errno of the failed step
        std::unique_ptr<CaptureFileWriter> Writer;
    };
    // Deletes an existing file at `path` (any failure but "does not exist" is DeleteFailed), then
    // creates it new and empty (CreateFailed when that fails). `mode` picks the form written.
    static OpenOutcome Open(const std::string& path, CaptureMode mode);

    ~CaptureFileWriter();  // closes; anything not yet committed is dropped
    CaptureFileWriter(const CaptureFileWriter&) = delete;
    CaptureFileWriter& operator=(const CaptureFileWriter&) = delete;

    // The inputs of one packet's record or block.
    struct Packet {
        ByteView Datagram;  // its own bytes, already cut to its length
        const IpHeader* Header = nullptr;
        PortPair Ports;
        const AddressString* SourceText = nullptr;
        const AddressString* DestText = nullptr;
        double Time = 0;               // the dump's time
        std::int64_t TimestampUs = 0;  // the pcap record's time stamp, UTC microseconds
    };
    // Adds the packet's form to the batch as the next packet of the file (the dump numbers its
    // blocks 1, 2, 3, ... in this order); nothing is written yet. Ignored once Failed().
    void Add(const Packet& packet);
    std::size_t PendingPackets() const { return pending_.size(); }
    std::size_t PendingBytes() const { return used_; }
    // A batch this large is written before more is added (small enough to stay in the cache).
    static constexpr std::size_t BatchBytes = 1u << 20;
    // When flushing, one flush serves the batches written until this much waits for it.
    static constexpr std::size_t SyncBytes = 8u << 20;
    bool BatchFull() const { return used_ >= BatchBytes; }

    // Writes the batch, retrying short and interrupted writes. Without `diskFlush` each packet
    // now whole in the file is reported at once; with it, the file is flushed to the disk when
    // `final` is set or SyncBytes wait, and only then are the packets reported. Calls
    // `written(length)` once per packet, in order. Gives 0, or the errno of the failed write or
    // flush, or ENOENT once the file has no name left (deleted, also with its folder); then the
    // file is cut back to the packets reported and the writer is Failed().
    int Commit(bool diskFlush, bool final,
               const std::function<void(std::uint32_t length)>& written);
    bool Failed() const { return failed_; }
    CaptureMode Mode() const { return mode_; }
    // Bytes the file holds: every packet reported written so far.
    std::int64_t CommittedSize() const { return committed_; }

  private:
    CaptureFileWriter(int fd, CaptureMode mode);
    // Makes the pcap form and writes its file header; 0 or the errno of the failure.
    int StartPcap();
    // Room for `size` more bytes after the batch; the batch ends at the returned pointer.
    char* Reserve(std::size_t size);

    struct PendingPacket {
        std::size_t End;       // in buffer_, one past the packet's last byte
        std::uint32_t Length;  // the datagram's length, for the counters
    };

    int fd_ = -1;
    CaptureMode mode_;
    bool failed_ = false;
    std::int64_t added_ = 0;      // packets taken, the number of the last one
    std::int64_t committed_ = 0;  // bytes of the packets reported
    // The batch is the first used_ bytes. Sized once and written in place, so the bytes of a
    // packet are written once, not first cleared by a resize.
    std::string buffer_;
    std::size_t used_ = 0;
    std::vector<PendingPacket> pending_;   // in buffer_, not yet written
    std::vector<std::uint32_t> unsynced_;  // written, waiting for the flush
    std::int64_t unsyncedBytes_ = 0;
    std::unique_ptr<PcapFileForm> pcap_;  // the Pcap mode's records
};

}  // namespace quillon
