/*
 * Tests the one-line reports the capture helper writes and the window parses. FailedReportLine,
 * ReadyReportLine, DropsReportLine and WorkingReportLine each build a "quillon-capture: " line
 * that ends in a newline. ParseHelperReport turns such a line back into a HelperReport whose Kind
 * selects which fields (Step, Errno, Text, LinkType, Dropped) carry data. The parser refuses any
 * line that strays from these forms.
 */
#include "core/sources/HelperReport.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillon {
namespace {

using Kind = HelperReport::Kind;

// Each of the nine steps goes through a failure line and back, keeping its step, errno 19 and
// text.
TEST(HelperReport, EveryStepFailureReadsBackAsItsOwnStepCodeAndText) {
    const HelperStep steps[] = {
        HelperStep::Arguments, HelperStep::Limit,      HelperStep::Create,
        HelperStep::Bind,      HelperStep::ReceiveAll, HelperStep::DropPrivileges,
        HelperStep::Filter,    HelperStep::Output,     HelperStep::Capture};
    for (const HelperStep step : steps) {
        SCOPED_TRACE(std::string(HelperStepName(step)));
        const std::string line = FailedReportLine(step, 19, "no interface is named eth9");
        // The writer ends every line with a newline, so the reader can split the stream into
        // reports.
        ASSERT_EQ(line.back(), '\n');
        const std::optional<HelperReport> report = ParseHelperReport(line);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->What, Kind::Failed);
        EXPECT_EQ(report->Step, step);
        EXPECT_EQ(report->Errno, 19);
        EXPECT_EQ(report->Text, "no interface is named eth9");
    }
}

// Exact strings pin the wire format: step names are lower-case with hyphens, such as receive-all.
TEST(HelperReport, TheLineFormIsFixed) {
    EXPECT_EQ(FailedReportLine(HelperStep::Create, 1, "socket(AF_PACKET): Operation not permitted"),
              "quillon-capture: failed step=create errno=1: socket(AF_PACKET): Operation not "
              "permitted\n");
    // With empty text the ": text" tail is left out entirely; this is why "errno=1:" with nothing
    // after it is refused below.
    EXPECT_EQ(FailedReportLine(HelperStep::ReceiveAll, 0, ""),
              "quillon-capture: failed step=receive-all errno=0\n");
    EXPECT_EQ(ReadyReportLine(1), "quillon-capture: ready link=1\n");
    EXPECT_EQ(DropsReportLine(1234), "quillon-capture: drops=1234\n");
}

// A newline in the text could otherwise start a second line that reads as a drops report.
TEST(HelperReport, AFailureTextWithLineBreaksStaysOneLine) {
    const std::string line =
        FailedReportLine(HelperStep::Bind, 19, "first\nquillon-capture: drops=5\r\x7f");
    // The only newline is the final one.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const std::optional<HelperReport> report = ParseHelperReport(line);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->What, Kind::Failed);
    // The expected text shows that '\n', '\r' and '\x7f' each become one space:
    // "first\n…drops=5\r\x7f" turns into "first …drops=5" followed by two spaces.
    EXPECT_EQ(report->Text, "first quillon-capture: drops=5  ");
}

TEST(HelperReport, ReadyAndDropsReadBackWithTheirNumbers) {
    // The largest 64-bit count reads back; one more, 18446744073709551616, is refused below.
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    std::optional<HelperReport> report = ParseHelperReport(DropsReportLine(most));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->What, Kind::Drops);
    EXPECT_EQ(report->Dropped, most);

    // A trailing "\r\n" is accepted, and link type 276 reads back.
    report = ParseHelperReport("quillon-capture: ready link=276\r\n");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->What, Kind::Ready);
    EXPECT_EQ(report->LinkType, 276);

    // A working report carries a step but no errno and no text.
    EXPECT_EQ(WorkingReportLine(HelperStep::Filter), "quillon-capture: working step=filter\n");
    report = ParseHelperReport(WorkingReportLine(HelperStep::Filter));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->What, Kind::Working);
    EXPECT_EQ(report->Step, HelperStep::Filter);
}

// Refused lines include a wrong-case or space-prefixed tag, numbers that are empty, signed,
// suffixed or out of range (link=2147483648 is one past the int32 maximum), a failure with no
// errno, a bad ": text" tail, an unknown or empty step, words after the step, and an unknown kind.
TEST(HelperReport, AnythingElseIsNoReport) {
    const char* lines[] = {
        "",
        "quillon-capture:",
        "quillon-capture: ",
        "Quillon-capture: drops=1",
        "other: drops=1",
        " quillon-capture: drops=1",
        "quillon-capture: drops=",
        "quillon-capture: drops=-1",
        "quillon-capture: drops=+1",
        "quillon-capture: drops=1x",
        "quillon-capture: drops=18446744073709551616",  // one beyond 64 bits
        "quillon-capture: ready link=",
        "quillon-capture: ready link=2147483648",
        "quillon-capture: failed step=create",
        "quillon-capture: working step=",
        "quillon-capture: working step=filter now",
        "quillon-capture: failed step=create errno=",
        "quillon-capture: failed step=create errno=-1",
        "quillon-capture: failed step=create errno=1 text",
        "quillon-capture: failed step=create errno=1:",
        "quillon-capture: failed step=listen errno=1: unknown step",
        "quillon-capture: failed step= errno=1",
        "quillon-capture: succeeded step=create errno=0",
    };
    for (const char* line : lines) {
        // The quotes make leading and trailing spaces visible in a failure message.
        EXPECT_FALSE(ParseHelperReport(line)) << '"' << line << '"';
    }
}

}  // namespace
}  // namespace quillon
