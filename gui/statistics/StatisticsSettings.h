#pragma once
// The statistics' settings, kept in quillon.ini beside the options file.

#include <QString>
#include <cstddef>

namespace quillon {

class TrafficStats;

// The most conversation rows a capture keeps; beyond them one row gathers the rest.
inline const QString MaxConversationsKey = QStringLiteral("Statistics/MaxConversations");

// The limit that `text` asks for: a whole number from 1 to MaxTableLimit (a larger one gives
// MaxTableLimit); anything else gives DefaultTableLimit.
std::size_t ConversationLimitFromText(const QString& text);

// Applies the settings of the quillon.ini at `path` to `stats` (the defaults when the file or a
// key is missing); nothing when `stats` is null.
void LoadStatisticsSettings(const QString& path, TrafficStats* stats);

}  // namespace quillon
