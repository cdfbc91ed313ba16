#pragma once
// What flow export is asked to do: where the collector listens and how records reach it, the
// flow cache's timeouts and limit, and the observation domain the records carry. Kept in
// quillon.ini by the window and given on the command line to the probe.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon {

enum class FlowTransport : std::uint8_t { Udp, Tcp };

struct FlowExportSettings {
    bool Enabled = false;
    std::string Host = "127.0.0.1";  // a name or an address of either version
    std::uint16_t Port = 4739;       // IPFIX's registered port
    FlowTransport Transport = FlowTransport::Udp;
    int IdleSeconds = 15;
    int ActiveSeconds = 60;
    std::size_t MaxFlows = 1'000'000;
    std::uint32_t ObservationDomain = 0;

    friend bool operator==(const FlowExportSettings& a, const FlowExportSettings& b) {
        return a.Enabled == b.Enabled && a.Host == b.Host && a.Port == b.Port &&
               a.Transport == b.Transport && a.IdleSeconds == b.IdleSeconds &&
               a.ActiveSeconds == b.ActiveSeconds && a.MaxFlows == b.MaxFlows &&
               a.ObservationDomain == b.ObservationDomain;
    }
    friend bool operator!=(const FlowExportSettings& a, const FlowExportSettings& b) {
        return !(a == b);
    }
};

// The longest timeouts and the largest cache the settings accept; below 1 is not accepted.
inline constexpr int MaxFlowTimeoutSeconds = 86400;
inline constexpr std::size_t MaxFlowCacheFlows = 100'000'000;

// Empty when `settings` can be used; otherwise what is wrong, for the person who set it.
std::string FlowExportSettingsProblem(const FlowExportSettings& settings);

// Splits "HOST:PORT" or "[IPV6ADDRESS]:PORT". False, with `host` and `port` untouched, when
// `text` has another form (an IPv6 address without brackets among them) or the port is not
// 1..65535.
bool ParseCollectorAddress(const std::string& text, std::string& host, std::uint16_t& port);

}  // namespace quillon
