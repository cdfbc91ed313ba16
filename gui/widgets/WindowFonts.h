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

// `font` marked as set in every property, so a widget given it keeps it whatever font its window
// gets later.
QFont OwnFont(QFont font);

}  // namespace quillon
