/*
 * Maps a socket inode to the process holding it by reading fd links through ProcFs. Find tries, in
 * order, the socket cache (checked against the holder's fd), the unseen record, a read of the few
 * recent holders, and a full scan of every process. Each read stores every socket it passes in
 * sockets_. nextRecentUs_ and nextScanUs_ space the reads apart by the CPU time the last one cost.
 * Processes are cached by pid with their start time, and Expire drops entries whose process no
 * longer has that start time.
 */
#include "core/processes/SocketProcesses.h"

#include <algorithm>
#include <ctime>
#include <unordered_map>

namespace quillon {

namespace {

// CPU time of the calling thread: what a scan costs, whatever else the machine does meanwhile.
std::int64_t ThreadCpuMicros() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    // Seconds and nanoseconds in microseconds: 1 s and 500000 ns give 1000500.
    return static_cast<std::int64_t>(used.tv_sec) * 1000000 + used.tv_nsec / 1000;
}

}  // namespace

SocketProcesses::SocketProcesses(const ProcFs& proc, Limits limits)
    : proc_(proc),
      limits_(limits),
      sockets_(limits.Sockets),
      processes_(limits.Processes),
      unseen_(limits.Sockets) {}

// Stats is const but copies the maps' drop counts into the mutable counters_ on each call.
const SocketProcesses::Counters& SocketProcesses::Stats() const {
    counters_.SocketsDropped = sockets_.Dropped();
    counters_.ProcessesDropped = processes_.Dropped();
    counters_.UnseenDropped = unseen_.Dropped();
    return counters_;
}

SocketProcesses::Answer SocketProcesses::Find(std::uint64_t inode, std::uint64_t scansBefore,
                                              std::int64_t nowUs, OwnerRef& owner) {
    bool moved = false;  // a holder we knew let go of it: another may hold it now
    if (const Holder* holder = sockets_.Find(inode)) {
        // The fd still names this socket, so its process holds it now. (Only a process that took
        // the id after the holder ended and got the socket at the same fd number would pass as
        // the holder; ids are not reused that fast.)
        if (proc_.SocketOf(holder->Pid, holder->Fd) == inode) {
            // OwnerOf returns null when the process can no longer be read; the stale entry is then
            // dropped like a socket that moved.
            if ((owner = OwnerOf(*holder))) {
                NoteRecent(*holder);
                return Answer::Found;
            }
        }
        sockets_.Erase(inode);
        moved = true;
    }
    // A socket that moved was seen by an earlier scan, so that scan's count and any unseen record
    // say nothing about its new holder.
    if (!moved) {
        if (const Miss* miss = unseen_.Find(inode)) {
            // The miss still stands when the missing scan began after the report, or when it is
            // younger than UnseenForUs. Otherwise it is dropped and the lookup goes on.
            if (miss->Scan > scansBefore || nowUs - miss->AtUs < limits_.UnseenForUs)
                return Answer::NotSeen;
            unseen_.Erase(inode);
        }
        // A scan begun after the kernel reported the socket would have seen it, had we been able
        // to.
        if (counters_.Scans > scansBefore)
            return Answer::NotSeen;
    }
    Holder found;
    // The recent holders' files are read first, since that costs far less than a full scan.
    if (ScanRecent(inode, nowUs, found) && (owner = OwnerOf(found))) {
        NoteRecent(found);
        return Answer::Found;
    }
    // Later applies only to the full scan; the recent read is spaced separately and returns false
    // when it is not due.
    if (nowUs < nextScanUs_)
        return Answer::Later;
    if (Scan(inode, nowUs, found) && (owner = OwnerOf(found))) {
        NoteRecent(found);
        return Answer::Found;
    }
    // Scan has just raised the count, so the miss records that scan's number.
    unseen_.Put(inode, Miss{counters_.Scans, nowUs});
    return Answer::NotSeen;
}

bool SocketProcesses::ReadSockets(int pid, std::uint64_t wanted, Holder& found) {
    std::uint64_t start = 0;
    bool started = false;
    bool seen = false;
    proc_.VisitSockets(pid, [&](int fd, std::uint64_t inode) {
        // The start time is read once, and only when the process has a socket; when it cannot be
        // read it is 0.
        if (!started) {
            start = proc_.StartTime(pid).value_or(0);
            started = true;
        }
        const Holder holder{pid, fd, start};
        sockets_.Put(inode, holder);
        // When a process holds the socket at several fds, the first one visited is the holder.
        if (inode == wanted && !seen) {
            found = holder;
            seen = true;
        }
    });
    return seen;
}

