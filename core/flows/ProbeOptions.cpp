/*
 * Turns quillon-probe's arguments into ProbeOptions and gives the --help text. Parsing fills a
 * fresh ProbeOptions and copies it into the caller's only when every option and the final
 * cross-checks pass. A failure therefore leaves `options` as it was and puts one message in
 * `error`. Numeric options go through ParseNumber, which bounds each value before it is stored in
 * a narrower field.
 */
#include "core/flows/ProbeOptions.h"

#include <cerrno>
#include <cstdlib>

namespace quillon {

namespace {

// A whole decimal number from `low` to `high`, no sign, no spaces.
bool ParseNumber(const std::string& text, unsigned long long low, unsigned long long high,
                 unsigned long long& value) {
    // The length limit is only a quick cut; overflow against `high` is checked digit by digit
    // below.
    if (text.empty() || text.size() > 20)
        return false;
    unsigned long long result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        // result * 10 + digit stays within `high` exactly when result is at most (high - digit) /
        // 10, and checking before multiplying keeps the sum from wrapping. With high 86400,
        // "86401" fails at its last digit, as 8640 > (86400 - 1) / 10 = 8639, while "86400"
        // passes.
        if (result > (high - static_cast<unsigned long long>(c - '0')) / 10)
            return false;
        result = result * 10 + static_cast<unsigned long long>(c - '0');
    }
    if (result < low)
        return false;
    value = result;
    return true;
}

}  // namespace

std::string ProbeUsage() {
    return "Usage: quillon-probe --interface IF --ipfix HOST:PORT [options]\n"
           "       quillon-probe --read FILE... --ipfix HOST:PORT [options]\n"
           "Captures the IP traffic of an interface (through quillon-capture, which holds the\n"
           "right to capture) or reads capture files, and exports its flows as IPFIX.\n"
           "\n"
           "  --interface IF            capture on the interface IF\n"
           "  --read FILE...            read these pcap or pcapng files, in order, then end\n"
           "  --ipfix HOST:PORT         the collector ([ADDRESS]:PORT for an IPv6 address)\n"
           "  --tcp                     send over TCP (default: UDP)\n"
           "  --filter EXPR             only frames that pass this pcap filter expression\n"
           "                            (an empty one: every frame)\n"
           "  --processes               name the local program behind each flow\n"
           "                            (applicationName); live capture only\n"
           "  --idle-timeout S          a flow without packets for S seconds ends (15)\n"
           "  --active-timeout S        a flow is reported every S seconds (60)\n"
           "  --max-flows N             flows held at once; when full, the flow idle longest\n"
           "                            is ended early and counted (1000000)\n"
           "  --observation-domain N    the observation domain id of the records (0)\n"
           "  --ipv4-only               leave IPv6 out\n"
           "  --help                    show this text\n"
           "\n"
           "Logs go to standard error. SIGTERM or SIGINT ends the probe: every flow still held\n"
           "is exported first.\n";
}

bool ParseProbeOptions(const std::vector<std::string>& arguments, ProbeOptions& options,
                       std::string& error) {
    ProbeOptions parsed;
    parsed.Export.Enabled = true;
    bool haveCollector = false;
    // --help is looked for before anything is parsed, so "--max-flows x --help" still gives the
    // help rather than an error, and every other field stays at its default.
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            options = ProbeOptions();
            options.Help = true;
            return true;
        }
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        // hasValue is taken before value() moves i on. value() steps i onto the value it returns,
        // so the loop's ++i then lands on the next option.
        const bool hasValue = i + 1 < arguments.size();
        auto value = [&]() -> const std::string& { return arguments[++i]; };
        auto number = [&](unsigned long long low, unsigned long long high,
                          unsigned long long& out) {
            if (!hasValue) {
                error = option + " needs a value";
                return false;
            }
            const std::string& text = value();
            if (!ParseNumber(text, low, high, out)) {
                error = option + " takes a whole number from " + std::to_string(low) + " to " +
                        std::to_string(high) + ", not \"" + text + "\"";
                return false;
            }
            return true;
        };
        unsigned long long n = 0;
        if (option == "--interface") {
            // An empty name after --interface is refused, while a later --interface simply
            // replaces an earlier one.
            if (!hasValue || arguments[i + 1].empty()) {
                error = "--interface needs an interface name";
                return false;
            }
            parsed.Interface = value();
        } else if (option == "--read") {
            // Every following argument that does not start with "--" is a file, so "--read a.pcap
            // b.pcapng --tcp" reads two files; a repeated --read adds to the list.
            while (i + 1 < arguments.size() && arguments[i + 1].rfind("--", 0) != 0)
                parsed.ReadFiles.push_back(value());
            if (parsed.ReadFiles.empty()) {
                error = "--read needs at least one file";
                return false;
            }
        } else if (option == "--ipfix") {
            // The address is parsed straight into parsed.Export, which ParseCollectorAddress
            // leaves unchanged on failure; i moves past the address only on success.
            if (!hasValue ||
                !ParseCollectorAddress(arguments[i + 1], parsed.Export.Host, parsed.Export.Port)) {
                error = "--ipfix takes HOST:PORT (or [IPV6ADDRESS]:PORT), port 1 to 65535";
                return false;
            }
            ++i;
            haveCollector = true;
        } else if (option == "--tcp") {
            parsed.Export.Transport = FlowTransport::Tcp;
        } else if (option == "--filter") {
            // An empty expression is none, so a service can always pass its variable.
            if (!hasValue) {
                error = "--filter needs an expression";
                return false;
            }
            parsed.Filter = value();
        } else if (option == "--processes") {
            parsed.Processes = true;
        } else if (option == "--ipv4-only") {
            parsed.Ipv4Only = true;
        } else if (option == "--idle-timeout") {
            // number() fills `error` itself, as in "--idle-timeout takes a whole number from 1 to
            // 86400, not "0"", so the caller only returns.
            if (!number(1, MaxFlowTimeoutSeconds, n))
                return false;
            parsed.Export.IdleSeconds = static_cast<int>(n);
        } else if (option == "--active-timeout") {
            if (!number(1, MaxFlowTimeoutSeconds, n))
                return false;
            parsed.Export.ActiveSeconds = static_cast<int>(n);
        } else if (option == "--max-flows") {
            if (!number(1, MaxFlowCacheFlows, n))
                return false;
            parsed.Export.MaxFlows = static_cast<std::size_t>(n);
        } else if (option == "--observation-domain") {
            // Unlike the timeouts and the cache size, 0 is allowed here. The upper bound is the
            // largest value the 32-bit field holds, so the cast loses no bits.
            if (!number(0, 0xffffffffull, n))
                return false;
            parsed.Export.ObservationDomain = static_cast<std::uint32_t>(n);
        } else {
            error = "unknown option \"" + option + "\"";
            return false;
        }
    }
    // Equal emptiness means both or neither of --interface and --read were given; exactly one
    // source is required.
    if (parsed.Interface.empty() == parsed.ReadFiles.empty()) {
        error = "give either --interface IF or --read FILE...";
        return false;
    }
    if (!haveCollector) {
        error = "--ipfix HOST:PORT is needed";
        return false;
    }
    if (parsed.Processes && !parsed.ReadFiles.empty()) {
        error = "--processes names programs of this machine's live traffic, not of files";
        return false;
    }
    // Only now does the caller's `options` change, with Export.Enabled set true since the start of
    // parsing.
    options = parsed;
    return true;
}

}  // namespace quillon
