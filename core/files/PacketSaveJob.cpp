/*
 * Runs SavePackets on its own thread and shares control_ with it for progress and cancelling.
 * done_ is stored with release only after outcome_ is set, so a caller that sees Done() true can
 * read the outcome. Finish and the destructor both join the thread.
 */
#include "core/files/PacketSaveJob.h"

#include <utility>

namespace quillon {

PacketSaveJob::PacketSaveJob(const PacketStore& store, std::vector<std::int32_t> numbers,
                             SaveForm form, std::string path, bool diskFlush,
                             std::function<void()> beforeBatch, IpVersions versions)
    : total_(static_cast<std::int32_t>(numbers.size())) {
    control_.BeforeBatch = std::move(beforeBatch);
    thread_ = std::thread([this, &store, numbers = std::move(numbers), form, path = std::move(path),
                           diskFlush, versions] {
        outcome_ = SavePackets(store, numbers, form, path, diskFlush, &control_, versions);
        done_.store(true, std::memory_order_release);
    });
}

PacketSaveJob::~PacketSaveJob() {
    Cancel();
    if (thread_.joinable()) {
        thread_.join();
    }
}

SaveOutcome PacketSaveJob::Finish() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return outcome_;
}

}  // namespace quillon
