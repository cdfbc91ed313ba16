#pragma once
// The fonts the windows ask for by name. "Terminal" and "ＭＳ Ｐゴシック" do not exist here; they
// are kept as the requested names and mapped to a monospace font and IPA Gothic.

#include <QFont>

namespace quillon {

// Maps the requested names to fonts of this system; once per application is enough, more is
// harmless.
void RegisterFontSubstitutes();

// "Terminal" at `pixelHeight` pixels.
QFont TerminalFont(int pixelHeight);
// "ＭＳ Ｐゴシック" at `pixelHeight` pixels.
QFont GothicFont(int pixelHeight);
// The system's status-bar font.
QFont StatusBarFont();

// The pixel widths of the windows were laid out for the original's 12-pixel system font, whose
// half-width (Latin) characters are 6 pixels wide on average: half the font's height.
constexpr double ReferenceCharWidth = 6.0;

// Average width of `font`'s half-width characters (letters and digits), in pixels.
double AverageCharWidth(const QFont& font);
// `width`, laid out for the reference font, scaled to `font`: times AverageCharWidth(font) /
// ReferenceCharWidth, rounded.
int ScaledWidth(int width, const QFont& font);
// `text` with every digit replaced by the widest digit of `font`, so that one sample such as
// "655352" stands for every number of as many digits.
QString WidestDigits(const QString& text, const QFont& font);

// `font` marked as set in every property, so a widget given it keeps it whatever font its window
// gets later.
QFont OwnFont(QFont font);

}  // namespace quillon
