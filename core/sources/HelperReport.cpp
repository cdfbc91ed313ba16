/*
 * Turns the capture helper's steps and outcomes into single report lines, and reads such lines
 * back into HelperReport values. Every line starts with Prefix. StepNames maps each step to its
 * word in both directions, so the writers and the parser use the same spellings. The parser
 * accepts only the exact forms the writers produce.
 */
#include "core/sources/HelperReport.h"

#include <charconv>

namespace quillon {

namespace {

// Every report line begins with this; ParseHelperReport refuses any line of error output without
// it.
constexpr std::string_view Prefix = "quillon-capture: ";

constexpr std::pair<HelperStep, std::string_view> StepNames[] = {
    {HelperStep::Arguments, "arguments"},    {HelperStep::Limit, "limit"},
    {HelperStep::Create, "create"},          {HelperStep::Bind, "bind"},
    {HelperStep::ReceiveAll, "receive-all"}, {HelperStep::DropPrivileges, "drop-privileges"},
    {HelperStep::Filter, "filter"},          {HelperStep::Output, "output"},
    {HelperStep::Capture, "capture"},
};

bool TakePrefix(std::string_view& text, std::string_view prefix) {
    if (text.substr(0, prefix.size()) != prefix) {
        return false;
    }
    text.remove_prefix(prefix.size());
    return true;
}

// The decimal number at the start of `text`, which is advanced past it; digits only.
template <typename Number>
bool TakeNumber(std::string_view& text, Number& value) {
    // from_chars would take a leading '-' for a signed Number, so the first character must be a
    // digit: "errno=-5" is refused rather than read as -5.
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value too large for Number gives result_out_of_range, and the line is refused.
    if (error != std::errc()) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

}  // namespace

std::string_view HelperStepName(HelperStep step) {
    for (const auto& [known, name] : StepNames) {
        if (known == step) {
            return name;
        }
    }
    // Reached only for a value outside StepNames; the parser never accepts this word back.
    return "unknown";
}

std::string FailedReportLine(HelperStep step, int errorCode, std::string_view text) {
    std::string line(Prefix);
    line += "failed step=";
    line += HelperStepName(step);
    // Negative codes are written as 0, because the parser takes digits only and would refuse the
    // whole line.
    line += " errno=" + std::to_string(errorCode < 0 ? 0 : errorCode);
    if (!text.empty()) {
        line += ": ";
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            // Newlines, carriage returns, tabs and DEL become spaces, so the reason can never
            // split the report into a second line.
            line.push_back(byte < 0x20 || byte == 0x7f ? ' ' : c);
        }
    }
    line.push_back('\n');
    return line;
}

std::string ReadyReportLine(int linkType) {
    return std::string(Prefix) + "ready link=" + std::to_string(linkType) + "\n";
}

std::string DropsReportLine(std::uint64_t dropped) {
    return std::string(Prefix) + "drops=" + std::to_string(dropped) + "\n";
}

std::string WorkingReportLine(HelperStep step) {
    return std::string(Prefix) + "working step=" + std::string(HelperStepName(step)) + "\n";
}

std::optional<HelperReport> ParseHelperReport(std::string_view line) {
    // Both "\n" and "\r\n" endings are taken off, the newline first.
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (!TakePrefix(line, Prefix)) {
        return std::nullopt;
    }
    HelperReport report;
    if (TakePrefix(line, "ready link=")) {
        report.What = HelperReport::Kind::Ready;
        // The number must end the line: "ready link=1x" is refused.
        if (!TakeNumber(line, report.LinkType) || !line.empty()) {
            return std::nullopt;
        }
        return report;
    }
    if (TakePrefix(line, "drops=")) {
        report.What = HelperReport::Kind::Drops;
        if (!TakeNumber(line, report.Dropped) || !line.empty()) {
            return std::nullopt;
        }
        return report;
    }
    const auto takeStep = [&report](std::string_view name) {
        for (const auto& [step, stepName] : StepNames) {
            if (stepName == name) {
                report.Step = step;
                return true;
            }
        }
        return false;
    };
    if (TakePrefix(line, "working step=")) {
        report.What = HelperReport::Kind::Working;
        if (!takeStep(line)) {
            return std::nullopt;
        }
        return report;
    }
    if (!TakePrefix(line, "failed step=")) {
        return std::nullopt;
    }
    report.What = HelperReport::Kind::Failed;
    // The step name runs to the first space. In "failed step=bind errno=19: no interface is named
    // eth9" that is "bind", which leaves "errno=19: no interface is named eth9".
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    const bool known = takeStep(line.substr(0, space));
    line.remove_prefix(space + 1);
    if (!known || !TakePrefix(line, "errno=") || !TakeNumber(line, report.Errno)) {
        return std::nullopt;
    }
    if (line.empty()) {
        return report;
    }
    // Anything after the code must follow ": "; the rest, whatever it holds, becomes the reason.
    if (!TakePrefix(line, ": ")) {
        return std::nullopt;
    }
    report.Text = std::string(line);
    return report;
}

}  // namespace quillon
