#include "core/adapters/FirstStartAdapter.h"

#include <net/route.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/adapters/AdapterTable.h"

namespace quillon {

namespace {

// A field of /proc/net/route in hexadecimal; nothing when it is not one.
std::optional<unsigned long> HexField(const std::string& text) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    if (text.empty() || end == nullptr || *end != '\0') {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::vector<std::string> DefaultRouteInterfaces(std::string_view routeText) {
    struct Route {
        std::string Interface;
        unsigned long Metric;
    };
    std::vector<Route> routes;
    std::istringstream lines{std::string(routeText)};
    std::string line;
    std::getline(lines, line);  // column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >>
              mask)) {
            continue;
        }
        const auto destinationValue = HexField(destination);
        const auto maskValue = HexField(mask);
        const auto flagBits = HexField(flags);
        char* metricEnd = nullptr;
        const unsigned long metricValue = std::strtoul(metric.c_str(), &metricEnd, 10);
        if (!destinationValue || !maskValue || !flagBits || *metricEnd != '\0' ||
            *destinationValue != 0 || *maskValue != 0 || (*flagBits & RTF_UP) == 0) {
            continue;
        }
        routes.push_back({name, metricValue});
    }
    std::stable_sort(routes.begin(), routes.end(),
                     [](const Route& a, const Route& b) { return a.Metric < b.Metric; });
    std::vector<std::string> names;
    for (Route& route : routes) {
        if (std::find(names.begin(), names.end(), route.Interface) == names.end()) {
            names.push_back(std::move(route.Interface));
        }
    }
    return names;
}

std::vector<std::string> DefaultRouteInterfaces() {
    std::ifstream file("/proc/net/route");
    if (!file) {
        return {};
    }
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return DefaultRouteInterfaces(text);
}

std::optional<std::int32_t> FirstStartAdapterRow(const std::vector<InterfaceInfo>& interfaces,
                                                 const std::vector<std::string>& defaultRoutes) {
    const std::int32_t rows =
        static_cast<std::int32_t>(std::min<std::size_t>(interfaces.size(), AdapterTable::Rows));
    const auto at = [&interfaces](std::int32_t row) -> const InterfaceInfo& {
        return interfaces[static_cast<std::size_t>(row)];
    };
    for (const std::string& name : defaultRoutes) {
        for (std::int32_t row = 0; row < rows; ++row) {
            if (at(row).AdapterName == name) {
                return row;
            }
        }
    }
    for (std::int32_t row = 0; row < rows; ++row) {
        const InterfaceInfo& info = at(row);
        if (info.Up && !info.Loopback && info.CurrentIp && !info.CurrentIp->Address.empty() &&
            ParseAddressOctets(info.CurrentIp->Address) != Ipv4Octets{0, 0, 0, 0}) {
            return row;
        }
    }
    for (std::int32_t row = 0; row < rows; ++row) {
        if (at(row).Loopback) {
            return row;
        }
    }
    return std::nullopt;
}

}  // namespace quillon
