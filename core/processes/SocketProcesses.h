#pragma once
// Which process holds a socket, by its inode: the fd links of every process we may read, scanned
// at most once per interval, with the answers cached by socket and by process. Cached sockets are
// checked against their holder's fd before they are trusted; processes are known by id and start
// time, so an id the system gave to a later process never brings back the earlier one's name. Both
// caches are bounded (oldest dropped first, counted).

#include <cstdint>
#include <vector>

#include "core/processes/BoundedMap.h"
#include "core/processes/Owner.h"
#include "core/processes/ProcFs.h"

namespace quillon {

class SocketProcesses {
  public:
    struct Limits {
        std::size_t Sockets = 65536;
        std::size_t Processes = 4096;
        // Scans are at least this far apart, and at least ScanDutyFactor times the CPU time of
        // the last scan, so a host with very many open files never has the lookup scanning all
        // the time.
        std::int64_t MinScanIntervalUs = 20000;
        std::int64_t ScanDutyFactor = 5;
        // A socket a scan did not find in any process we can read is taken as unseen for this
        // long without another scan (a busy server of another user gets one scan, not one per
        // conversation).
        std::int64_t UnseenForUs = 1000000;
        // Before a full scan, the files of the processes that most recently held a socket we
        // looked up are read again (a program that opens one connection often opens more), at
        // most this often and at most ScanDutyFactor times their CPU time.
        std::size_t RecentProcesses = 8;
        std::int64_t MinRecentIntervalUs = 1000;
    };

    struct Counters {
        std::uint64_t Scans = 0;
        std::uint64_t ScanCpuMicros = 0;   // CPU time spent scanning, all scans
        std::uint64_t RecentScans = 0;     // reads of the recent holders' files alone
        std::uint64_t RecentHits = 0;      // sockets those found
        std::uint64_t SocketsDropped = 0;  // cache entries dropped for room
        std::uint64_t ProcessesDropped = 0;
        std::uint64_t UnseenDropped = 0;   // sockets no scan saw, dropped for room
        std::uint64_t ProcessesEnded = 0;  // expired: ended, or the id names another process
    };

    enum class Answer {
        Found,    // `owner` holds the process
        NotSeen,  // a scan made after the socket was learned saw it in no process we can read
        Later,    // a scan is needed but the last was too recent: ask again at NextScanUs()
    };

    SocketProcesses(const ProcFs& proc, Limits limits);

    // The process holding socket `inode`, which the kernel reported when ScanCount() was
    // `scansBefore`: from the cache when its holder still holds it, else by scanning (when the
    // interval allows) every process we may read. Times are microseconds of one steady clock.
    Answer Find(std::uint64_t inode, std::uint64_t scansBefore, std::int64_t nowUs,
                OwnerRef& owner);
    // Scans begun so far: a socket reported before scan N began is in that scan, if held.
    std::uint64_t ScanCount() const { return counters_.Scans; }
    // When the next scan may run.
    std::int64_t NextScanUs() const { return nextScanUs_; }
    // Drops cached processes that ended (or whose id now names another process) and their
    // sockets, and unseen sockets older than UnseenForUs.
    void Expire(std::int64_t nowUs);

    const Counters& Stats() const;
    std::size_t CachedSockets() const { return sockets_.size(); }
    std::size_t CachedProcesses() const { return processes_.size(); }

  private:
    struct Holder {
        std::int32_t Pid = 0;
        std::int32_t Fd = 0;
        std::uint64_t StartTime = 0;
    };

    // Reads every process's sockets into the cache; the holder of `wanted`, if seen.
    bool Scan(std::uint64_t wanted, std::int64_t nowUs, Holder& found);
    // Reads the sockets of the recent holders into the cache; the holder of `wanted`, if seen.
    bool ScanRecent(std::uint64_t wanted, std::int64_t nowUs, Holder& found);
    // Reads `pid`'s sockets into the cache; true when `wanted` is among them.
    bool ReadSockets(int pid, std::uint64_t wanted, Holder& found);
    void NoteRecent(const Holder& holder);
    // The owner of a process that held a socket at `start`; null when it has ended.
    OwnerRef OwnerOf(const Holder& holder);

    const ProcFs& proc_;
    Limits limits_;
    BoundedMap<std::uint64_t, Holder> sockets_;
    BoundedMap<std::int32_t, OwnerRef> processes_;
    struct Miss {
        std::uint64_t Scan = 0;  // the scan that missed it (its number, from 1)
        std::int64_t AtUs = 0;
    };
    BoundedMap<std::uint64_t, Miss> unseen_;
    std::int64_t nextScanUs_ = 0;
    std::vector<Holder> recent_;  // most recent first
    std::int64_t nextRecentUs_ = 0;
    mutable Counters counters_;
};

}  // namespace quillon
