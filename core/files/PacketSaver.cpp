/*
 * Writes chosen stored packets into a new file in one of five forms, through a PacketSaveOutput
 * that batches the bytes. Each packet's bytes are appended and closed with EndPacket, while the
 * file header and JSON brackets are ended as parts that count as no packet. A full batch is
 * committed at once, and a final commit ends the save. The commit lambda publishes the saved count
 * into SaveControl after every batch, and Cancel is checked before each packet, so a cancelled
 * save still ends on whole packets.
 */
#include "core/files/PacketSaver.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/dissect/Dissect.h"
#include "core/files/AsciiDump.h"
#include "core/files/PacketJson.h"
#include "core/files/PacketRecords.h"
#include "core/files/PacketSaveOutput.h"
#include "core/files/PcapWriter.h"
#include "core/store/PacketStore.h"
#include "core/util/ByteView.h"

namespace quillon {

SaveOutcome SavePackets(const PacketStore& store, const std::vector<std::int32_t>& numbers,
                        SaveForm form, const std::string& path, bool diskFlush,
                        SaveControl* control, IpVersions versions) {
    SaveOutcome outcome;
    PacketSaveOutput::OpenOutcome opened = PacketSaveOutput::Open(path);
    if (opened.Status != PacketSaveOutput::OpenStatus::Opened) {
        // Only a failed delete keeps its own status; a failed create is reported as WriteFailed.
        outcome.Result = opened.Status == PacketSaveOutput::OpenStatus::DeleteFailed
                             ? SaveOutcome::Status::DeleteFailed
                             : SaveOutcome::Status::WriteFailed;
        outcome.Error = opened.Error;
        return outcome;
    }
    PacketSaveOutput& output = *opened.Output;
    std::unique_ptr<PcapWriter> pcap;
    if (form == SaveForm::Pcap) {
        pcap = PcapWriter::Start(output, versions);
        if (!pcap) {
            outcome.Result = SaveOutcome::Status::WriteFailed;
            // Start gives no reason when it fails, so ENOMEM is reported as the errno.
            outcome.Error = ENOMEM;
            return outcome;
        }
        output.EndPacket(false);  // the file header: no packet
    }
    DissectContext context;  // the JSON form's TCP numbers, from packet to packet
    bool firstObject = true;
    if (form == SaveForm::PacketDetailsJson) {
        output.Append("[\n", 2);
        output.EndPacket(false);
    }
    // Runs the test hook, writes the batch, then publishes the packets now saved. Publishing after
    // Commit means another thread never sees a packet counted before it is in the file.
    auto commit = [&](bool final) {
        if (control != nullptr && control->BeforeBatch) {
            control->BeforeBatch();
        }
        const int error = output.Commit(diskFlush, final);
        if (control != nullptr) {
            control->PacketsSaved.store(output.PacketsSaved(), std::memory_order_relaxed);
        }
        return error;
    };

    const std::int32_t count = store.PacketCount();
    int error = 0;
    bool cancelled = false;
    TPacketRecord record;
    std::vector<std::uint8_t> stored;
    for (const std::int32_t number : numbers) {
        if (control != nullptr && control->Cancel.load(std::memory_order_relaxed)) {
            cancelled = true;
            break;
        }
        // Numbers outside the store are skipped without being counted anywhere.
        if (number < 1 || number > count) {
            continue;
        }
        // Record and bytes in one copy: a capture keeping the newest may let the packet go.
        if (!store.ReadPacket(number, record, stored)) {
            ++outcome.PacketsLeft;
            continue;
        }
        const ByteView bytes(stored.data(), stored.size());
        // JSON takes both IP versions. The other forms take IPv6 only when FileFormTakesIpv6
        // allows it for a pcap file of `versions`.
        if (IsIpv6Record(record) && form != SaveForm::PacketDetailsJson &&
            !FileFormTakesIpv6(form == SaveForm::Pcap, versions)) {
            ++outcome.Ipv6NotWritten;
            continue;
        }
        switch (form) {
            case SaveForm::BinaryFull: {
                const ByteView full = FullRecord(bytes);
                output.Append(full.data(), full.size());
                break;
            }
            case SaveForm::BinaryDataOnly: {
                const ByteView data = DataRecord(bytes, record.Protocol);
                output.Append(data.data(), data.size());
                break;
            }
            case SaveForm::Ascii:
                AddRecordDumpBlock(output, number, record, bytes);
                break;
            case SaveForm::Pcap:
                pcap->Add(bytes, record.TimestampUs);
                break;
            case SaveForm::PacketDetailsJson: {
                if (!firstObject)
                    output.Append(",\n", 2);
                firstObject = false;
                // The wire length is the record's Length, with a negative value taken as 0, but
                // never less than the bytes kept. Length -1 with 60 bytes gives 60; Length 1500
                // with 60 bytes gives 1500.
                const std::size_t wire =
                    std::max(static_cast<std::size_t>(std::max(record.Length, 0)), bytes.size());
                const std::string text =
                    PacketJsonText(static_cast<std::uint64_t>(number), record.TimestampUs, wire,
                                   bytes.size(), Dissect(bytes, &context));
                output.Append(text.data(), text.size());
                break;
            }
        }
        output.EndPacket();
        if (output.BatchFull()) {
            error = commit(false);
            if (error != 0) {
                // A failed commit stops the loop, and the closing bracket and final commit below
                // are then skipped.
                break;
            }
        }
    }
    if (error == 0 && form == SaveForm::PacketDetailsJson) {
        // Closed also after a cancel: the file holds the packets saved, as valid JSON.
        output.Append(firstObject ? "]\n" : "\n]\n", firstObject ? 2 : 3);
        output.EndPacket(false);
    }
    if (error == 0) {
        error = commit(true);
    }
    pcap.reset();  // nothing more reaches the output: every record went out with its packet
    // Without flushing, a deferred write error may only show here.
    const int closeError = output.Close();
    if (error == 0) {
        error = closeError;
    }
    // Set on every outcome, failed and cancelled ones too.
    outcome.PacketsWritten = output.PacketsSaved();
    if (error != 0) {
        outcome.Result = SaveOutcome::Status::WriteFailed;
        outcome.Error = error;
    } else if (cancelled) {
        outcome.Result = SaveOutcome::Status::Cancelled;
    }
    return outcome;
}

}  // namespace quillon
