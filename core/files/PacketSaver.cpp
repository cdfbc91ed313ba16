#include "core/files/PacketSaver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "core/util/ByteView.h"
#include "core/files/AsciiDump.h"
#include "core/files/PacketRecords.h"
#include "core/store/PacketStore.h"

namespace quillon {

namespace {

// Writes all of `bytes`, going on after short and interrupted writes; 0 or the errno.
int WriteAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {  // a regular file does not do this, but it must not loop forever
            return EIO;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Appends the dump block of stored packet `number` to `out`.
void AppendBlock(std::string& out, std::int32_t number, const TPacketRecord& record,
                 ByteView bytes) {
    char numberText[16];
    const auto numberEnd = std::to_chars(numberText, numberText + sizeof numberText, number).ptr;
    char etherType[8];
    std::snprintf(etherType, sizeof etherType, "%04X", static_cast<unsigned>(record.EtherType));
    DumpInputs in;
    in.Number = std::string_view(numberText, static_cast<std::size_t>(numberEnd - numberText));
    in.Time = record.Time;
    in.EtherType = etherType;
    in.IpVersion = 4;
    in.Protocol = record.Protocol;
    in.SourceIp = record.SourceIp.view();
    in.DestIp = record.DestIp.view();
    in.SourcePort = static_cast<std::uint16_t>(record.SourcePort);
    in.DestPort = static_cast<std::uint16_t>(record.DestPort);
    in.Bytes = bytes;
    AppendAsciiDumpBlock(out, in);
}

}  // namespace

SaveOutcome SavePackets(const PacketStore& store, const std::vector<std::int32_t>& numbers,
                        SaveForm form, const std::string& path, bool diskFlush) {
    SaveOutcome outcome;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        outcome.Result = SaveOutcome::Status::DeleteFailed;
        outcome.Error = errno;
        return outcome;
    }
    // O_EXCL: the file is new and ours, even if something put one there since the unlink.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        outcome.Result = SaveOutcome::Status::WriteFailed;
        outcome.Error = errno;
        return outcome;
    }

    const std::int32_t count = store.PacketCount();
    std::int64_t kept = 0;  // bytes of the packets whole in the file
    std::string block;
    for (const std::int32_t number : numbers) {
        if (number < 1 || number > count) {
            continue;
        }
        const TPacketRecord& record = store.Record(number);
        const std::vector<std::uint8_t> stored = store.ReadPacketBytes(number);
        const ByteView bytes(stored.data(), stored.size());
        ByteView output;
        switch (form) {
            case SaveForm::BinaryFull:
                output = FullRecord(bytes);
                break;
            case SaveForm::BinaryDataOnly:
                output = DataRecord(bytes, record.Protocol);
                break;
            case SaveForm::Ascii:
                block.clear();
                AppendBlock(block, number, record, bytes);
                output =
                    ByteView(reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
                break;
        }
        if (!output.empty()) {
            int error = WriteAll(fd, output.data(), output.size());
            if (error == 0 && diskFlush && fdatasync(fd) != 0) {
                error = errno;
            }
            if (error != 0) {
                // A packet is in the file whole or not at all.
                if (ftruncate(fd, static_cast<off_t>(kept)) != 0) {
                    // The save is reported as failed anyway; the file may then end in a part.
                }
                outcome.Result = SaveOutcome::Status::WriteFailed;
                outcome.Error = error;
                break;
            }
            kept += static_cast<std::int64_t>(output.size());
        }
        ++outcome.PacketsWritten;
    }
    // Without flushing, a deferred write error may only show here.
    if (close(fd) != 0 && errno != EINTR && outcome.Result == SaveOutcome::Status::Saved) {
        outcome.Result = SaveOutcome::Status::WriteFailed;
        outcome.Error = errno;
    }
    return outcome;
}

}  // namespace quillon
