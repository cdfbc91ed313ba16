#include "gui/widgets/WindowFonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStringList>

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

QFont OwnFont(QFont font) {
    font.setResolveMask(QFont::AllPropertiesResolved);
    return font;
}

}  // namespace quillon
