/*
 * Forwards the Statistics window's double-click to the form's ShowConversation and returns its
 * answer.
 */
#include "gui/statistics/ConversationToViewOptions.h"

#include "gui/mainwindow/TForm1.h"

namespace quillon {

bool PutConversationIntoViewOptions(TForm1& form, const Conversation& row) {
    return form.ShowConversation(row);
}

}  // namespace quillon
