#include "gui/statistics/StatisticsSettings.h"

#include <QFileInfo>
#include <QSettings>

#include "core/stats/TrafficStats.h"

namespace quillon {

std::size_t ConversationLimitFromText(const QString& text) {
    bool ok = false;
    const qulonglong value = text.trimmed().toULongLong(&ok);
    if (!ok || value == 0)
        return DefaultTableLimit;
    return value > MaxTableLimit ? MaxTableLimit : static_cast<std::size_t>(value);
}

void LoadStatisticsSettings(const QString& path, TrafficStats* stats) {
    if (stats == nullptr)
        return;
    QString limit;
    if (QFileInfo::exists(path)) {
        const QSettings settings(path, QSettings::IniFormat);
        limit = settings.value(MaxConversationsKey).toString();
    }
    stats->SetConversationLimit(ConversationLimitFromText(limit));
}

}  // namespace quillon
