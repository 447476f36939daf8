/*
 * Runs A* over travel time in milliseconds. heuristic converts straight-line distance into time at
 * a fixed top speed. neighbors_against_heading picks the start's edges that point back against a
 * heading. route_with_constraints searches with those edges excluded from the first step, keeping
 * per-node state in a SearchWorkspace that prepare resets between searches.
 */
#include "routing/graph/search.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "routing/graph/geo.h"

namespace tovrik::routing::graph {

namespace {

constexpr uint64_t kInfinity = std::numeric_limits<uint64_t>::max();
constexpr NodeIndex kNone = std::numeric_limits<NodeIndex>::max();

// Clamps to kInfinity instead of wrapping, so a sum never comes out smaller than its parts.
uint64_t saturating_add(uint64_t a, uint64_t b) { return b > kInfinity - a ? kInfinity : a + b; }

// std::push_heap builds a max-heap; reversing the comparison takes the smallest (total, node).
using Entry = std::pair<uint64_t, NodeIndex>;
constexpr std::greater<Entry> kHeapOrder{};

}  // namespace

std::vector<NodeIndex> neighbors_against_heading(const RoutingGraph& g, NodeIndex start,
                                                 double heading_deg, double tolerance_deg) {
  std::vector<NodeIndex> out;
  if (start >= g.adjacency.size() || start >= g.node_count()) return out;
  // Example: heading 90 gives reverse 270, so an edge at bearing 250 lies 20 degrees off and is
  // returned under a 60 degree tolerance.
  double reverse = std::fmod(heading_deg + 180.0, 360.0);
  if (reverse < 0) reverse += 360.0;
  for (const Edge& e : g.adjacency[start]) {
    if (e.to >= g.node_count()) continue;  // no position to take a bearing to
    const double b = node_bearing(g, start, e.to);
    double d = std::fmod(reverse - b, 360.0);
    if (d > 180) d -= 360;
    if (d <= -180) d += 360;
    if (std::abs(d) <= tolerance_deg) out.push_back(e.to);
  }
  return out;
}

uint64_t heuristic(const RoutingGraph& g, NodeIndex a, NodeIndex b) {
  // Example: 2906 m at 29.06 m/s gives 100000 ms.
  const double ms = node_distance_m(g, a, b) / kHeuristicSpeedMps * 1000.0;
  if (!(ms > 0)) return 0;
  // The largest uint64_t as a double rounds to 2^64, so anything from there on would not fit the
  // cast.
  if (ms >= 18446744073709551615.0) return kInfinity;
  return static_cast<uint64_t>(ms);
}

void SearchWorkspace::prepare(size_t node_count) {
  // On a size change both arrays are rebuilt; otherwise only the nodes the last search recorded in
  // touched are reset. Each node is listed once, since it is added only when its cost leaves
  // kInfinity.
  if (cost.size() != node_count) {
    cost.assign(node_count, kInfinity);
    pred.assign(node_count, kNone);
  } else {
    for (NodeIndex v : touched) {
      cost[v] = kInfinity;
      pred[v] = kNone;
    }
  }
  touched.clear();
  heap.clear();
}

std::optional<Path> route_with_constraints(const RoutingGraph& g, NodeIndex start, NodeIndex goal,
                                           const std::vector<NodeIndex>& forbidden_first,
                                           SearchWorkspace& ws) {
  const size_t n = g.node_count();
  if (start >= n || goal >= n || g.adjacency.size() < n) return std::nullopt;
  ws.prepare(n);
  auto& cost = ws.cost;
  auto& pred = ws.pred;
  auto& heap = ws.heap;

  cost[start] = 0;
  ws.touched.push_back(start);
  heap.emplace_back(heuristic(g, start, goal), start);

  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), kHeapOrder);
    const NodeIndex u = heap.back().second;
    heap.pop_back();
    if (u == goal) {
      Path path;
      // pred of the start stays kNone, as no cost below 0 can replace it, so the walk ends there.
      for (NodeIndex v = goal; v != kNone; v = pred[v]) path.push_back(v);
      std::reverse(path.begin(), path.end());
      return path;
    }
    const uint64_t cu = cost[u];
    const bool check_forbidden = !forbidden_first.empty() && u == start;
    for (const Edge& e : g.adjacency[u]) {
      if (e.to >= n) continue;
      if (check_forbidden &&
          std::find(forbidden_first.begin(), forbidden_first.end(), e.to) != forbidden_first.end()) {
        continue;
      }
      const uint64_t c = saturating_add(cu, e.time_ms);
      // Entries already in the heap are not updated; a cheaper cost pushes a second entry for the
      // same node.
      if (c >= cost[e.to]) continue;
      if (cost[e.to] == kInfinity) ws.touched.push_back(e.to);
      cost[e.to] = c;
      pred[e.to] = u;
      heap.emplace_back(saturating_add(c, heuristic(g, e.to, goal)), e.to);
      std::push_heap(heap.begin(), heap.end(), kHeapOrder);
    }
  }
  return std::nullopt;
}

std::optional<Path> route_with_constraints(const RoutingGraph& g, NodeIndex start, NodeIndex goal,
                                           const std::vector<NodeIndex>& forbidden_first) {
  SearchWorkspace ws;
  return route_with_constraints(g, start, goal, forbidden_first, ws);
}

}  // namespace tovrik::routing::graph
