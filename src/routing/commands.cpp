/*
 * Builds routing graphs for routes and answers route requests from them. A build fetches OSM data
 * for the request's box, builds and serializes the graph, writes it to the route's graph file
 * through a temp file and rename, and installs it in a process-wide single-slot cache. A route
 * request holds the cache lock throughout and loads the route's file when the slot holds another
 * route or nothing. As a result, one graph is kept in memory and route computations run one at a
 * time.
 */
#include "routing/commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>

#include <spdlog/spdlog.h>

#include "core/app_data.h"
#include "core/command_error.h"
#include "core/quote.h"
#include "routing/graph/build.h"
#include "routing/graph/graph_file.h"
#include "routing/graph_cache.h"

namespace tovrik::routing {

namespace {

using nlohmann::json;

// Written beside the target and renamed over it, so a reader (or a crash mid-write) never
// meets a half-written graph file, and two builds of one route cannot interleave their bytes.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // The target name, the process id and a per-process counter keep writers in one or several
  // processes on distinct temp files.
  static std::atomic<unsigned> counter{0};
  const auto temp = path.parent_path() / ("." + path.filename().string() + "." +
                                          std::to_string(::getpid()) + "." +
                                          std::to_string(counter++) + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) throw CommandError("Write error: " + os_error_text(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      throw CommandError("Write error: " + os_error_text(err));
    }
    done += static_cast<size_t>(n);
  }
  // close is checked because it can report a failed write; rename then replaces the target in one
  // step.
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw CommandError("Write error: " + os_error_text(err));
  }
}

}  // namespace

GraphCache& graph_cache() {
  // Never destroyed: a route task may still hold the lock while the process exits.
  static GraphCache* cache = new GraphCache;
  return *cache;
}

json build_routing_graph(const BuildRequest& request, const OverpassHosts& hosts) {
  osm::FetchOptions fetch;
  fetch.primary_host = hosts.primary;
  fetch.secondary_host = hosts.secondary;
  return build_routing_graph(request, fetch);
}

json build_routing_graph(const BuildRequest& request, const osm::FetchOptions& fetch) {
  auto data = osm::fetch_osm_data({request.south, request.west, request.north, request.east}, fetch);
  graph::RoutingGraph g = graph::build(std::move(data));
  std::string bytes;
  try {
    // Only serialization errors become CommandError here; fetch and build errors propagate
    // unchanged.
    bytes = graph::serialize(g);
  } catch (const std::exception& e) {
    throw CommandError(std::string("Serialize error: ") + e.what());
  }
  const auto path = graph::graph_path(request.route_number);
  // The file is written before the cache is touched, so a failed write leaves the cached graph
  // unchanged.
  write_file(path, bytes);
  const size_t nodes = g.node_count();
  const size_t edges = g.edge_count();
  spdlog::info("Routing graph for route {} written: {} nodes, {} edges, {} bytes",
               request.route_number, nodes, edges, bytes.size());

  // The index is built before the lock so route requests wait only for the swap.
  LoadedGraph loaded(std::move(g));
  {
    auto& cache = graph_cache();
    std::lock_guard lock(cache.mutex);
    cache.slot.reset();
    cache.slot.emplace(CachedGraph{request.route_number, std::move(loaded)});
  }
  return json{{"nodes", nodes}, {"edges", edges}, {"file_bytes", bytes.size()}};
}

// Checks only that the file starts with the 8-byte magic. Any error, including one from
// graph_path, gives false.
bool has_routing_graph(int32_t route_number) {
  try {
    const auto path = graph::graph_path(route_number);
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char magic[8];
    in.read(magic, sizeof magic);
    if (in.gcount() != sizeof magic) return false;
    return std::string_view(magic, sizeof magic) == graph::kGraphMagic;
  } catch (const std::exception&) {
    return false;
  }
}

nlohmann::ordered_json compute_local_route(const RouteRequest& request, uint64_t max_graph_bytes) {
  auto& cache = graph_cache();
  std::lock_guard lock(cache.mutex);
  // A miss loads the file under the lock, so other route requests wait. The slot is reset only
  // after the load succeeds, so a failed load keeps the old graph.
  if (!cache.slot || cache.slot->route_number != request.route_number) {
    const auto path = graph::graph_path(request.route_number);
    LoadedGraph loaded(graph::read_graph_file(path, max_graph_bytes));
    cache.slot.reset();
    cache.slot.emplace(CachedGraph{request.route_number, std::move(loaded)});
  }
  LoadedGraph& lg = cache.slot->loaded;
  // An empty graph stays cached, so each request for that route fails here until a rebuild
  // replaces it.
  if (lg.graph.node_count() == 0) throw CommandError("Graph has no nodes");
  return route_on_graph(lg, {request.from_lat, request.from_lon, request.to_lat, request.to_lon,
                             request.from_bearing_deg});
}

}  // namespace tovrik::routing
