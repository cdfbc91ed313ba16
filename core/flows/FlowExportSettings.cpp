/*
 * Checks flow export settings before use and splits a collector's address text into host and port.
 * FlowExportSettingsProblem reports only the first problem it meets, in the order host, port,
 * timeouts, cache size. ParseCollectorAddress writes its outputs only once every check has passed.
 */
#include "core/flows/FlowExportSettings.h"

#include <cctype>

namespace quillon {

std::string FlowExportSettingsProblem(const FlowExportSettings& settings) {
    if (settings.Host.empty())
        return "The collector's address is empty.";
    for (const char c : settings.Host) {
        if (std::isspace(static_cast<unsigned char>(c)) ||
            std::iscntrl(static_cast<unsigned char>(c)))
            return "The collector's address holds a space or a control character.";
    }
    if (settings.Port == 0)
        return "The collector's port must be 1 to 65535.";
    if (settings.IdleSeconds < 1 || settings.IdleSeconds > MaxFlowTimeoutSeconds)
        return "The idle timeout must be 1 to 86400 seconds.";
    if (settings.ActiveSeconds < 1 || settings.ActiveSeconds > MaxFlowTimeoutSeconds)
        return "The active timeout must be 1 to 86400 seconds.";
    if (settings.MaxFlows < 1 || settings.MaxFlows > MaxFlowCacheFlows)
        return "The flow cache must hold 1 to 100000000 flows.";
    return {};
}

bool ParseCollectorAddress(const std::string& text, std::string& host, std::uint16_t& port) {
    std::string hostPart;
    std::string portPart;
    // With a bracketed host, a colon must follow the closing bracket right away: "[::1]:4739"
    // gives "::1" and "4739", while "[::1]" or "[::1]4739" is refused.
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        hostPart = text.substr(1, close - 1);
        portPart = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        // Exactly one colon is allowed: "host:80" splits into "host" and "80", and "a:b:80" is
        // refused.
        if (colon == std::string::npos || text.find(':') != colon)
            return false;
        hostPart = text.substr(0, colon);
        portPart = text.substr(colon + 1);
    }
    // At most five digits keeps the value below 100000, so the loop cannot overflow. Leading zeros
    // pass, so "00080" gives 80.
    if (hostPart.empty() || portPart.empty() || portPart.size() > 5)
        return false;
    unsigned long value = 0;
    for (const char c : portPart) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    host = hostPart;
    port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace quillon
