#include "core/processes/OwnerResolver.h"

#include <pwd.h>
#include <sys/socket.h>

#include <algorithm>
#include <limits>

namespace quillon {

namespace {

constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();

bool AllZero(const IpAddress& address) {
    for (std::size_t i = 0; i < address.Size(); ++i) {
        if (address.Bytes[i] != 0)
            return false;
    }
    return true;
}

IpAddress Unspecified(std::uint8_t version) {
    IpAddress address;
    address.Version = version;
    return address;
}

// A connection the kernel holds for its listener until the program accepts it: no file holds
// it yet. (A connection already closed by its holder has moved on to the closing states.)
bool AwaitsAccept(const SocketEntry& socket) {
    switch (static_cast<SocketState>(socket.State)) {
        case SocketState::Established:
        case SocketState::SynReceived:
        case SocketState::NewSynReceived:
        case SocketState::CloseWait:
            return true;
        default:
            return false;
    }
}

// How well `socket` matches traffic from `peer` to `self` on its local port: 3 the exact pair, 2
// bound to `self` and not connected, 1 bound to every address of `self`'s version and not
// connected, 0 not at all.
int MatchScore(const SocketEntry& socket, const Endpoint& self, const Endpoint& peer) {
    if (socket.Local.Port != self.Port)
        return 0;
    if (socket.Local.Address == self.Address && socket.Remote == peer)
        return 3;
    if (socket.Remote.Port != 0 || !AllZero(socket.Remote.Address))
        return 0;
    if (socket.Local.Address == self.Address)
        return 2;
    if (!AllZero(socket.Local.Address))
        return 0;
    if (self.Address.IsV6())
        return socket.Local.Address.IsV6() ? 1 : 0;
    // An IPv6 socket bound to every address takes IPv4 traffic too, unless it refuses it.
    return !socket.Local.Address.IsV6() || !socket.V6Only ? 1 : 0;
}

std::string UserName(std::uint32_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(1024);
    for (;;) {
        const int error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        return error == 0 && found != nullptr && found->pw_name != nullptr ? found->pw_name : "";
    }
}

}  // namespace

OwnerResolver::OwnerResolver(SocketSource& sockets, SocketProcesses& processes, std::uint32_t euid,
                             Limits limits)
    : sockets_(sockets),
      processes_(processes),
      euid_(euid),
      limits_(limits),
      local_(std::make_shared<LocalAddresses>()),
      users_(limits.MaxUsers) {}

bool OwnerResolver::Add(const ConversationEnds& ends, std::int64_t nowUs, Results& done) {
    const bool aLocal = local_->Contains(ends.A.Address);
    const bool bLocal = local_->Contains(ends.B.Address);
    if (!aLocal && !bLocal) {
        ++counters_.NotLocal;
        return false;
    }
    Work work;
    work.Ends = ends;
    work.A.Next = aLocal ? EndWork::Step::Socket : EndWork::Step::Done;
    work.B.Next = bLocal ? EndWork::Step::Socket : EndWork::Step::Done;
    work.A.AskedUs = work.B.AskedUs = nowUs;
    Step(std::move(work), nowUs, done);
    return true;
}

void OwnerResolver::Run(std::int64_t nowUs, Results& done) {
    while (!waiting_.empty() && waiting_.begin()->first <= nowUs) {
        Work work = std::move(waiting_.begin()->second);
        waiting_.erase(waiting_.begin());
        waitingKeys_.erase(work.Ends);
        Step(std::move(work), nowUs, done);
    }
}

std::int64_t OwnerResolver::NextDueUs() const {
    return waiting_.empty() ? Never : waiting_.begin()->first;
}

void OwnerResolver::Step(Work&& work, std::int64_t nowUs, Results& done) {
    std::int64_t dueUs = Never;
    const ConversationEnds& ends = work.Ends;
    const bool aReady = Advance(work.A, ends.Protocol, ends.A, ends.B, nowUs, dueUs);
    const bool bReady = Advance(work.B, ends.Protocol, ends.B, ends.A, nowUs, dueUs);
    if (aReady && bReady) {
        Finish(work, done);
        return;
    }
    if (waiting_.size() >= limits_.MaxWaiting) {
        ++counters_.Abandoned;
        return;
    }
    waitingKeys_.insert(work.Ends);
    waiting_.emplace(std::max(dueUs, nowUs + 1), std::move(work));
}

bool OwnerResolver::Advance(EndWork& end, std::uint8_t protocol, const Endpoint& self,
                            const Endpoint& peer, std::int64_t nowUs, std::int64_t& dueUs) {
    for (;;) {
        switch (end.Next) {
            case EndWork::Step::Done:
                return true;

            case EndWork::Step::Socket: {
                ++counters_.Queries;
                const SocketLookup lookup = sockets_.Find(protocol, self, peer);
                if (lookup.Result != SocketLookup::Outcome::Found) {
                    // A miss asks the kernel again, for the whole list: a single lookup passes
                    // over sockets bound to one interface, and an older kernel may not look up
                    // single UDP sockets at all.
                    if (lookup.Result == SocketLookup::Outcome::Failed)
                        ++counters_.QueryFailures;
                    end.Next = EndWork::Step::FromList;
                    end.ListenersOnly = false;
                    continue;
                }
                if (lookup.Entry.Inode != 0) {
                    end.Socket = lookup.Entry;
                    end.ScansBefore = processes_.ScanCount();
                    end.Next = EndWork::Step::Process;
                    continue;
                }
                if (protocol == OwnerProtocolTcp && AwaitsAccept(lookup.Entry)) {
                    if (end.Attempts < limits_.AcceptAttempts) {
                        ++end.Attempts;
                        dueUs = std::min(dueUs, nowUs + limits_.RefreshIntervalUs);
                        return false;
                    }
                    // Never accepted while we looked: the listener's program holds it.
                    end.Next = EndWork::Step::FromList;
                    end.ListenersOnly = true;
                    continue;
                }
                // Closed by its program, lingering in the kernel: traffic to a listening port is
                // the listener's program's (a server that answered and closed at once).
                GoneOrListener(end, protocol);
                continue;
            }

            case EndWork::Step::FromList: {
                SocketEntry found;
                switch (FromDump(end, protocol, self, peer, nowUs, dueUs, found)) {
                    case DumpAnswer::Later:
                        return false;
                    case DumpAnswer::None:
                        end.Result = GoneOwner();
                        end.Next = EndWork::Step::Done;
                        continue;
                    case DumpAnswer::Found:
                        end.Socket = found;
                        end.ScansBefore = processes_.ScanCount();
                        end.Next = EndWork::Step::Process;
                        continue;
                }
                return false;
            }

            case EndWork::Step::Process: {
                // Another user's processes are not ours to read (a process that changed its user
                // is not dumpable, so not even our former own): the user is all we may tell.
                if (euid_ != 0 && end.Socket.Uid != euid_) {
                    end.Result = UserOf(end.Socket.Uid);
                    end.Next = EndWork::Step::Done;
                    continue;
                }
                OwnerRef owner;
                switch (processes_.Find(end.Socket.Inode, end.ScansBefore, nowUs, owner)) {
                    case SocketProcesses::Answer::Later:
                        dueUs = std::min(dueUs, processes_.NextScanUs());
                        return false;
                    case SocketProcesses::Answer::Found:
                        end.Result = std::move(owner);
                        break;
                    case SocketProcesses::Answer::NotSeen:
                        end.Result = Unseen(protocol, end.Socket);
                        break;
                }
                end.Next = EndWork::Step::Done;
                // Closed before its process was seen: as above, the listener's if there is one.
                if (end.Result && end.Result->What == Owner::Kind::Gone &&
                    static_cast<SocketState>(end.Socket.State) != SocketState::Listen)
                    GoneOrListener(end, protocol);
                continue;
            }
        }
    }
}

void OwnerResolver::GoneOrListener(EndWork& end, std::uint8_t protocol) {
    if (protocol == OwnerProtocolTcp && !end.ListenersOnly) {
        end.Next = EndWork::Step::FromList;
        end.ListenersOnly = true;
        return;
    }
    end.Result = GoneOwner();
    end.Next = EndWork::Step::Done;
}

OwnerResolver::DumpAnswer OwnerResolver::FromDump(const EndWork& end, std::uint8_t protocol,
                                                  const Endpoint& self, const Endpoint& peer,
                                                  std::int64_t nowUs, std::int64_t& dueUs,
                                                  SocketEntry& found) {
    // IPv4 traffic may go to an IPv6 socket that takes both versions.
    const std::uint8_t families[2] = {
        static_cast<std::uint8_t>(self.Address.IsV6() ? AF_INET6 : AF_INET), AF_INET6};
    const int familyCount = self.Address.IsV6() ? 1 : 2;
    int best = 0;
    for (int f = 0; f < familyCount; ++f) {
        const std::vector<SocketEntry>* list =
            List(protocol, families[f], end.AskedUs, nowUs, dueUs);
        if (list == nullptr)
            return DumpAnswer::Later;
        for (const SocketEntry& socket : *list) {
            if (socket.Inode == 0)
                continue;
            if (end.ListenersOnly && static_cast<SocketState>(socket.State) != SocketState::Listen)
                continue;
            const int score = MatchScore(socket, self, peer);
            if (score > best) {
                best = score;
                found = socket;
            }
        }
    }
    return best > 0 ? DumpAnswer::Found : DumpAnswer::None;
}

const std::vector<SocketEntry>* OwnerResolver::List(std::uint8_t protocol, std::uint8_t family,
                                                    std::int64_t sinceUs, std::int64_t nowUs,
                                                    std::int64_t& dueUs) {
    Dump& dump = dumps_[protocol == OwnerProtocolTcp ? 0 : 1][family == AF_INET6 ? 1 : 0];
    if (dump.Taken && dump.TakenUs >= sinceUs)
        return &dump.Sockets;
    if (dump.Taken && nowUs < dump.TakenUs + limits_.RefreshIntervalUs) {
        dueUs = std::min(dueUs, dump.TakenUs + limits_.RefreshIntervalUs);
        return nullptr;
    }
    ++counters_.Dumps;
    dump.Sockets.clear();
    // A failed list counts as taken, empty: asking again at once would fail again.
    if (!sockets_.Dump(protocol, family, ~0u, dump.Sockets)) {
        ++counters_.QueryFailures;
        dump.Sockets.clear();
    }
    dump.Taken = true;
    dump.TakenUs = nowUs;
    return &dump.Sockets;
}

OwnerRef OwnerResolver::Unseen(std::uint8_t protocol, const SocketEntry& socket) {
    // We could have read its holder. Still open: a process that hides its files (one not
    // dumpable); closed meanwhile: gone before we saw it.
    Endpoint local = socket.Local;
    Endpoint remote = socket.Remote;
    if (local.Address.Version != remote.Address.Version) {
        if (AllZero(remote.Address))
            remote.Address = Unspecified(local.Address.Version);
        else
            local.Address = Unspecified(remote.Address.Version);
    }
    ++counters_.Queries;
    const SocketLookup again = sockets_.Find(protocol, local, remote);
    if (again.Result == SocketLookup::Outcome::Failed) {
        ++counters_.QueryFailures;
        return UserOf(socket.Uid);
    }
    if (again.Result == SocketLookup::Outcome::Found && again.Entry.Inode == socket.Inode)
        return UserOf(socket.Uid);
    return GoneOwner();
}

OwnerRef OwnerResolver::UserOf(std::uint32_t uid) {
    if (const OwnerRef* known = users_.Find(uid))
        return *known;
    return users_.Put(uid, UserOwner(uid, UserName(uid)));
}

void OwnerResolver::Finish(Work& work, Results& done) {
    for (const OwnerRef* result : {&work.A.Result, &work.B.Result}) {
        if (!*result)
            continue;
        switch ((*result)->What) {
            case Owner::Kind::Process:
                ++counters_.ProcessEnds;
                break;
            case Owner::Kind::User:
                ++counters_.UserEnds;
                break;
            case Owner::Kind::Gone:
                ++counters_.GoneEnds;
                break;
        }
    }
    done.emplace_back(work.Ends, ConversationOwners{work.A.Result, work.B.Result});
}

}  // namespace quillon
