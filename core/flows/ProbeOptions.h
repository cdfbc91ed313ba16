#pragma once
// quillon-probe's command line:
//   quillon-probe --interface IF --ipfix HOST:PORT [--tcp] [--filter EXPR] [--processes]
//                 [--idle-timeout S] [--active-timeout S] [--max-flows N]
//                 [--observation-domain N] [--ipv4-only]
//   quillon-probe --read FILE... --ipfix HOST:PORT [the same options, --processes aside]
//   quillon-probe --help

#include <string>
#include <vector>

#include "core/flows/FlowExportSettings.h"

namespace quillon {

struct ProbeOptions {
    bool Help = false;
    std::string Interface;               // live capture through the capture helper
    std::vector<std::string> ReadFiles;  // or these capture files, in order
    std::string Filter;                  // a pcap filter expression; empty: none
    bool Processes = false;              // name the program behind each flow
    bool Ipv4Only = false;
    FlowExportSettings Export;  // Enabled always true once parsed
};

// The options of `arguments` (without the program name); false with the reason in `error` for an
// unknown option, a missing or bad value, both or neither of --interface and --read, or no
// --ipfix. "--help" alone wins over everything else.
bool ParseProbeOptions(const std::vector<std::string>& arguments, ProbeOptions& options,
                       std::string& error);

// The --help text.
std::string ProbeUsage();

}  // namespace quillon
