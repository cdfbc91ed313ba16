#pragma once
// The statistics' tables as CSV, the way the Statistics window exports them: a line of captions,
// then each row as the table shows it, in its order, with plain numbers a spreadsheet reads, lines
// ending in CR LF.

#include <string>

#include "core/stats/ConversationSnapshot.h"

namespace quillon {

// The conversations of `snapshot` in their first `columns` columns (ConversationColumn order), the
// row of other conversations last.
std::string ConversationsCsv(const ConversationSnapshot& snapshot, int columns);
std::string ProgramsCsv(const ProgramTable& programs);
std::string HostsCsv(const HostTable& hosts);

}  // namespace quillon
