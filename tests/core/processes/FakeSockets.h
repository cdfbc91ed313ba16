/*
 * Ip reads text as IPv4 and otherwise as IPv6. At and Sock build endpoints and SocketEntry values,
 * and Sock takes the family from the local address. FakeSockets answers Find from a map keyed by
 * protocol and both endpoints, and Dump from a list. It counts calls to each, so tests can check
 * how often the code under test asked.
 */
#pragma once
// A socket source of the test's own: the answer to each single lookup is set by the test (by
// protocol and the two ends), and a dump gives the test's list.

#include <map>
#include <tuple>
#include <vector>

#include <arpa/inet.h>

#include "core/processes/SocketSource.h"

namespace quillon::test {

inline IpAddress Ip(const char* text) {
    std::uint8_t bytes[16] = {};
    if (inet_pton(AF_INET, text, bytes) == 1)
        return IpAddress::V4({bytes[0], bytes[1], bytes[2], bytes[3]});
    inet_pton(AF_INET6, text, bytes);
    return IpAddress::V6(bytes);
}

inline Endpoint At(const char* address, std::uint16_t port) {
    return Endpoint{Ip(address), port};
}

inline SocketEntry Sock(const Endpoint& local, const Endpoint& remote, SocketState state,
                        std::uint32_t uid, std::uint32_t inode) {
    SocketEntry entry;
    entry.Family = local.Address.IsV6() ? AF_INET6 : AF_INET;
    entry.State = static_cast<std::uint8_t>(state);
    entry.Local = local;
    entry.Remote = remote;
    entry.Uid = uid;
    entry.Inode = inode;
    return entry;
}

class FakeSockets : public SocketSource {
  public:
    using Key = std::tuple<std::uint8_t, IpAddress, std::uint16_t, IpAddress, std::uint16_t>;

    // Replaces any earlier answer for the same protocol and endpoints.
    void Answer(std::uint8_t protocol, const Endpoint& local, const Endpoint& remote,
                const SocketEntry& entry) {
        SocketLookup lookup;
        lookup.Result = SocketLookup::Outcome::Found;
        lookup.Entry = entry;
        answers[KeyOf(protocol, local, remote)] = lookup;
    }
    // A failed lookup carrying the given error number.
    void Refuse(std::uint8_t protocol, const Endpoint& local, const Endpoint& remote, int error) {
        SocketLookup lookup;
        lookup.Result = SocketLookup::Outcome::Failed;
        lookup.Error = error;
        answers[KeyOf(protocol, local, remote)] = lookup;
    }
    void Forget(std::uint8_t protocol, const Endpoint& local, const Endpoint& remote) {
        answers.erase(KeyOf(protocol, local, remote));
    }

    // Every call is counted; a key with no answer gives a default SocketLookup.
    SocketLookup Find(std::uint8_t protocol, const Endpoint& local,
                      const Endpoint& remote) override {
        ++finds;
        const auto it = answers.find(KeyOf(protocol, local, remote));
        return it == answers.end() ? SocketLookup{} : it->second;
    }
    // Appends to out without clearing it, picking entries by protocol and the entry's own Family.
    // The third argument is ignored, and the dump always reports success.
    bool Dump(std::uint8_t protocol, std::uint8_t family, std::uint32_t,
              std::vector<SocketEntry>& out) override {
        ++dumps;
        for (const auto& [p, entry] : listed) {
            if (p == protocol && entry.Family == family)
                out.push_back(entry);
        }
        return true;
    }

    std::map<Key, SocketLookup> answers;
    std::vector<std::pair<std::uint8_t, SocketEntry>> listed;
    int finds = 0;
    int dumps = 0;

  private:
    // The protocol is part of the key, so the same two ends over TCP and UDP get separate answers.
    static Key KeyOf(std::uint8_t protocol, const Endpoint& local, const Endpoint& remote) {
        return {protocol, local.Address, local.Port, remote.Address, remote.Port};
    }
};

}  // namespace quillon::test
