/*
 * Keeps the latest name learned for each address in 256 shards, each a hash map guarded by its own
 * mutex, and threads every entry on one age list that only learnLock_ guards. Learn takes
 * learnLock_, updates the entry under its shard's lock, moves it to the newest end of the list,
 * then drops entries from the oldest end while the size exceeds the capacity. Find and Snapshot
 * take only shard locks, so readers never wait on learnLock_. Clear takes learnLock_ and then each
 * shard lock in turn, swaps every map for an empty one, and may free the old maps on a separate
 * task.
 */
#include "core/names/NameTable.h"

#include <system_error>

namespace quillon {

// A capacity of 0 becomes 1, so the eviction loop in Learn can never drop the entry it has just
// linked as newest.
NameTable::NameTable(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
    shards_.reserve(ShardCount);
    for (std::size_t i = 0; i < ShardCount; ++i)
        shards_.push_back(std::make_unique<Shard>(mapHash_));
}

NameTable::Shard& NameTable::ShardOf(const IpAddress& address) const {
    // The shard is the shard hash modulo 256: a hash of 1000 lands in shard 232.
    return *shards_[shardHash_(address) % ShardCount];
}

// A null Older or Newer means the entry sits at that end of the list, so oldest_ or newest_ takes
// the neighbour instead; learnLock_ must be held.
void NameTable::Unlink(Entry& entry) {
    (entry.Older ? entry.Older->Newer : oldest_) = entry.Newer;
    (entry.Newer ? entry.Newer->Older : newest_) = entry.Older;
    entry.Older = entry.Newer = nullptr;
}

// In an empty list the entry also becomes oldest_.
void NameTable::LinkNewest(Entry& entry) {
    entry.Older = newest_;
    entry.Newer = nullptr;
    (newest_ ? newest_->Newer : oldest_) = &entry;
    newest_ = &entry;
}

// Called only while the size exceeds a capacity of at least one, so oldest_ is not null.
void NameTable::DropOldest() {
    Entry& oldest = *oldest_;
    Unlink(oldest);
    // The address is copied because erase destroys the key that Address points into.
    const IpAddress address = *oldest.Address;
    Shard& shard = ShardOf(address);
    std::lock_guard<std::mutex> lock(shard.Lock);
    shard.Entries.erase(address);
    size_.fetch_sub(1, std::memory_order_relaxed);
    dropped_.fetch_add(1, std::memory_order_relaxed);
}

void NameTable::Learn(const IpAddress& address, std::string_view name, NameSource source) {
    // learnLock_ serializes every change to the list; the shard lock is held only for the map
    // update, so a reader waits on one shard for a short time.
    std::lock_guard<std::mutex> learning(learnLock_);
    Shard& shard = ShardOf(address);
    Entry* entry = nullptr;
    bool added = false;
    {
        std::lock_guard<std::mutex> lock(shard.Lock);
        auto [it, inserted] = shard.Entries.try_emplace(address);
        entry = &it->second;
        entry->Name.assign(name);
        entry->Source = source;
        // The pointer stays valid because unordered_map never moves a node on rehash.
        entry->Address = &it->first;
        added = inserted;
    }
    if (added) {
        size_.fetch_add(1, std::memory_order_relaxed);
    } else {
        // An entry already present is unlinked, so the next line moves it to the newest end.
        Unlink(*entry);
    }
    LinkNewest(*entry);
    // Only an address that is new raises the size, so a call drops at most one entry.
    while (size_.load(std::memory_order_relaxed) > capacity_)
        DropOldest();
}

std::optional<HostName> NameTable::Find(const IpAddress& address) const {
    const Shard& shard = ShardOf(address);
    std::lock_guard<std::mutex> lock(shard.Lock);
    const auto it = shard.Entries.find(address);
    if (it == shard.Entries.end())
        return std::nullopt;
    return HostName{it->second.Name, it->second.Source};
}

std::vector<LearnedName> NameTable::Snapshot() const {
    std::vector<LearnedName> entries;
    // The size is read without the shard locks and serves only as a reservation hint.
    entries.reserve(Size());
    for (const auto& shard : shards_) {
        std::lock_guard<std::mutex> lock(shard->Lock);
        for (const auto& [address, entry] : shard->Entries)
            entries.push_back({address, entry.Name, entry.Source});
    }
    return entries;
}

void NameTable::Clear() {
    // Below this many entries, freeing them here costs less than starting a thread.
    constexpr std::size_t FreeHereBelow = 10000;
    std::vector<Map> old;
    old.reserve(ShardCount);
    // learnLock_ is taken before the shard locks, in the same order Learn and DropOldest use.
    std::lock_guard<std::mutex> learning(learnLock_);
    for (const auto& shard : shards_) {
        Map empty(0, mapHash_);
        std::lock_guard<std::mutex> lock(shard->Lock);
        // After the swap, Find sees an empty map for this shard.
        shard->Entries.swap(empty);
        old.push_back(std::move(empty));
    }
    // The list pointed into the swapped-out maps, so both ends are reset while learnLock_ is still
    // held.
    oldest_ = newest_ = nullptr;
    const std::size_t entries = size_.exchange(0, std::memory_order_relaxed);
    dropped_.store(0, std::memory_order_relaxed);
    // Waiting first ensures the assignment below never replaces a future whose task is still
    // running.
    if (freeing_.valid())
        freeing_.wait();  // the last Clear's, done long ago in practice
    // For a small clear, `old` and its entries are destroyed on return here.
    if (entries < FreeHereBelow)
        return;
    try {
        freeing_ =
            std::async(std::launch::async, [old = std::move(old)]() mutable { old.clear(); });
    } catch (const std::system_error&) {
        // No thread to spare: `old` is freed here after all.
    }
}

}  // namespace quillon
