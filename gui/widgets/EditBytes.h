#pragma once
// Edit texts that stand for bytes of the options file and the settings: one character per byte
// (Latin-1), so every byte comes back as it went in, and texts set by the program are never cut
// to the typing limit of the edit.

#include <QString>
#include <string>

class QLineEdit;

namespace quillon {

// One character per byte, U+0000..U+00FF.
QString EditTextOfBytes(const std::string& bytes);
// One byte per character; a character beyond U+00FF (only typing can give one) becomes "?".
std::string BytesOfEditText(const QString& text);

// Shows `text` whole even where it is longer than the edit's typing limit: the limit is lifted to
// the text's length until the text fits within it again.
void SetEditTextUncut(QLineEdit* edit, const QString& text);

}  // namespace quillon
