#pragma once
// The names of a capture's addresses: the latest name learned for each address wins. Bounded:
// beyond its capacity the name learned longest ago is dropped (and counted). Any thread may learn
// and read. The entries live in shards of their own lock each, so a reader copying the table
// holds up the learning thread for one shard at most.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/names/AddressHash.h"
#include "core/names/HostName.h"
#include "core/util/IpAddress.h"

namespace quillon {

struct HostName {
    std::string Name;
    NameSource Source = NameSource::Dns;
};

class NameTable {
  public:
    static constexpr std::size_t DefaultCapacity = 1000000;

    // A table of at most `capacity` names (at least one).
    explicit NameTable(std::size_t capacity = DefaultCapacity);
    NameTable(const NameTable&) = delete;
    NameTable& operator=(const NameTable&) = delete;

    // Gives `address` the name `name` from `source`, replacing the one it had; a full table drops
    // the name learned longest ago. Learning again makes a name the newest.
    void Learn(const IpAddress& address, std::string_view name, NameSource source);
    void Learn(const LearnedName& learned) { Learn(learned.Address, learned.Name, learned.Source); }
    // The name of `address`, if one was learned and kept.
    std::optional<HostName> Find(const IpAddress& address) const;
    // A copy of every entry, in no set order; each shard is copied as it stood when its turn came.
    std::vector<LearnedName> Snapshot() const;
    // Forgets every name and the count of those dropped (a new capture starts empty). Many
    // entries are freed on a thread of their own, so the caller does not wait for that.
    void Clear();

    std::size_t Size() const { return size_.load(std::memory_order_relaxed); }
    std::size_t Capacity() const { return capacity_; }
    // Names dropped to keep within the capacity since the last Clear.
    std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

  private:
    static constexpr std::size_t ShardCount = 256;

    struct Entry {
        // Read by every thread under the shard's lock.
        std::string Name;
        NameSource Source = NameSource::Dns;
        // The age order, a list through the entries, touched only under learnLock_ (an entry and
        // its key never move while they are in the map).
        const IpAddress* Address = nullptr;
        Entry* Older = nullptr;
        Entry* Newer = nullptr;
    };
    using Map = std::unordered_map<IpAddress, Entry, AddressHash>;
    struct Shard {
        mutable std::mutex Lock;
        Map Entries;
        explicit Shard(const AddressHash& hash) : Entries(0, hash) {}
    };

    Shard& ShardOf(const IpAddress& address) const;
    void Unlink(Entry& entry);
    void LinkNewest(Entry& entry);
    void DropOldest();

    std::size_t capacity_;
    AddressHash shardHash_;
    AddressHash mapHash_;  // a key apart from the shards', so the shard says nothing of the bucket
    std::vector<std::unique_ptr<Shard>> shards_;
    std::mutex learnLock_;
    Entry* oldest_ = nullptr;
    Entry* newest_ = nullptr;
    std::atomic<std::size_t> size_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::future<void> freeing_;  // the entries of the last Clear; its end is awaited on destruction
};

}  // namespace quillon
