#pragma once
// The cases the capture filter and the view filter share: their direction and address stages pass
// the same datagrams, one judged as it arrives, the other from its stored record.

#include <string>
#include <utility>

#include "core/settings/FilterSettings.h"

namespace quillon::test {

// The host's address and another, as the address stage cases use them.
inline constexpr const char* Me = "192.168.0.1";
inline constexpr const char* Peer = "10.0.0.5";

// Settings that pass by the address `ipText` under `direction`, any port and protocol.
inline FilterSettings DirectIp(FilterDirection direction, std::string ipText = Me) {
    FilterSettings s;
    s.AddressMode = AddressFilterMode::DirectIp;
    s.Direction = direction;
    s.IpText = std::move(ipText);
    return s;
}

// Under Local, what each direction choice passes of the three direction classes.
struct DirectionStageCase {
    FilterDirection choice;
    bool in, out, through;
};
inline constexpr DirectionStageCase DirectionStageCases[] = {
    {FilterDirection::All, true, true, true},
    {FilterDirection::Input, true, false, false},
    {FilterDirection::Output, false, true, false},
    {FilterDirection::Through, false, false, true},
    {FilterDirection::InputOutput, true, true, false},
};

// Under DirectIp (and DirectMac), with Me as the address, what each direction choice passes of
// datagrams from Peer to Me, from Me to Peer, from Peer to a third address, and from Me to Me.
struct AddressStageCase {
    FilterDirection choice;
    bool toMe, fromMe, elsewhere, meToMe;
};
inline constexpr AddressStageCase AddressStageCases[] = {
    {FilterDirection::All, true, true, true, true},
    {FilterDirection::Input, true, false, false, true},
    {FilterDirection::Output, false, true, false, true},
    {FilterDirection::Through, false, false, true, false},
    {FilterDirection::InputOutput, true, true, false, true},
};

}  // namespace quillon::test
