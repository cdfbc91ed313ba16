#pragma once

namespace quillon {

class TForm1;
struct Conversation;

// Puts `row` into the View Options panel of `form` and presses "Update": "Direct IP" with the end
// that is not the host's address, "Input / Output", the two ports under "Select Ports" ("All Ports"
// for ICMP or a row without ports), only the row's protocol ticked. Nothing while the panel is
// disabled or when the last capture went to a file. True when the panel was changed.
bool PutConversationIntoViewOptions(TForm1& form, const Conversation& row);

}  // namespace quillon
