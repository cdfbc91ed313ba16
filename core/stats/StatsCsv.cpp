/*
 * Turns the statistics' tables into CSV text. Each table goes through AppendLine once for its
 * captions and once per row, with cell text taken from the same functions the window uses but in
 * CountStyle::Plain. TableCsv serves the program and host tables, which share a Rows/Other shape.
 * Conversations go through SnapshotCellText by row index.
 */
#include "core/stats/StatsCsv.h"

#include "core/stats/ConversationLabels.h"

namespace quillon {

namespace {

// cell(column) gives each field's text, and CsvField is applied to every field, captions included.
// A line of zero columns still ends in CR LF.
template <typename Cell>
void AppendLine(std::string& text, int columns, Cell cell) {
    for (int column = 0; column < columns; ++column) {
        text += column == 0 ? "" : ",";
        text += CsvField(cell(column));
    }
    text += "\r\n";
}

template <typename Row, typename Column, typename CellText, typename Caption>
std::string TableCsv(const std::vector<Row>& rows, const std::optional<Row>& other, int columns,
                     CellText cellText, Caption caption) {
    std::string text;
    AppendLine(text, columns, [&](int c) { return std::string(caption(static_cast<Column>(c))); });
    for (const Row& row : rows)
        AppendLine(text, columns,
                   [&](int c) { return cellText(static_cast<Column>(c), row, CountStyle::Plain); });
    if (other)
        AppendLine(text, columns, [&](int c) {
            return cellText(static_cast<Column>(c), *other, CountStyle::Plain);
        });
    return text;
}

}  // namespace

std::string ConversationsCsv(const ConversationSnapshot& snapshot, int columns) {
    std::string text;
    AppendLine(text, columns, [](int c) {
        return std::string(ConversationColumnCaption(static_cast<ConversationColumn>(c)));
    });
    // The row index runs one past Rows when Other is set, so the last line asks SnapshotCellText
    // for index Rows.size().
    const std::size_t rows = snapshot.Rows.size() + (snapshot.Other ? 1 : 0);
    for (std::size_t row = 0; row < rows; ++row)
        AppendLine(text, columns, [&](int c) {
            return SnapshotCellText(snapshot, row, static_cast<ConversationColumn>(c),
                                    CountStyle::Plain);
        });
    return text;
}

std::string ProgramsCsv(const ProgramTable& programs) {
    return TableCsv<ProgramRow, ProgramColumn>(programs.Rows, programs.Other, ProgramColumnCount,
                                               ProgramCellText, ProgramColumnCaption);
}

std::string HostsCsv(const HostTable& hosts) {
    return TableCsv<HostRow, HostColumn>(hosts.Rows, hosts.Other, HostColumnCount, HostCellText,
                                         HostColumnCaption);
}

}  // namespace quillon
