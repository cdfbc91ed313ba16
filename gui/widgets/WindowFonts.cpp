#include "gui/widgets/WindowFonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QStringList>
#include <cmath>

namespace quillon {

void RegisterFontSubstitutes() {
    // IPA Gothic is monospaced like the Japanese "Terminal": Latin letters and half-width katakana
    // take half the width of a full-width character, so the hex dump's columns line up.
    QFont::insertSubstitutions(QStringLiteral("Terminal"),
                               {QStringLiteral("IPAGothic"), QStringLiteral("DejaVu Sans Mono"),
                                QStringLiteral("monospace")});
    QFont::insertSubstitutions(QStringLiteral("ＭＳ Ｐゴシック"),
                               {QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
}

QFont TerminalFont(int pixelHeight) {
    QFont font(QStringLiteral("Terminal"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(pixelHeight);
    return font;
}

QFont GothicFont(int pixelHeight) {
    QFont font(QStringLiteral("ＭＳ Ｐゴシック"));
    font.setPixelSize(pixelHeight);
    return font;
}

QFont StatusBarFont() {
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
}

double AverageCharWidth(const QFont& font) {
    // The font's own average (OS/2 xAvgCharWidth) counts its full-width glyphs in a Japanese
    // font; the letters and digits are what the windows show.
    static const QString sample =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    return QFontMetricsF(font).horizontalAdvance(sample) / sample.size();
}

int ScaledWidth(int width, const QFont& font) {
    return static_cast<int>(std::lround(width * AverageCharWidth(font) / ReferenceCharWidth));
}

QString WidestDigits(const QString& text, const QFont& font) {
    const QFontMetricsF metrics(font);
    QChar widest = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(digit);
    }
    QString result = text;
    for (QChar& c : result) {
        if (c.isDigit())
            c = widest;
    }
    return result;
}

QFont OwnFont(QFont font) {
    font.setResolveMask(QFont::AllPropertiesResolved);
    return font;
}

}  // namespace quillon
