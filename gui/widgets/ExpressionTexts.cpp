/*
 * Holds the tooltips of the two filter expression fields and keeps the capture expression history,
 * newest first and without repeats.
 */
#include "gui/widgets/ExpressionTexts.h"

namespace quillon {

QString CaptureExpressionToolTip() {
    return QStringLiteral(
        "A filter expression as tcpdump takes it, e.g. \"udp and not port 53 and len > 200\". "
        "It sees each frame with its link-layer header: on an adapter \"len\" counts the "
        "Ethernet header too, and it runs in the kernel. A datagram is kept only when it passes "
        "both this and the settings above. Empty: no expression.");
}

QString DisplayExpressionToolTip() {
    return QStringLiteral(
        "A filter expression as tcpdump takes it, e.g. \"udp and dst port 9999\", run on each "
        "stored packet as an IP datagram without a link-layer header: \"len\" counts the IP "
        "datagram alone, \"ip6\" and \"ip\" pick a version. A packet is listed only when it "
        "passes both this and the View Options. Enter or \"Update\" applies it.");
}

QStringList WithExpressionInHistory(const QStringList& history, const QString& expression) {
    // An empty expression is never stored, so the history stays unchanged.
    if (expression.isEmpty())
        return history;
    QStringList updated{expression};
    for (const QString& earlier : history) {
        // Example: history [b, a, c] and expression a give [a, b, c]. Earlier copies of the
        // expression are skipped, and once the list holds CaptureExpressionHistoryLength entries
        // the rest are dropped.
        if (earlier != expression && updated.size() < CaptureExpressionHistoryLength)
            updated.push_back(earlier);
    }
    return updated;
}

}  // namespace quillon
