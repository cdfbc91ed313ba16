/*
 * Parses the trimmed text as unsigned: " 300 " gives 300; 0 or unreadable text gives
 * DefaultTableLimit; anything above MaxTableLimit is capped.
 */
#include "gui/statistics/StatisticsSettings.h"

#include "core/stats/TrafficStats.h"

namespace quillon {

std::size_t ConversationLimitFromText(const QString& text) {
    bool ok = false;
    const qulonglong value = text.trimmed().toULongLong(&ok);
    if (!ok || value == 0)
        return DefaultTableLimit;
    return value > MaxTableLimit ? MaxTableLimit : static_cast<std::size_t>(value);
}

}  // namespace quillon
