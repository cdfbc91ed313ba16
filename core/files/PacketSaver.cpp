#include "core/files/PacketSaver.h"

#include <cerrno>
#include <memory>

#include "core/files/AsciiDump.h"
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
            outcome.Error = ENOMEM;
            return outcome;
        }
        output.EndPacket(false);  // the file header: no packet
    }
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
        if (number < 1 || number > count) {
            continue;
        }
        // Record and bytes in one copy: a capture keeping the newest may let the packet go.
        if (!store.ReadPacket(number, record, stored)) {
            ++outcome.PacketsLeft;
            continue;
        }
        const ByteView bytes(stored.data(), stored.size());
        if (IsIpv6Record(record) && !FileFormTakesIpv6(form == SaveForm::Pcap, versions)) {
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
        }
        output.EndPacket();
        if (output.BatchFull()) {
            error = commit(false);
            if (error != 0) {
                break;
            }
        }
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
