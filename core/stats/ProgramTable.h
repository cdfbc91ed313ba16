#pragma once
// The programs of a capture: packets and bytes in and out of each local process (or user, or
// socket gone before it was seen) that owns an end of a conversation, gathered from the
// conversations and the owners found for them. In: what the program received; out: what it sent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/stats/Conversation.h"
#include "core/stats/ConversationColumns.h"

namespace quillon {

struct ConversationOwners;

struct ProgramRow {
    std::string Program;      // the owner as shown: "curl 812", "uid 0 (root)", "—"
    std::string CommandLine;  // of a process, for a tooltip
    std::uint64_t Conversations = 0;
    std::uint64_t PacketsIn = 0;
    std::uint64_t BytesIn = 0;
    std::uint64_t PacketsOut = 0;
    std::uint64_t BytesOut = 0;
};

enum class ProgramColumn { Program = 0, Conversations, PacketsIn, BytesIn, PacketsOut, BytesOut };
inline constexpr int ProgramColumnCount = 6;

const char* ProgramColumnCaption(ProgramColumn column);
// Caption of the row that gathers the programs beyond the table's limit.
inline constexpr const char* OtherProgramsText = "Other programs";

// Text of one cell: the program as shown, counts in `style`.
std::string ProgramCellText(ProgramColumn column, const ProgramRow& row,
                            CountStyle style = CountStyle::Grouped);

// Whether `a` sorts before `b` by `column`; ties fall back to the program's text.
bool ProgramLess(ProgramColumn column, const ProgramRow& a, const ProgramRow& b);

struct ProgramTable {
    std::vector<ProgramRow> Rows;
    std::optional<ProgramRow> Other;  // the programs beyond the limit
};

// The programs of `rows` (per port pair) whose owners are `owners` (one per row, both ends null
// where none is known), at most `limit` of them; each owner counts once per conversation it holds
// an end of, and both ends when it holds both.
ProgramTable GatherPrograms(const std::vector<Conversation>& rows,
                            const std::vector<ConversationOwners>& owners, std::size_t limit);

// Sorts `table`'s rows by `column`.
void SortPrograms(ProgramTable& table, ProgramColumn column, bool descending);

}  // namespace quillon
