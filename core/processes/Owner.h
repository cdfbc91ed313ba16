#pragma once
// Who owns one end of a conversation: a process we could see, a user whose process we may not
// see, or nobody any more (the socket was gone before it was looked at). Owners are immutable and
// shared, so results cost a pointer per end.

#include <cstdint>
#include <memory>
#include <string>

namespace quillon {

struct Owner {
    enum class Kind : std::uint8_t {
        Process,  // Pid, Name (comm), CommandLine
        User,     // Uid, Name (the user's name, empty when the system has none)
        Gone,     // the socket had closed before it was looked up
    };
    Kind What = Kind::Gone;
    std::int32_t Pid = 0;
    std::uint64_t StartTime = 0;  // with Pid, tells this process from a later one of that id
    std::uint32_t Uid = 0;
    std::string Name;
    std::string CommandLine;  // for a tooltip
    std::string Text;         // "firefox-esr 4321", "uid 0 (root)", "—"
};

using OwnerRef = std::shared_ptr<const Owner>;

// The owners of a conversation's ends, each null when that end is not this host's.
struct ConversationOwners {
    OwnerRef A;
    OwnerRef B;
};

// "NAME PID".
OwnerRef ProcessOwner(std::int32_t pid, std::uint64_t startTime, std::string name,
                      std::string commandLine);
// "uid UID (NAME)", or "uid UID" without a name.
OwnerRef UserOwner(std::uint32_t uid, std::string name);
// "—", one shared value.
const OwnerRef& GoneOwner();

// What a table shows: the owner of each local end, A first, joined by " ↔ " when both ends are
// local ("curl 812 ↔ nginx 301"); empty when neither is.
std::string OwnersText(const ConversationOwners& owners);

}  // namespace quillon