bool SocketProcesses::ScanRecent(std::uint64_t wanted, std::int64_t nowUs, Holder& found) {
    if (recent_.empty() || nowUs < nextRecentUs_)
        return false;
    const std::int64_t began = ThreadCpuMicros();
    ++counters_.RecentScans;
    bool seen = false;
    for (const Holder& holder : recent_) {
        if (ReadSockets(holder.Pid, wanted, found)) {
            seen = true;
            break;
        }
    }
    // A negative difference is taken as zero.
    const std::int64_t took = std::max<std::int64_t>(0, ThreadCpuMicros() - began);
    counters_.ScanCpuMicros += static_cast<std::uint64_t>(took);
    counters_.RecentHits += seen ? 1 : 0;
    // If the read took 400 µs with factor 5, the next may run 2000 µs later, which beats the 1000
    // µs floor.
    nextRecentUs_ = nowUs + std::max(limits_.MinRecentIntervalUs, limits_.ScanDutyFactor * took);
    return seen;
}

void SocketProcesses::NoteRecent(const Holder& holder) {
    // Setting RecentProcesses to 0 turns the recent list off.
    if (limits_.RecentProcesses == 0)
        return;
    const auto same = std::find_if(recent_.begin(), recent_.end(),
                                   [&](const Holder& known) { return known.Pid == holder.Pid; });
    // A known pid moves to the front; otherwise, when the list is full, the oldest holder at the
    // back makes room.
    if (same != recent_.end())
        recent_.erase(same);
    else if (recent_.size() >= limits_.RecentProcesses)
        recent_.pop_back();
    recent_.insert(recent_.begin(), holder);
}

bool SocketProcesses::Scan(std::uint64_t wanted, std::int64_t nowUs, Holder& found) {
    const std::int64_t began = ThreadCpuMicros();
    ++counters_.Scans;
    bool seen = false;
    // The scan goes on after a hit so that every process's sockets are cached.
    for (const int pid : proc_.Processes()) {
        Holder holder;
        if (ReadSockets(pid, wanted, holder) && !seen) {
            found = holder;
            seen = true;
        }
    }
    const std::int64_t took = std::max<std::int64_t>(0, ThreadCpuMicros() - began);
    counters_.ScanCpuMicros += static_cast<std::uint64_t>(took);
    // A 10000 µs scan with factor 5 defers the next by 50000 µs instead of the 20000 µs floor.
    nextScanUs_ = nowUs + std::max(limits_.MinScanIntervalUs, limits_.ScanDutyFactor * took);
    return seen;
}

OwnerRef SocketProcesses::OwnerOf(const Holder& holder) {
    if (const OwnerRef* known = processes_.Find(holder.Pid)) {
        // The cached owner is reused only when its start time matches; the same pid with another
        // start time is a different process.
        if ((*known)->StartTime == holder.StartTime)
            return *known;
    }
    auto name = proc_.Name(holder.Pid);
    // A process whose name cannot be read counts as ended.
    if (!name)
        return nullptr;
    OwnerRef owner = ProcessOwner(holder.Pid, holder.StartTime, std::move(*name),
                                  proc_.CommandLine(holder.Pid).value_or(std::string()));
    processes_.Put(holder.Pid, owner);
    return owner;
}

void SocketProcesses::Expire(std::int64_t nowUs) {
    // Each pid's start time is read at most once per Expire, even when the pid appears in several
    // caches.
    std::unordered_map<std::int32_t, std::uint64_t> started;  // 0: ended
    const auto startOf = [&](std::int32_t pid) {
        const auto it = started.find(pid);
        if (it != started.end())
            return it->second;
        const std::uint64_t start = proc_.StartTime(pid).value_or(0);
        started.emplace(pid, start);
        return start;
    };
    processes_.EraseIf([&](std::int32_t pid, const OwnerRef& owner) {
        const bool ended = startOf(pid) != owner->StartTime;
        counters_.ProcessesEnded += ended ? 1 : 0;
        return ended;
    });
    sockets_.EraseIf([&](std::uint64_t, const Holder& holder) {
        // A socket is dropped with its holder once that process's start time has changed or can no
        // longer be read.
        return startOf(holder.Pid) != holder.StartTime;
    });
    recent_.erase(std::remove_if(recent_.begin(), recent_.end(),
                                 [&](const Holder& holder) {
                                     return startOf(holder.Pid) != holder.StartTime;
                                 }),
                  recent_.end());
    // Unseen records expire by age alone.
    unseen_.EraseIf(
        [&](std::uint64_t, const Miss& miss) { return nowUs - miss.AtUs >= limits_.UnseenForUs; });
}

}  // namespace quillon
