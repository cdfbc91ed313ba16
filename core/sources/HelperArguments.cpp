/*
 * Builds the capture helper's argument list and parses it back. HelperArgumentsFor emits the parts
 * in the one order the parser accepts: --ring, --ip-versions only for IPv4 and IPv6, the interface
 * or address pair, then --filter. The parser peels the optional parts off the front and the filter
 * off the back until exactly one option pair remains.
 */
#include "core/sources/HelperArguments.h"

#include <charconv>
#include <string_view>

#include "core/datagram/IpHeader.h"
#include "core/filters/FilterExpression.h"

namespace quillon {

namespace {

// Four decimal octets joined by "."; each 1 to 3 digits, at most 255.
std::optional<Ipv4Octets> ParseAddress(std::string_view text) {
    Ipv4Octets octets{};
    for (std::size_t i = 0; i < octets.size(); ++i) {
        if (i > 0) {
            if (text.empty() || text.front() != '.') {
                return std::nullopt;
            }
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        // Leading zeros pass: "007" reads as 7, while "1234" fails on its length and "256" on its
        // value.
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
            ++digits;
        }
        unsigned value = 0;
        if (digits == 0 || digits > 3 ||
            std::from_chars(text.data(), text.data() + digits, value).ec != std::errc() ||
            value > 255) {
            return std::nullopt;
        }
        octets[i] = static_cast<std::uint8_t>(value);
        text.remove_prefix(digits);
    }
    // Text after the fourth octet, as in "1.2.3.4.5", fails the whole address.
    if (!text.empty()) {
        return std::nullopt;
    }
    return octets;
}

}  // namespace

std::vector<std::string> HelperArgumentsFor(const HelperTarget& target) {
    std::vector<std::string> arguments;
    if (target.Ring) {
        arguments.push_back("--ring");
    }
    if (target.Versions == IpVersions::V4AndV6) {
        arguments.insert(arguments.end(), {"--ip-versions", "46"});
    }
    if (!target.Interface.empty()) {
        arguments.insert(arguments.end(), {"--interface", target.Interface});
    } else {
        arguments.insert(arguments.end(), {"--address", AddressText(target.Address).str()});
    }
    if (!target.Filter.empty()) {
        arguments.insert(arguments.end(), {"--filter", target.Filter});
    }
    return arguments;
}

std::optional<HelperTarget> ParseHelperArguments(std::vector<std::string> arguments,
                                                 std::string& error) {
    HelperTarget target;
    // Taken only in first place, where HelperArgumentsFor puts it.
    if (!arguments.empty() && arguments.front() == "--ring") {
        target.Ring = true;
        arguments.erase(arguments.begin());
    }
    // At least four arguments: the value plus an option pair; a lone "--ip-versions 46" skips this
    // and ends as an unknown option.
    if (arguments.size() >= 4 && arguments[0] == "--ip-versions") {
        if (arguments[1] == "46") {
            target.Versions = IpVersions::V4AndV6;
        } else if (arguments[1] != "4") {
            error = "not 4 or 46: --ip-versions " + arguments[1];
            return std::nullopt;
        }
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    // The filter is recognised only as the last pair after exactly one option pair; resize drops
    // it so the checks below see two.
    if (arguments.size() == 4 && arguments[2] == "--filter") {
        target.Filter = arguments[3];
        if (target.Filter.empty()) {
            error = "the filter expression is empty";
            return std::nullopt;
        }
        if (const std::string fault = ExpressionArgumentFault(target.Filter); !fault.empty()) {
            error = fault;
            return std::nullopt;
        }
        arguments.resize(2);
    }
    // Options out of order or repeated end here, as in "--filter X --interface eth0".
    if (arguments.size() != 2) {
        error =
            "usage: quillon-capture [--ring] [--ip-versions 4|46] --interface NAME | "
            "--address A.B.C.D [--filter EXPRESSION]";
        return std::nullopt;
    }
    if (arguments[0] == "--interface") {
        if (arguments[1].empty()) {
            error = "the interface name is empty";
            return std::nullopt;
        }
        target.Interface = arguments[1];
        return target;
    }
    if (arguments[0] == "--address") {
        const std::optional<Ipv4Octets> address = ParseAddress(arguments[1]);
        if (!address) {
            error = "not an IPv4 address: " + arguments[1];
            return std::nullopt;
        }
        target.Address = *address;
        return target;
    }
    error = "unknown option: " + arguments[0];
    return std::nullopt;
}

}  // namespace quillon
