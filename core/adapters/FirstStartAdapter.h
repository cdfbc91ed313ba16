#pragma once
// The adapter a first start offers: without stored options the "Select Adapter" list would start
// empty, and the first "Capture Start" would end the program.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/adapters/NetInterfaces.h"

namespace quillon {

// The interfaces of the IPv4 default routes in `routeText` (the text of /proc/net/route: a title
// line, then one route a line), lowest metric first, the file's order among equal metrics. A
// route counts when it is up and both its destination and its mask are 0, with or without a
// gateway; lines that cannot be read are passed over.
std::vector<std::string> DefaultRouteInterfaces(std::string_view routeText);

// DefaultRouteInterfaces of the system's /proc/net/route; empty when it cannot be read.
std::vector<std::string> DefaultRouteInterfaces();

// The row of the adapter table built from `interfaces` (BuildAdapterTable keeps their order and
// at most its 21 rows) that a first start preselects: the first of `defaultRoutes` that names a
// row, else the first row that is up, not loopback and has an IPv4 address other than 0.0.0.0,
// else the first loopback row; nothing when the table has none of them.
std::optional<std::int32_t> FirstStartAdapterRow(const std::vector<InterfaceInfo>& interfaces,
                                                 const std::vector<std::string>& defaultRoutes);

}  // namespace quillon
