#include "routing/commands.h"

#include "core/command_error.h"

namespace tovrik::routing {

nlohmann::json build_routing_graph(const BuildRequest&, const OverpassHosts&) {
  throw CommandError("Routing engine not available");
}

bool has_routing_graph(int32_t) { return false; }

nlohmann::json compute_local_route(const RouteRequest& request) {
  throw CommandError("Graph not found: route " + std::to_string(request.route_number));
}

}  // namespace tovrik::routing
