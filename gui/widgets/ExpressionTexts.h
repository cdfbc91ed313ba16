#pragma once
// The texts and limits the two filter expression fields share.

#include <QString>
#include <QStringList>

namespace quillon {

// Expressions kept in the capture expression's list (and in quillon.ini).
inline constexpr int CaptureExpressionHistoryLength = 20;

// The capture field's tooltip: what the expression sees.
QString CaptureExpressionToolTip();
// The packet list's field's tooltip.
QString DisplayExpressionToolTip();

// `history` with `expression` first, once, at most CaptureExpressionHistoryLength long; an empty
// expression leaves it as it is.
QStringList WithExpressionInHistory(const QStringList& history, const QString& expression);

}  // namespace quillon
