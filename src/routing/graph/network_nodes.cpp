/*
 * Finds the strongly connected parts of a routing graph and keeps only the nodes of large ones for
 * snapping. component_sizes gives each node the size of its part, using an iterative Tarjan
 * search. The NetworkNodes constructor copies the coordinates of qualifying nodes into a
 * coordinate-only graph and indexes it. nearest maps an index hit back to a graph node through
 * back_.
 */
#include "routing/graph/network_nodes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tovrik::routing::graph {

// Tarjan's algorithm without recursion (a long road is a deep path).
std::vector<size_t> component_sizes(const RoutingGraph& g) {
  const size_t n = g.node_count();
  constexpr uint32_t kUnvisited = UINT32_MAX;
  std::vector<uint32_t> index(n, kUnvisited), low(n, 0);
  std::vector<uint8_t> on_stack(n, 0);
  std::vector<NodeIndex> stack;
  std::vector<size_t> size(n, 0);
  // One explicit call frame: the node and the position of its next outgoing edge to try, so a
  // frame resumes where its child was pushed.
  struct Frame {
    NodeIndex v;
    size_t edge;
  };
  std::vector<Frame> frames;
  uint32_t counter = 0;
  for (NodeIndex root = 0; root < n; ++root) {
    if (index[root] != kUnvisited) continue;
    frames.push_back({root, 0});
    index[root] = low[root] = counter++;
    stack.push_back(root);
    on_stack[root] = 1;
    while (!frames.empty()) {
      Frame& f = frames.back();
      const size_t edge_count = f.v < g.adjacency.size() ? g.adjacency[f.v].size() : 0;
      if (f.edge < edge_count) {
        const NodeIndex w = g.adjacency[f.v][f.edge++].to;
        if (w >= n) continue;
        if (index[w] == kUnvisited) {
          index[w] = low[w] = counter++;
          stack.push_back(w);
          on_stack[w] = 1;
          frames.push_back({w, 0});
        } else if (on_stack[w]) {
          low[f.v] = std::min(low[f.v], index[w]);
        }
        continue;
      }
      const NodeIndex v = f.v;
      frames.pop_back();
      // A finished child passes its low link up to the frame that discovered it.
      if (!frames.empty()) low[frames.back().v] = std::min(low[frames.back().v], low[v]);
      if (low[v] != index[v]) continue;
      const size_t top = stack.size();
      size_t start = top;
      while (stack[start - 1] != v) --start;
      --start;
      for (size_t i = start; i < top; ++i) {
        on_stack[stack[i]] = 0;
        size[stack[i]] = top - start;
      }
      stack.resize(start);
    }
  }
  return size;
}

NetworkNodes::NetworkNodes(const RoutingGraph& g) {
  const auto sizes = component_sizes(g);
  const size_t largest = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
  // Capped at the largest part, so a graph with no part of 1000 nodes still keeps its biggest
  // ones; e.g. a largest part of 200 gives a threshold of 200.
  const size_t threshold = std::min(kMinComponent, largest);
  for (NodeIndex v = 0; v < g.node_count(); ++v) {
    if (sizes[v] < threshold) continue;
    points_.node_lat.push_back(g.node_lat[v]);
    points_.node_lon.push_back(g.node_lon[v]);
    back_.push_back(v);
  }
  points_.adjacency.resize(back_.size());
  index_ = NearestNodeIndex(points_);
}

std::optional<NodeIndex> NetworkNodes::nearest(double lat, double lon) const {
  if (!std::isfinite(lat) || !std::isfinite(lon) || std::abs(lat) > 90 || std::abs(lon) > 180) {
    return std::nullopt;
  }
  const auto i = index_.nearest(points_, lat, lon);
  if (!i) return std::nullopt;
  return back_[*i];
}

}  // namespace tovrik::routing::graph
