#pragma once

namespace quillon {

class TForm1;
struct Conversation;

// The Statistics window's double-click: asks `form` to show the conversation `row` in its View
// Options panel (TForm1::ShowConversation). True when the panel was changed.
bool PutConversationIntoViewOptions(TForm1& form, const Conversation& row);

}  // namespace quillon
