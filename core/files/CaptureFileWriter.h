#pragma once
// The output file of a capture to a file. Packets are gathered in a batch and written together;
// a packet counts as written only once all its bytes are in the file (and, when flushing, on the
// disk). After a failed write or flush, or once the file has been deleted, the file holds exactly
// the packets counted before, and the writer takes nothing more.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/datagram/IpHeader.h"
#include "core/files/BatchedFileOutput.h"
#include "core/settings/FilterSettings.h"
#include "core/util/AddressString.h"
#include "core/util/ByteView.h"

namespace quillon {

class PcapWriter;

class CaptureFileWriter {
  public:
    using OpenStatus = BatchedFileOutput::OpenStatus;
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
    std::size_t PendingPackets() const { return out_.PendingParts(); }
    std::size_t PendingBytes() const { return out_.PendingBytes(); }
    static constexpr std::size_t BatchBytes = BatchedFileOutput::BatchBytes;
    static constexpr std::size_t SyncBytes = BatchedFileOutput::SyncBytes;
    bool BatchFull() const { return out_.BatchFull(); }

    // Writes the batch, retrying short and interrupted writes. Without `diskFlush` each packet
    // now whole in the file is reported at once; with it, the file is flushed to the disk when
    // `final` is set or SyncBytes wait, and only then are the packets reported. Calls
    // `written(length)` once per packet, in order. Gives 0, or the errno of the failed write or
    // flush, or ENOENT once the file has no name left (deleted, also with its folder); then the
    // file is cut back to the packets reported and the writer is Failed().
    int Commit(bool diskFlush, bool final,
               const std::function<void(std::uint32_t length)>& written);
    bool Failed() const { return out_.Failed(); }
    // Whether the open file has lost its last name (deleted, or its folder with it): what is
    // written from now on is lost at close.
    bool FileGone() const;
    CaptureMode Mode() const { return mode_; }
    // Bytes the file holds: every packet reported written so far.
    std::int64_t CommittedSize() const { return out_.CommittedSize(); }

  private:
    CaptureFileWriter(int fd, CaptureMode mode);
    // Makes the pcap form and writes its file header; 0 or the errno of the failure.
    int StartPcap();

    BatchedFileOutput out_;
    CaptureMode mode_;
    std::int64_t added_ = 0;            // packets taken, the number of the last one
    std::unique_ptr<PcapWriter> pcap_;  // the Pcap mode's records
};

}  // namespace quillon
