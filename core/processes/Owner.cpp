/*
 * Builds the shared, immutable Owner values and the text a table shows for a conversation. Each
 * builder fills Text once at construction, so OwnersText only joins the ready strings.
 */
#include "core/processes/Owner.h"

namespace quillon {

OwnerRef ProcessOwner(std::int32_t pid, std::uint64_t startTime, std::string name,
                      std::string commandLine) {
    auto owner = std::make_shared<Owner>();
    owner->What = Owner::Kind::Process;
    owner->Pid = pid;
    owner->StartTime = startTime;
    // Text is built before name is moved into Name, which would leave the moved-from string
    // without a usable value.
    owner->Text = name + " " + std::to_string(pid);
    owner->Name = std::move(name);
    owner->CommandLine = std::move(commandLine);
    return owner;
}

OwnerRef UserOwner(std::uint32_t uid, std::string name) {
    auto owner = std::make_shared<Owner>();
    owner->What = Owner::Kind::User;
    owner->Uid = uid;
    owner->Text = "uid " + std::to_string(uid);
    if (!name.empty())
        owner->Text += " (" + name + ")";
    owner->Name = std::move(name);
    return owner;
}

const OwnerRef& GoneOwner() {
    // Built once on the first call; every Gone end shares this one pointer.
    static const OwnerRef gone = [] {
        auto owner = std::make_shared<Owner>();
        owner->What = Owner::Kind::Gone;
        owner->Text = "\u2014";
        return OwnerRef(std::move(owner));
    }();
    return gone;
}

std::string OwnersText(const ConversationOwners& owners) {
    if (owners.A && owners.B)
        return owners.A->Text + " \u2194 " + owners.B->Text;
    if (owners.A)
        return owners.A->Text;
    if (owners.B)
        return owners.B->Text;
    return {};
}

}  // namespace quillon
