#pragma once
// Finds the owners of a conversation's local ends: the socket each end's traffic goes to (asked
// of the kernel by the exact pair of ends; on a miss, from a list of every socket; for a
// connection its listener has not yet accepted, the listener), then the process holding that
// socket. What cannot be answered at once (a scan of the processes or a socket list asked for too
// soon after the last, a connection not yet accepted) waits and is asked again when due.
// Single-threaded: the attribution thread owns it; tests drive it with their own clock.

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/processes/BoundedMap.h"
#include "core/processes/ConversationEnds.h"
#include "core/processes/LocalAddresses.h"
#include "core/processes/Owner.h"
#include "core/processes/SocketProcesses.h"
#include "core/processes/SocketSource.h"

namespace quillon {

class OwnerResolver {
  public:
    struct Limits {
        // Socket lists are asked for at most this often (per protocol and version), and a
        // connection not yet accepted is asked again this far apart.
        std::int64_t RefreshIntervalUs = 20000;
        // How often a connection not yet accepted is asked again before its listener answers.
        int AcceptAttempts = 5;
        // Conversations waiting to be asked again; more are given up and counted.
        std::size_t MaxWaiting = 65536;
        std::size_t MaxUsers = 1024;
    };

    struct Counters {
        std::uint64_t NotLocal = 0;       // conversations with no end of this host
        std::uint64_t ProcessEnds = 0;    // ends given a process
        std::uint64_t UserEnds = 0;       // ends given only a user
        std::uint64_t GoneEnds = 0;       // ends whose socket was gone
        std::uint64_t Abandoned = 0;      // conversations dropped because too many waited
        std::uint64_t Queries = 0;        // questions for one socket
        std::uint64_t QueryFailures = 0;  // of those, failed (not merely unanswered)
        std::uint64_t Dumps = 0;          // socket lists
        std::uint64_t UsersDropped = 0;   // user names dropped for room
    };

    using Results = std::vector<std::pair<ConversationEnds, ConversationOwners>>;

    // `euid`: whose processes we may read (0: every process).
    OwnerResolver(SocketSource& sockets, SocketProcesses& processes, std::uint32_t euid,
                  Limits limits);

    void SetLocal(std::shared_ptr<const LocalAddresses> local) { local_ = std::move(local); }
    const std::shared_ptr<const LocalAddresses>& Local() const { return local_; }

    // Starts on `ends` at `nowUs`: its owners are appended to `done` at once, or by a later Run
    // when something must be asked again. False, and nothing to do, when no end is local.
    bool Add(const ConversationEnds& ends, std::int64_t nowUs, Results& done);
    // Whether `ends` waits to be asked again.
    bool Waiting(const ConversationEnds& ends) const { return waitingKeys_.count(ends) != 0; }
    std::size_t WaitingCount() const { return waiting_.size(); }
    // Asks again for every waiting conversation that is due at `nowUs`.
    void Run(std::int64_t nowUs, Results& done);
    // When the next waiting conversation is due; INT64_MAX when none waits.
    std::int64_t NextDueUs() const;

    const Counters& Stats() const {
        counters_.UsersDropped = users_.Dropped();
        return counters_;
    }

  private:
    struct EndWork {
        enum class Step : std::uint8_t { Done, Socket, FromList, Process };
        Step Next = Step::Done;
        std::uint8_t Attempts = 0;
        bool ListenersOnly = false;     // FromList: a listener, for a connection not accepted
        std::int64_t AskedUs = 0;       // when the conversation came; lists older than it are stale
        SocketEntry Socket;             // from Process on
        std::uint64_t ScansBefore = 0;  // the process scans before the socket was learned
        OwnerRef Result;                // when Done; null: not a local end
    };
    struct Work {
        ConversationEnds Ends;
        EndWork A;
        EndWork B;
    };
    struct Dump {
        std::int64_t TakenUs = 0;
        bool Taken = false;
        std::vector<SocketEntry> Sockets;
    };

    // Moves `end` (local `self`, remote `peer`) on as far as it can go now; false when it must
    // wait, with `dueUs` lowered to when it can go on.
    bool Advance(EndWork& end, std::uint8_t protocol, const Endpoint& self, const Endpoint& peer,
                 std::int64_t nowUs, std::int64_t& dueUs);
    // For a TCP end whose socket is gone: the listener on its port next (FromList, listeners
    // only), once; gone when that was asked already or for UDP.
    void GoneOrListener(EndWork& end, std::uint8_t protocol);
    // The socket of a list taken after `end` was asked for that best takes traffic from `peer`
    // to `self` (a listener only, with its ListenersOnly); Later when such a list may not be
    // asked for before `dueUs`.
    enum class DumpAnswer { Found, None, Later };
    DumpAnswer FromDump(const EndWork& end, std::uint8_t protocol, const Endpoint& self,
                        const Endpoint& peer, std::int64_t nowUs, std::int64_t& dueUs,
                        SocketEntry& found);
    // The list of `protocol` sockets of `family`, taken now unless one taken since `sinceUs`
    // exists; null when neither is allowed before `dueUs`.
    const std::vector<SocketEntry>* List(std::uint8_t protocol, std::uint8_t family,
                                         std::int64_t sinceUs, std::int64_t nowUs,
                                         std::int64_t& dueUs);
    void Step(Work&& work, std::int64_t nowUs, Results& done);
    // A socket of a user whose processes we may read that no scan placed: its user while it is
    // still open (its holder hides its files), else gone.
    OwnerRef Unseen(std::uint8_t protocol, const SocketEntry& socket);
    OwnerRef UserOf(std::uint32_t uid);
    void Finish(Work& work, Results& done);

    SocketSource& sockets_;
    SocketProcesses& processes_;
    std::uint32_t euid_;
    Limits limits_;
    std::shared_ptr<const LocalAddresses> local_;
    BoundedMap<std::uint32_t, OwnerRef> users_;
    std::multimap<std::int64_t, Work> waiting_;  // by due time
    std::unordered_set<ConversationEnds, ConversationEndsHash> waitingKeys_;
    Dump dumps_[2][2];  // [TCP, UDP][IPv4, IPv6]
    mutable Counters counters_;
};

}  // namespace quillon
