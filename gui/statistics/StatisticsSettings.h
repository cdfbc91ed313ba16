#pragma once
// The statistics' settings, kept in quillon.ini beside the options file.

#include <QString>
#include <cstddef>

namespace quillon {

// The most conversation rows a capture keeps; beyond them one row gathers the rest.
inline const QString MaxConversationsKey = QStringLiteral("Statistics/MaxConversations");

// The limit that `text` asks for: a whole number from 1 to MaxTableLimit (a larger one gives
// MaxTableLimit); anything else gives DefaultTableLimit.
std::size_t ConversationLimitFromText(const QString& text);

}  // namespace quillon
