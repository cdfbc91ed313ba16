/*
 * Opens a fresh save file and commits its batches through BatchedFileOutput, raising saved_ for
 * each packet part the base class reports.
 */
#include "core/files/PacketSaveOutput.h"

#include <fcntl.h>

namespace quillon {

PacketSaveOutput::OpenOutcome PacketSaveOutput::Open(const std::string& path) {
    const NewFile file = CreateNew(path);
    OpenOutcome outcome;
    outcome.Status = file.Status;
    outcome.Error = file.Error;
    if (file.Status == OpenStatus::Opened) {
        outcome.Output.reset(new PacketSaveOutput(file.Fd));
    }
    return outcome;
}

int PacketSaveOutput::Commit(bool diskFlush, bool final) {
    return BatchedFileOutput::Commit(
        diskFlush, final,
        [diskFlush](int fd, std::int64_t offset, std::size_t size) {
            if (diskFlush && size > 0) {
                sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(size),
                                SYNC_FILE_RANGE_WRITE);
            }
            return 0;
        },
        [this](std::uint32_t) { ++saved_; });
}

}  // namespace quillon
