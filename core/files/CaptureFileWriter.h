#pragma once
// The output file of a capture to a file. Packets are gathered in a batch and written together;
// a packet counts as written only once all its bytes are in the file (and, when flushing, on the
// disk). After a failed write or flush, or once the file has been deleted, the file holds exactly
// the packets counted before, and the writer takes nothing more.
//
// In the pcap mode the writer may rotate its files (FileRotation): the packet that is due in a
// new file waits, the next commit settles the batch in the old file and closes it, and only then
// is the new file created, with its header and the waiting packets.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/datagram/IpHeader.h"
#include "core/datagram/IpVersions.h"
#include "core/files/BatchedFileOutput.h"
#include "core/files/FileRotation.h"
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
    // With an active `rotation` in the pcap mode the files are named after `path`
    // (RotatedFileName), and the first one is created here; rotated files are only ever created
    // new (a name that is taken gets a suffix), never deleted first.
    // The pcap mode writes the link type of `versions` (PcapWriter); the other forms hold IPv4
    // only, and the worker gives them none else (WritesIpv6).
    static OpenOutcome Open(const std::string& path, CaptureMode mode,
                            const FileRotation& rotation = {},
                            IpVersions versions = IpVersions::V4Only);
    // Whether IPv6 datagrams may be added: only to a pcap file of both versions.
    bool WritesIpv6() const { return FileFormTakesIpv6(mode_ == CaptureMode::Pcap, versions_); }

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
    // blocks 1, 2, 3, ... in this order); nothing is written yet. A packet due in the next of
    // rotating files is kept aside for the next commit. Ignored once Failed().
    void Add(const Packet& packet);
    std::size_t PendingPackets() const { return out_->PendingParts() + waiting_.size(); }
    std::size_t PendingBytes() const { return out_->PendingBytes(); }
    static constexpr std::size_t BatchBytes = BatchedFileOutput::BatchBytes;
    static constexpr std::size_t SyncBytes = BatchedFileOutput::SyncBytes;
    // True when the batch should be committed now: it is full, or a packet waits for a new file.
    bool BatchFull() const { return out_->BatchFull() || !waiting_.empty(); }

    // Writes the batch, retrying short and interrupted writes. Without `diskFlush` each packet
    // now whole in the file is reported at once; with it, the file is flushed to the disk when
    // `final` is set or SyncBytes wait, and only then are the packets reported. Calls
    // `written(length)` once per packet, in order. Gives 0, or the errno of the failed write or
    // flush, or ENOENT once the file has no name left (deleted, also with its folder); then the
    // file is cut back to the packets reported and the writer is Failed(). When packets wait for
    // a new file, the old one is first settled as with `final`, flushed when flushing, and
    // closed; then the new one is made, and a failure there (disk full, the folder gone) fails
    // the writer too, with every file holding whole packets only.
    int Commit(bool diskFlush, bool final,
               const std::function<void(std::uint32_t length)>& written);
    bool Failed() const { return failed_ || out_->Failed(); }
    // Whether the open file has lost its last name (deleted, or its folder with it): what is
    // written from now on is lost at close.
    bool FileGone() const;
    CaptureMode Mode() const { return mode_; }
    // The file being written (the newest of rotating files).
    const std::string& CurrentPath() const { return files_.back(); }
    // Bytes the file being written holds: every packet reported written to it so far.
    std::int64_t CommittedSize() const { return out_->CommittedSize(); }

  private:
    // A packet due in the next file, its bytes copied: the datagram it came in is the caller's.
    struct WaitingPacket {
        std::vector<std::uint8_t> Bytes;
        std::int64_t TimestampUs = 0;
        std::uint32_t Length = 0;  // counted as the packet's length
    };

    CaptureFileWriter(int fd, CaptureMode mode);
    // Makes the pcap form and writes its file header; 0 or the errno of the failure.
    int StartPcap();
    std::int64_t NowUs() const;
    // Whether a pcap record of `recordBytes` belongs in a new file.
    bool RotationDue(std::int64_t recordBytes, std::int64_t nowUs) const;
    // Settles and closes the file, makes the next one and adds the waiting packets to it; 0 or
    // the errno of what failed.
    int Rotate(bool diskFlush, const std::function<void(std::uint32_t length)>& written);
    void AddPcap(ByteView datagram, std::int64_t timestampUs, std::uint32_t length);

    std::unique_ptr<BatchedFileOutput> out_;
    CaptureMode mode_;
    IpVersions versions_ = IpVersions::V4Only;
    std::int64_t added_ = 0;            // packets taken, the number of the last one
    std::unique_ptr<PcapWriter> pcap_;  // the Pcap mode's records
    bool failed_ = false;               // a new file could not be made
    // Rotation: the settings, the files kept (oldest first, the one being written last), the
    // current file's start and size.
    FileRotation rotation_;
    std::string base_;
    std::int64_t fileNumber_ = 1;
    std::deque<std::string> files_;
    std::int64_t fileStartUs_ = 0;
    std::int64_t fileBytes_ = 0;  // header and records added to the current file
    std::int64_t filePackets_ = 0;
    std::vector<WaitingPacket> waiting_;
};

}  // namespace quillon
