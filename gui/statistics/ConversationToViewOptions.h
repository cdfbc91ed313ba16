#pragma once

namespace quillon {

class TForm1;
struct Conversation;

// The Statistics window's double-click: asks `form` to list only the conversation `row`
// (TForm1::ShowConversation). True when the view changed.
bool PutConversationIntoViewOptions(TForm1& form, const Conversation& row);

}  // namespace quillon
