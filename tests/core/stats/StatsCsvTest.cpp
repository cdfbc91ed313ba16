// CSV cells a spreadsheet would run as formulas are written as text; numbers stay numbers.
#include "core/stats/StatsCsv.h"

#include <gtest/gtest.h>

#include "core/stats/ConversationColumns.h"

namespace quillon {
namespace {

TEST(StatsCsv, CellsThatASpreadsheetWouldRunAsFormulasAreWrittenAsText) {
    const struct {
        std::string In, Out;
    } cases[] = {
        {"=1+2+ 27197", "\"'=1+2+ 27197\""},
        {"+cmd|' /C calc'!A0", "\"'+cmd|' /C calc'!A0\""},
        {"-bash 812", "\"'-bash 812\""},
        {"@SUM(A1:A9)", "\"'@SUM(A1:A9)\""},
        {"\tx", "\"'\tx\""},
        {"\r=1", "\"'\r=1\""},
        {"=HYPERLINK(\"http://a\",\"b\")", "\"'=HYPERLINK(\"\"http://a\"\",\"\"b\"\")\""},
        {"-", "\"'-\""},
        {"-1-2", "\"'-1-2\""},
        {"-.5", "\"'-.5\""},
        {"1.", "1."},  // not a formula: it begins with a digit
        // Numbers stay numbers, negative ones too; other text is as it was.
        {"-12", "-12"},
        {"-3.25", "-3.25"},
        {"1234567", "1234567"},
        {"0.5", "0.5"},
        {"curl 812", "curl 812"},
        {"2001:db8::1", "2001:db8::1"},
        {"a=b", "a=b"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CsvField(c.In), c.Out) << c.In;
}

TEST(StatsCsv, AProgramNamedAsAFormulaIsExportedAsText) {
    ProgramTable programs;
    ProgramRow row;
    row.Program = "=1+2+ 27197";
    row.Conversations = 1;
    row.PacketsIn = 2;
    row.BytesIn = 120;
    programs.Rows.push_back(row);
    EXPECT_EQ(ProgramsCsv(programs),
              "Program,Conversations,Packets in,Bytes in,Packets out,Bytes out\r\n"
              "\"'=1+2+ 27197\",1,2,120,0,0\r\n");
}

}  // namespace
}  // namespace quillon
