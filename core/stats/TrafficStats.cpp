/*
 * Runs the statistics side of a capture. The worker pushes packet summaries and name-bearing
 * payloads into two queues. Drain runs every DrainInterval on the thread Begin starts, or from
 * WaitUntil when there is none. It empties the queues into the name table, the conversation table
 * and, for files, the rate history, then offers new rows to process attribution and reverse
 * lookup. tableGuard_ guards table and history, labelGuard_ the label sources, wakeGuard_ the
 * thread's flags, and readyGuard_ the published snapshots. Readers copy rows in chunks, checking
 * generation_; snapshot requests run on jobs_ and publish into ready_.
 */
#include "core/stats/TrafficStats.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "core/names/ReverseNames.h"
#include "core/processes/ProcessAttribution.h"
#include "core/stats/ConversationLabels.h"

namespace quillon {

namespace {

// How often the conversation thread empties the queue.
constexpr auto DrainInterval = std::chrono::milliseconds(5);
// How long a file's worker waits for room before it looks again.
constexpr auto RoomWait = std::chrono::milliseconds(1);
// Summaries popped per pass. The constructor sizes drainBuffer_ to this, so every Drain reuses one
// buffer.
constexpr std::size_t DrainBatch = 4096;
// Rows copied under one hold of the table's lock: 1 MiB, well under a millisecond, so the
// conversation thread never waits long enough for the worker's queue to fill.
constexpr std::size_t CopyChunkRows = 16384;
// Nice value Run gives its own thread; a larger value means lower priority.
constexpr int StatsThreadNice = 10;
constexpr std::int64_t MicrosPerSecond = 1'000'000;

// Floors microseconds to the second, also before 1970: -1 gives -1 where plain division gives 0,
// and 1,500,000 gives 1.
std::int64_t SecondOf(std::int64_t us) {
    return us / MicrosPerSecond - (us % MicrosPerSecond < 0 ? 1 : 0);
}

}  // namespace

// The differences are unsigned, so each direction of after must be at least that of before. Begin
// zeroes counters_ and lastSample_ together to keep it so.
RateSample RateBetween(const TrafficTotals& before, const TrafficTotals& after) {
    RateSample sample;
    for (int d = 0; d < DirectionClassCount; ++d) {
        sample.Packets[d] = after.PacketsOfDirection(d) - before.PacketsOfDirection(d);
        sample.Bytes[d] = after.BytesOfDirection(d) - before.BytesOfDirection(d);
    }
    return sample;
}

// names_ starts at the default capacity; Begin replaces it when the conversation limit differs.
TrafficStats::TrafficStats()
    : names_(std::make_shared<NameTable>(DefaultTableLimit)), drainBuffer_(DrainBatch) {
    pending_.Packets = 0;
}

TrafficStats::~TrafficStats() {
    End();
}

// End comes first, so a running thread is stopped and the last capture finished before anything is
// reset. Label state, then table and history, are reset under their own locks, and running_ is set
// before the thread starts. Without a thread, WaitUntil drains on the pushing thread whenever a
// queue is full.
void TrafficStats::Begin(Pace pace, bool withThread) {
    End();
    counters_.Clear();
    queue_.Clear();
    pending_.Packets = 0;
    pace_ = pace;
    lost_.store(0, std::memory_order_relaxed);
    payloads_.Clear();
    payloadsLost_.store(0, std::memory_order_relaxed);
    namesFromCapture_ = NamesFromCapture();
    {
        std::lock_guard<std::mutex> lock(labelGuard_);
        // The names of one capture only: a file's come from that file.
        if (names_->Capacity() != ConversationLimit())
            names_ = std::make_shared<NameTable>(ConversationLimit());
        else
            names_->Clear();
        // Makes the next Drain rewind both cursors, so attribution and reverse lookup are offered
        // the new table from its first row.
        ownersFromStart_ = true;
        reverseFromStart_ = true;
        if (owners_) {
            // Results of the last capture would label this one's rows wrongly where ports recur.
            owners_->Stop();
            owners_->Clear();
            owners_->Start();
        }
    }
    {
        std::lock_guard<std::mutex> lock(tableGuard_);
        table_ = ConversationTable(true, ConversationLimit());
        history_.Clear();
        liveSeconds_ = 0;
        // Under the lock, so a copy in progress sees the table and the generation change as one.
        generation_.fetch_add(1, std::memory_order_acq_rel);
    }
    // Matches the counters cleared above, so the first live sample counts from zero.
    lastSample_ = TrafficTotals{};
    // Pairs with End's exchange: only after a Begin does End flush and drain once.
    running_.store(true, std::memory_order_release);
    if (!withThread)
        return;
    {
        std::lock_guard<std::mutex> lock(wakeGuard_);
        // Set under wakeGuard_, where Run and WaitUntil read them.
        stop_ = false;
        roomWanted_ = false;
    }
    thread_ = std::thread([this] { Run(); });
}

// Stops and joins the thread first, so Flush and Drain below run with no other drainer. The
// exchange makes a second End, such as the destructor's after an explicit one, do nothing more.
void TrafficStats::End() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(wakeGuard_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    if (running_.exchange(false, std::memory_order_acq_rel)) {
        // The worker has gone, so its last summary is safe to take here.
        Flush();
        Drain();
        if (pace_ == Pace::Live) {
            // The last, partial second, unless it recorded nothing after a sample just taken.
            const TrafficTotals now = counters_.Snapshot();
            // Only packet totals are compared. An empty history still gets a sample, so a live
            // capture shorter than a second shows one.
            if (now.AllPackets() != lastSample_.AllPackets() || History().empty())
                SampleSecond();
        }
    }
}

// Example: 0 becomes 1. The table is rebuilt only when idle and empty, with no rows and no Other.
// Otherwise the new limit takes effect at the next Begin, which reads ConversationLimit().
void TrafficStats::SetConversationLimit(std::size_t limit) {
    limit_.store(std::clamp<std::size_t>(limit, 1, MaxTableLimit), std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(tableGuard_);
    if (!Running() && table_.Size() == 0 && table_.Other() == nullptr)
        table_ = ConversationTable(true, ConversationLimit());
}

// Wakes every DrainInterval, or at once when End sets stop_ or a producer sets roomWanted_. It
// drains, tells waiting producers on room_, and in live captures takes one rate sample per elapsed
// second.
void TrafficStats::Run() {
    pthread_setname_np(pthread_self(), ThreadName);
    // The statistics give way to the capture when the two want the same processor.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), StatsThreadNice);
    auto nextSample = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::unique_lock<std::mutex> lock(wakeGuard_);
    while (!stop_) {
        wake_.wait_for(lock, DrainInterval, [this] { return stop_ || roomWanted_; });
        if (stop_)
            break;
        // wakeGuard_ is released while draining, so a producer can set roomWanted_ without waiting
        // for the drain to end.
        lock.unlock();
        Drain();
        lock.lock();
        // Notified under wakeGuard_, which WaitUntil holds from its failed push to its wait, so
        // the notification cannot fall between them.
        if (roomWanted_)
            room_.notify_all();
        if (pace_ != Pace::Live)
            continue;
        lock.unlock();
        // nextSample moves in whole seconds from the thread's start. If the thread first gets here
        // 3.5 s after starting, samples for 1, 2 and 3 s are taken at once. The first holds
        // everything since the last sample; the others hold only what arrived in between.
        const auto now = std::chrono::steady_clock::now();
        // Seconds count from the start, so a late wake-up never shifts the ones after it.
        while (now >= nextSample) {
            SampleSecond();
            nextSample += std::chrono::seconds(1);
        }
        lock.lock();
    }
}

// Retries pushed until it succeeds. With a thread, each failure sets roomWanted_, wakes Run to
// drain at once, and waits on room_ for at most RoomWait before retrying. A missed notification
// therefore costs no more than that wait. pushed runs with wakeGuard_ held.
template <typename Push>
void TrafficStats::WaitUntil(Push pushed) {
    if (!thread_.joinable()) {
        // Nobody else drains (a test drives the steps): make room here.
        while (!pushed())
            Drain();
        return;
    }
    std::unique_lock<std::mutex> lock(wakeGuard_);
    while (!pushed()) {
        // Drain now rather than at the next interval, and say when there is room.
        roomWanted_ = true;
        wake_.notify_all();
        room_.wait_for(lock, RoomWait);
    }
    // Cleared after success, so Run stops notifying room_.
    roomWanted_ = false;
}

// Blocks the worker until pending_ fits in queue_.
void TrafficStats::WaitToPush() {
    WaitUntil([this] { return queue_.Push(pending_); });
}

// When the queue is full, a file's worker waits for room, while a live capture's worker counts the
// payload in payloadsLost_ and moves on.
void TrafficStats::KeepNamePayload(const IpAddress& destination, std::uint8_t protocol,
                                   PortPair ports, ByteView payload) {
    PayloadQueue::Header kept;
    kept.Destination = destination;
    kept.SourcePort = ports.SourcePort;
    kept.DestPort = ports.DestPort;
    kept.Protocol = protocol;
    if (payloads_.Push(kept, payload))
        return;
    if (pace_ == Pace::File)
        WaitUntil([&] { return payloads_.Push(kept, payload); });
    else
        payloadsLost_.store(payloadsLost_.load(std::memory_order_relaxed) + 1,
                            std::memory_order_relaxed);
}

// Only a different attribution is started here. ownersFromStart_ makes the next Drain offer it
// every row of the current table.
void TrafficStats::SetOwners(std::shared_ptr<ProcessAttribution> owners) {
    std::lock_guard<std::mutex> lock(labelGuard_);
    if (owners && owners != owners_)
        owners->Start();
    owners_ = std::move(owners);
    ownersFromStart_ = true;
}

std::shared_ptr<ProcessAttribution> TrafficStats::Owners() const {
    std::lock_guard<std::mutex> lock(labelGuard_);
    return owners_;
}

// reverseFromStart_ makes the next Drain ask about the addresses of every row.
void TrafficStats::SetReverseNames(std::shared_ptr<ReverseNames> reverse) {
    std::lock_guard<std::mutex> lock(labelGuard_);
    reverse_ = std::move(reverse);
    reverseFromStart_ = true;
}

std::shared_ptr<ReverseNames> TrafficStats::Reverse() const {
    std::lock_guard<std::mutex> lock(labelGuard_);
    return reverse_;
}

// A shared pointer, so a caller keeps a usable table even after Begin swaps in a new one.
std::shared_ptr<const NameTable> TrafficStats::Names() const {
    std::lock_guard<std::mutex> lock(labelGuard_);
    return names_;
}

// The sources are copied under labelGuard_ and used after it is released.
std::optional<HostName> TrafficStats::NameOf(const IpAddress& address) const {
    const Sources sources = CurrentSources();
    return quillon::NameOf(address, sources.Names.get(), sources.Reverse.get());
}

TrafficStats::Sources TrafficStats::CurrentSources() const {
    std::lock_guard<std::mutex> lock(labelGuard_);
    return {owners_, reverse_, names_};
}

// Callers hold tableGuard_ while the rows are read. ownersCursor_ and reverseCursor_ mark how far
// the rows have been handed over, so each row is offered once per rewind.
void TrafficStats::HandOverNewRows(ProcessAttribution* owners, ReverseNames* reverse) {
    const std::vector<Conversation>& rows = table_.Rows();
    if (owners != nullptr) {
        // Only TCP and UDP rows go to the attribution, but the cursor moves past the others too.
        for (; ownersCursor_ < rows.size(); ++ownersCursor_) {
            const Conversation& row = rows[ownersCursor_];
            // A full queue is counted by the attribution, and the row is not offered again.
            if (row.Protocol == ProtocolTcp || row.Protocol == ProtocolUdp)
                owners->Push(EndsOf(row));
        }
    }
    if (reverse != nullptr) {
        for (; reverseCursor_ < rows.size(); ++reverseCursor_) {
            const ConversationEnds ends = EndsOf(rows[reverseCursor_]);
            reverse->Ask(ends.A.Address);
            // An address found at both ends is asked about once.
            if (ends.B.Address != ends.A.Address)
                reverse->Ask(ends.B.Address);
        }
    }
}

// names_ is copied under labelGuard_ and the payload queue is drained outside it. Every name
// NamesFromPayload finds in a payload is learned into that table.
void TrafficStats::LearnNames() {
    std::shared_ptr<NameTable> names;
    {
        std::lock_guard<std::mutex> lock(labelGuard_);
        names = names_;
    }
    payloads_.Drain([&names](const PayloadQueue::Header& header, ByteView bytes) {
        TransportPayload payload;
        payload.Protocol = header.Protocol;
        payload.Destination = header.Destination;
        payload.SourcePort = header.SourcePort;
        payload.DestPort = header.DestPort;
        payload.Payload = bytes;
        for (const LearnedName& learned : NamesFromPayload(payload))
            names->Learn(learned);
    });
}

// Returns how many summaries were popped. Label sources and cursor rewinds are taken once under
// labelGuard_. Batches of up to DrainBatch are then popped until the queue is empty, each applied
// under its own hold of tableGuard_, so readers get in between batches.
std::size_t TrafficStats::Drain() {
    std::shared_ptr<ProcessAttribution> owners;
    std::shared_ptr<ReverseNames> reverse;
    {
        std::lock_guard<std::mutex> lock(labelGuard_);
        owners = owners_;
        reverse = reverse_;
        if (ownersFromStart_)
            ownersCursor_ = 0;
        if (reverseFromStart_)
            reverseCursor_ = 0;
        ownersFromStart_ = false;
        reverseFromStart_ = false;
    }
    // Names first: a DNS answer usually comes just before the traffic it names.
    LearnNames();
    std::vector<StatsPacket>& batch = drainBuffer_;
    std::size_t total = 0;
    for (;;) {
        const std::size_t n = queue_.Pop(batch.data(), batch.size());
        // Rows are handed over even when nothing was queued, so new sources or rewound cursors are
        // served after the capture goes quiet.
        if (n == 0) {
            if (owners || reverse) {
                std::lock_guard<std::mutex> lock(tableGuard_);
                HandOverNewRows(owners.get(), reverse.get());
            }
            return total;
        }
        total += n;
        std::lock_guard<std::mutex> lock(tableGuard_);
        for (std::size_t i = 0; i < n; ++i)
            table_.Add(batch[i]);
        HandOverNewRows(owners.get(), reverse.get());
        if (pace_ == Pace::File) {
            // A file's rates follow its own stamps: reading it takes no time the chart could show.
            for (std::size_t i = 0; i < n; ++i)
                history_.Add(SecondOf(batch[i].TimeUs), batch[i].Direction, batch[i].Packets,
                             batch[i].Bytes);
        }
    }
}

// Live seconds count from 0 per capture, not from the clock. lastSample_ is touched only by Run's
// thread, or by Begin and End while no thread runs.
void TrafficStats::SampleSecond() {
    const TrafficTotals now = counters_.Snapshot();
    const RateSample sample = RateBetween(lastSample_, now);
    lastSample_ = now;
    std::lock_guard<std::mutex> lock(tableGuard_);
    history_.AddSample(liveSeconds_++, sample);
}

std::vector<RateSample> TrafficStats::History(std::int64_t* secondsPerSample) const {
    std::lock_guard<std::mutex> lock(tableGuard_);
    if (secondsPerSample != nullptr)
        *secondsPerSample = history_.Width();
    return {history_.Buckets().begin(), history_.Buckets().end()};
}

std::size_t TrafficStats::ConversationMemoryBytes() const {
    std::lock_guard<std::mutex> lock(tableGuard_);
    return table_.MemoryBytes();
}

// Copies without holding tableGuard_ throughout. Generation and size are read under the lock, then
// the first size rows are copied CopyChunkRows at a time, each chunk under its own hold. Example:
// 40,000 rows go in chunks of 16,384, 16,384 and 7,232. Rows added meanwhile are left out, and a
// Begin meanwhile changes generation_, which restarts the whole copy.
void TrafficStats::CopyConversations(ConversationSnapshot& into) const {
    for (;;) {
        std::uint64_t generation = 0;
        std::size_t size = 0;
        {
            std::lock_guard<std::mutex> lock(tableGuard_);
            generation = generation_.load(std::memory_order_relaxed);
            size = table_.Size();
            into.Limit = table_.Limit();
        }
        into.Rows.clear();
        into.Rows.reserve(size);
        bool whole = true;
        // Rows are only ever appended, so the first `size` stay where they are between pieces;
        // only a new capture (Begin) replaces them, and then the copy starts over.
        for (std::size_t from = 0; from < size && whole; from += CopyChunkRows) {
            std::lock_guard<std::mutex> lock(tableGuard_);
            if (generation_.load(std::memory_order_relaxed) != generation) {
                whole = false;
                break;
            }
            const auto begin = table_.Rows().begin() + static_cast<std::ptrdiff_t>(from);
            into.Rows.insert(
                into.Rows.end(), begin,
                begin + static_cast<std::ptrdiff_t>(std::min(CopyChunkRows, size - from)));
        }
        // The last generation check and the Other row share one hold, so Other belongs to the same
        // capture as the rows.
        std::lock_guard<std::mutex> lock(tableGuard_);
        if (!whole || generation_.load(std::memory_order_relaxed) != generation)
            continue;
        into.Other.reset();
        if (const Conversation* other = table_.Other())
            into.Other = *other;
        return;
    }
}

// MergePorts is applied to the copy, outside every lock.
std::vector<Conversation> TrafficStats::Conversations(bool splitPorts) const {
    ConversationSnapshot copy;
    CopyConversations(copy);
    if (!splitPorts)
        MergePorts(copy.Rows);
    return std::move(copy.Rows);
}

std::optional<Conversation> TrafficStats::OtherConversations() const {
    std::lock_guard<std::mutex> lock(tableGuard_);
    if (const Conversation* other = table_.Other())
        return *other;
    return std::nullopt;
}

std::uint64_t TrafficStats::RequestConversations(const ConversationOrder& order) {
    ConversationRequest request;
    request.Order = order;
    return Post(request, nullptr);
}

// Given rows are prepared as they are, instead of a fresh copy of the table.
std::uint64_t TrafficStats::RequestConversations(const ConversationOrder& order,
                                                 ConversationSnapshot rows) {
    ConversationRequest request;
    request.Order = order;
    return Post(request, std::make_shared<ConversationSnapshot>(std::move(rows)));
}

std::uint64_t TrafficStats::RequestSnapshot(const ConversationRequest& request) {
    return Post(request, nullptr);
}

std::uint64_t TrafficStats::RequestSnapshot(const ConversationRequest& request,
                                            ConversationSnapshot rows) {
    return Post(request, std::make_shared<ConversationSnapshot>(std::move(rows)));
}

// Serials count up from 1 per object. The caller gets its serial now and can match it against the
// Serial of a snapshot taken later. The job copies or takes the rows, prepares them with the label
// sources current when it runs, and publishes. Each publish replaces ready_, so only the newest
// untaken snapshot is kept.
std::uint64_t TrafficStats::Post(const ConversationRequest& request,
                                 std::shared_ptr<ConversationSnapshot> given) {
    const std::uint64_t serial = serial_.fetch_add(1, std::memory_order_relaxed) + 1;
    jobs_.Post([this, request, serial, given] {
        std::unique_ptr<ConversationSnapshot> snapshot;
        if (given) {
            snapshot = std::make_unique<ConversationSnapshot>(std::move(*given));
        } else {
            snapshot = BlankConversations();
            CopyConversations(*snapshot);
        }
        snapshot->Order = request.Order;
        snapshot->Request = request;
        const Sources sources = CurrentSources();
        PrepareConversations(*snapshot,
                             {sources.Owners.get(), sources.Names.get(), sources.Reverse.get()});
        snapshot->Serial = serial;
        Publish(std::move(snapshot));
    });
    return serial;
}

// replaced is declared before the lock guard, so it is destroyed after the lock is released.
void TrafficStats::Publish(std::unique_ptr<ConversationSnapshot> snapshot) {
    std::unique_ptr<ConversationSnapshot> replaced;
    std::lock_guard<std::mutex> lock(readyGuard_);
    // An older snapshot nobody took is freed outside the lock.
    replaced = std::move(ready_);
    ready_ = std::move(snapshot);
}

// Leaves ready_ empty; further calls give null until the next Publish.
std::unique_ptr<ConversationSnapshot> TrafficStats::TakeConversations() {
    std::lock_guard<std::mutex> lock(readyGuard_);
    return std::move(ready_);
}

// A returned snapshot becomes the spare that BlankConversations reuses. When spare_ is empty, the
// swap stores used there and leaves used null.
void TrafficStats::ReturnConversations(std::unique_ptr<ConversationSnapshot> used) {
    if (!used)
        return;
    std::lock_guard<std::mutex> lock(readyGuard_);
    // Keep the larger; the other goes when `used` does, after the lock.
    if (!spare_ || spare_->Rows.capacity() < used->Rows.capacity())
        std::swap(spare_, used);
}

// Reuses the spare, keeping its rows' capacity, and resets each field to a fresh snapshot's
// values. Texts keeps one blank entry, and Limit goes back to DefaultTableLimit.
std::unique_ptr<ConversationSnapshot> TrafficStats::BlankConversations() {
    std::unique_ptr<ConversationSnapshot> blank;
    {
        std::lock_guard<std::mutex> lock(readyGuard_);
        blank = std::move(spare_);
    }
    if (!blank)
        return std::make_unique<ConversationSnapshot>();
    blank->Rows.clear();
    blank->Other.reset();
    blank->Limit = DefaultTableLimit;
    blank->Order = {};
    blank->Serial = 0;
    blank->Labels.clear();
    blank->Texts.assign(1, LabelText{});
    blank->Request = {};
    blank->Programs = {};
    blank->Hosts = {};
    return blank;
}

}  // namespace quillon
