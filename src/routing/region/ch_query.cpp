/*
 * Answers fastest-path and many-to-many queries on a contraction hierarchy. shortest runs two
 * upward Dijkstra searches, forward over up arcs from the sources and backward over down arcs from
 * the targets. It alternates them by heap head and stops each side once its head cannot beat the
 * best meeting time, then unpacks the parent links through shortcut middles into graph nodes.
 * table runs one full upward search per target, leaves bucket entries at the nodes it settles, and
 * matches them against one full search per source. Both Side objects are reused across calls and
 * reset only at the nodes they touched.
 */
#include "routing/region/ch_query.h"

#include <algorithm>
#include <functional>

namespace tovrik::routing::region {

namespace {

// Caps at kUnreachable instead of wrapping, so an unreachable time plus any arc stays unreachable.
uint64_t saturating_add(uint64_t a, uint64_t b) { return b > kUnreachable - a ? kUnreachable : a + b; }

using HeapEntry = std::pair<uint64_t, NodeIndex>;
// std::greater turns the std heap functions into a min-heap, so heap.front() holds the smallest
// time.
constexpr std::greater<HeapEntry> kMinFirst{};

}  // namespace

// distance is left alone because it is only read for nodes whose time was set in the same search.
void ChQuery::Side::reset() {
  for (NodeIndex v : touched) {
    time[v] = kUnreachable;
    parent[v] = {kNoNode, kNoNode};
  }
  touched.clear();
  heap.clear();
}

// An improved node gets a new heap entry while the old one stays; step skips the old entry when
// popped because its time no longer matches.
void ChQuery::Side::reach(NodeIndex v, uint64_t t, double d, NodeIndex from, NodeIndex middle) {
  if (time[v] == kUnreachable) touched.push_back(v);
  time[v] = t;
  distance[v] = d;
  parent[v] = {from, middle};
  heap.emplace_back(t, v);
  std::push_heap(heap.begin(), heap.end(), kMinFirst);
}

ChQuery::ChQuery(const ContractionHierarchy& ch) : ch_(ch) {
  for (Side* s : {&forward_, &backward_}) {
    s->time.assign(ch.node_count(), kUnreachable);
    s->distance.assign(ch.node_count(), 0);
    s->parent.assign(ch.node_count(), {kNoNode, kNoNode});
  }
}

// Stall-on-demand: a node reached more cheaply through a higher neighbour is not expanded.
template <bool Forward>
bool ChQuery::stalled(const Side& side, NodeIndex u) const {
  // Looks against the search direction. For a forward search these are down arcs x -> u from
  // higher x; if x's time plus that arc beats u's time, u's time cannot lie on a fastest path.
  const auto& first = Forward ? ch_.down_first : ch_.up_first;
  const auto& arcs = Forward ? ch_.down : ch_.up;
  const uint64_t tu = side.time[u];
  for (uint32_t i = first[u]; i < first[u + 1]; ++i) {
    const uint64_t tx = side.time[arcs[i].node];
    if (tx != kUnreachable && saturating_add(tx, arcs[i].time_ms) < tu) return true;
  }
  return false;
}

template <bool Forward>
void ChQuery::relax(Side& side, NodeIndex u) {
  // The backward side uses the down arcs stored at u, each coming into u from a higher node, so it
  // extends paths that end at the targets.
  const auto& first = Forward ? ch_.up_first : ch_.down_first;
  const auto& arcs = Forward ? ch_.up : ch_.down;
  const uint64_t tu = side.time[u];
  const double du = side.distance[u];
  for (uint32_t i = first[u]; i < first[u + 1]; ++i) {
    const ChArc& a = arcs[i];
    const uint64_t t = saturating_add(tu, a.time_ms);
    if (t < side.time[a.node]) side.reach(a.node, t, du + a.distance_m, u, a.middle);
  }
}

template <bool Forward>
bool ChQuery::step(Side& side, const Side& other, uint64_t bound, uint64_t& best, NodeIndex& meet) {
  while (!side.heap.empty()) {
    std::pop_heap(side.heap.begin(), side.heap.end(), kMinFirst);
    const auto [t, u] = side.heap.back();
    side.heap.pop_back();
    if (t != side.time[u]) continue;  // an older entry of a node reached again more cheaply
    // bound is copied from best at the call, so a side stops once its smallest remaining time
    // cannot beat the current meeting; clearing the heap keeps that side closed.
    if (t >= bound) {
      side.heap.clear();
      return false;
    }
    // The meeting check comes before the stall test, so a stalled node can still be the meeting
    // point.
    if (other.time[u] != kUnreachable) {
      const uint64_t total = saturating_add(t, other.time[u]);
      if (total < best) {
        best = total;
        meet = u;
      }
    }
    if (!stalled<Forward>(side, u)) relax<Forward>(side, u);
    return true;
  }
  return false;
}

std::optional<ChPath> ChQuery::shortest(std::span<const Seed> sources, std::span<const Seed> targets) {
  forward_.reset();
  backward_.reset();
  for (const Seed& s : sources) {
    // Seeds outside the hierarchy are ignored, and a node seeded twice keeps its lower time.
    if (s.node < ch_.node_count() && s.time_ms < forward_.time[s.node]) forward_.reach(s.node, s.time_ms, 0, kNoNode, kNoNode);
  }
  for (const Seed& s : targets) {
    if (s.node < ch_.node_count() && s.time_ms < backward_.time[s.node]) backward_.reach(s.node, s.time_ms, 0, kNoNode, kNoNode);
  }
  uint64_t best = kUnreachable;
  NodeIndex meet = kNoNode;
  bool forward_open = true, backward_open = true;
  while (forward_open || backward_open) {
    // Alternate by the smaller head, so neither side runs far past the other.
    const bool go_forward = forward_open && (!backward_open || backward_.heap.empty() ||
                                             (!forward_.heap.empty() && forward_.heap.front().first <= backward_.heap.front().first));
    // An empty heap on one side hands the turn to the other; an empty side closes on its next step
    // because step returns false. Ties go forward.
    if (go_forward) {
      forward_open = step<true>(forward_, backward_, best, best, meet);
    } else {
      backward_open = step<false>(backward_, forward_, best, best, meet);
    }
  }
  // meet stays kNoNode only when no node was reached by both sides.
  if (meet == kNoNode) return std::nullopt;

  ChPath path;
  path.time_ms = best;
  // These distances follow the arcs chosen for time; they are not a separately minimised distance.
  path.distance_m = forward_.distance[meet] + backward_.distance[meet];
  std::vector<std::pair<NodeIndex, NodeIndex>> up_chain;  // (node, middle of the arc into it)
  NodeIndex v = meet;
  // Climbs the forward parents from meet back to the seed, recording each arc; read in reverse,
  // they unpack in travel order after the seed node.
  while (forward_.parent[v].first != kNoNode) {
    up_chain.emplace_back(v, forward_.parent[v].second);
    v = forward_.parent[v].first;
  }
  path.nodes.push_back(v);
  for (auto it = up_chain.rbegin(); it != up_chain.rend(); ++it) {
    unpack(path.nodes.back(), it->first, it->second, path.nodes);
  }
  v = meet;
  // Backward parents point toward the target, so each arc v -> next unpacks directly in travel
  // order. If meet is a seed on both sides, nodes holds only meet.
  while (backward_.parent[v].first != kNoNode) {
    const auto [next, middle] = backward_.parent[v];
    unpack(v, next, middle, path.nodes);
    v = next;
  }
  return path;
}

template <bool Forward>
void ChQuery::search_all(Side& side, NodeIndex start, std::vector<NodeIndex>& settled) {
  side.reset();
  settled.clear();
  side.reach(start, 0, 0, kNoNode, kNoNode);
  while (!side.heap.empty()) {
    std::pop_heap(side.heap.begin(), side.heap.end(), kMinFirst);
    const auto [t, u] = side.heap.back();
    side.heap.pop_back();
    if (t != side.time[u]) continue;
    // Stalled nodes are neither recorded nor expanded, which keeps buckets and matches to nodes
    // that can lie on fastest paths.
    if (stalled<Forward>(side, u)) continue;
    settled.push_back(u);
    relax<Forward>(side, u);
  }
}

std::vector<TableCell> ChQuery::table(std::span<const NodeIndex> sources, std::span<const NodeIndex> targets) {
  std::vector<TableCell> cells(sources.size() * targets.size());
  struct Bucket {
    NodeIndex node;
    uint32_t target;
    uint64_t time;
    double distance;
  };
  // Every target's upward search space leaves a bucket entry at each node it settles; a source's
  // upward search then meets them there.
  std::vector<Bucket> buckets;
  std::vector<NodeIndex> settled;
  for (uint32_t j = 0; j < targets.size(); ++j) {
    // Out-of-range targets, and below out-of-range sources, leave their cells at kUnreachable with
    // distance 0.
    if (targets[j] >= ch_.node_count()) continue;
    search_all<false>(backward_, targets[j], settled);
    for (NodeIndex v : settled) buckets.push_back({v, j, backward_.time[v], backward_.distance[v]});
  }
  backward_.reset();
  // Sorting by node lets each source find all entries at a settled node with one lower_bound;
  // order within a node does not matter because the minimum is taken.
  std::sort(buckets.begin(), buckets.end(), [](const Bucket& a, const Bucket& b) { return a.node < b.node; });
  for (size_t i = 0; i < sources.size(); ++i) {
    if (sources[i] >= ch_.node_count()) continue;
    search_all<true>(forward_, sources[i], settled);
    TableCell* row = cells.data() + i * targets.size();
    for (NodeIndex v : settled) {
      auto it = std::lower_bound(buckets.begin(), buckets.end(), v,
                                 [](const Bucket& b, NodeIndex node) { return b.node < node; });
      for (; it != buckets.end() && it->node == v; ++it) {
        const uint64_t t = saturating_add(forward_.time[v], it->time);
        // Keeps the smallest time per cell together with the distance of that combination; equal
        // times keep the first one found.
        if (t < row[it->target].time_ms) row[it->target] = {t, forward_.distance[v] + it->distance};
      }
    }
  }
  forward_.reset();
  return cells;
}

void ChQuery::unpack(NodeIndex from, NodeIndex to, NodeIndex middle, std::vector<NodeIndex>& out) const {
  // Explicit stack of (from, to, middle); pieces are pushed right half first.
  struct Piece {
    NodeIndex from, to, middle;
  };
  // Example: shortcut a -> c via b pops into a -> b and b -> c; a -> b is pushed last, so it is
  // popped first and its nodes come out before c.
  std::vector<Piece> stack{{from, to, middle}};
  while (!stack.empty()) {
    const Piece p = stack.back();
    stack.pop_back();
    if (p.middle == kNoNode) {
      out.push_back(p.to);
      continue;
    }
    // Both halves are arcs kept at the bypassed node, which ranks below both ends.
    const NodeIndex m = p.middle;
    const ChArc* left = nullptr;
    // The arc from -> m is stored at m in down and the arc m -> to at m in up; a half that is not
    // found is treated as a plain arc.
    for (uint32_t i = ch_.down_first[m]; i < ch_.down_first[m + 1]; ++i) {
      if (ch_.down[i].node == p.from) left = &ch_.down[i];
    }
    const ChArc* right = nullptr;
    for (uint32_t i = ch_.up_first[m]; i < ch_.up_first[m + 1]; ++i) {
      if (ch_.up[i].node == p.to) right = &ch_.up[i];
    }
    stack.push_back({m, p.to, right ? right->middle : kNoNode});
    stack.push_back({p.from, m, left ? left->middle : kNoNode});
  }
}

}  // namespace tovrik::routing::region
