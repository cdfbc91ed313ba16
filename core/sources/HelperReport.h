#pragma once
// The capture helper's reports, one line each on its error output: which step of opening the
// capture failed and with which system error code, that the capture is open, and how many frames
// the kernel dropped so far, and that a step that may take long (compiling a long filter
// expression) is under way. The window reads them to show each step's own message.
//
//   quillon-capture: failed step=bind errno=19: no interface is named eth9
//   quillon-capture: ready link=1
//   quillon-capture: drops=1234
//   quillon-capture: working step=filter

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

// The helper's steps, in the order it takes them.
enum class HelperStep {
    Arguments,       // the command line
    Limit,           // the user's running helpers within the limit (HelperLimit.h)
    Create,          // the right to capture
    Bind,            // the interface
    ReceiveAll,      // promiscuous, IPv4 filter, activation
    DropPrivileges,  // giving up every capability once the handle is open
    Filter,          // the filter expression compiled, attached and locked
    Output,          // writing the stream
    Capture,         // receiving from the open handle
};

struct HelperReport {
    enum class Kind { Failed, Ready, Drops, Working };
    Kind What = Kind::Failed;
    HelperStep Step = HelperStep::Arguments;  // Failed and Working only
    int Errno = 0;                            // Failed only; 0 when the system gave no code
    std::string Text;                         // Failed only; the reason in words, may be empty
    int LinkType = -1;                        // Ready only: the stream's link type (DLT_*)
    std::uint64_t Dropped = 0;                // Drops only: the kernel's count since the start
};

// The name of `step` in a report ("create", "bind", "receive-all" ...).
std::string_view HelperStepName(HelperStep step);

// A report line, with its "\n". Line breaks and other control characters in `text` become
// spaces, so a report is always exactly one line.
std::string FailedReportLine(HelperStep step, int errorCode, std::string_view text);
std::string ReadyReportLine(int linkType);
std::string DropsReportLine(std::uint64_t dropped);
std::string WorkingReportLine(HelperStep step);

// The report in `line` (with or without its line end); none for any line that is not exactly
// one of the forms above, with an unknown step, a negative code or a number out of range.
std::optional<HelperReport> ParseHelperReport(std::string_view line);

}  // namespace quillon
