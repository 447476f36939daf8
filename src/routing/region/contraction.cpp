/*
 * Builds a contraction hierarchy from a routing graph by contracting nodes one at a time in order
 * of a lazily updated priority. Contractor keeps mutable out and in arc lists for the remaining
 * graph. Contracting a node adds the shortcuts that bounded witness searches call for and removes
 * the node from its neighbours' lists, while its own lists keep only arcs to nodes contracted
 * later. Once every node has a rank, those lists are packed into offset-indexed up and down
 * arrays.
 */
#include "routing/region/contraction.h"

#include <algorithm>
#include <queue>

#include "routing/graph/geo.h"

namespace tovrik::routing::region {

namespace {

constexpr uint64_t kInfinity = std::numeric_limits<uint64_t>::max();

// Caps at kInfinity, so an unreached cost plus an arc time never wraps.
uint64_t saturating_add(uint64_t a, uint64_t b) { return b > kInfinity - a ? kInfinity : a + b; }

// Settled-node limits of the witness searches: small while estimating a node's priority, larger
// when the shortcuts are made. A search cut short only adds a shortcut that was not needed.
constexpr size_t kEstimateSettleLimit = 60;
constexpr size_t kContractSettleLimit = 600;

class Contractor {
 public:
  explicit Contractor(const graph::RoutingGraph& g) : n_(g.node_count()) {
    out_.resize(n_);
    in_.resize(n_);
    contracted_.assign(n_, 0);
    deleted_neighbours_.assign(n_, 0);
    witness_cost_.assign(n_, kInfinity);
    witness_stamp_.assign(n_, 0);
    // Parallel edges collapse through add_arc into one arc with the lowest time; self-loops and
    // targets at or past n_ are dropped.
    for (NodeIndex u = 0; u < n_ && u < g.adjacency.size(); ++u) {
      for (const auto& e : g.adjacency[u]) {
        if (e.to >= n_ || e.to == u) continue;
        add_arc(u, e.to, e.time_ms, graph::node_distance_m(g, u, e.to), kNoNode);
      }
    }
  }

  ContractionHierarchy run(const ContractionProgress& progress) {
    using Entry = std::pair<int64_t, NodeIndex>;
    // Min-queue on (priority, node), so equal priorities go to the lower node index; entries whose
    // priority has since changed are skipped when popped.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    priority_.assign(n_, 0);
    for (NodeIndex v = 0; v < n_; ++v) {
      priority_[v] = priority(v);
      queue.emplace(priority_[v], v);
    }
    ContractionHierarchy ch;
    ch.rank.assign(n_, 0);
    uint32_t next_rank = 0;
    // Aims at about 200 reports: n_ = 1000 reports every 5 contractions, and graphs under 200
    // nodes report at every node.
    const size_t report_every = std::max<size_t>(1, n_ / 200);
    while (!queue.empty()) {
      const auto [p, v] = queue.top();
      queue.pop();
      if (contracted_[v] || p != priority_[v]) continue;
      // Lazy update: a node whose priority grew since it was queued goes back in.
      const int64_t now = priority(v);
      // The node is contracted only if its fresh priority is no larger than the next queued one.
      if (!queue.empty() && now > queue.top().first) {
        priority_[v] = now;
        queue.emplace(now, v);
        continue;
      }
      contract_node(v);
      ch.rank[v] = next_rank++;
      if (progress && next_rank % report_every == 0) progress(next_rank, n_);
      // v's lists still name its uncontracted neighbours. Each gets one more deleted neighbour and
      // a recomputed priority, and sort plus unique keep a node linked both ways from being
      // counted twice.
      std::vector<NodeIndex> neighbours;
      for (const auto& a : out_[v]) neighbours.push_back(a.node);
      for (const auto& a : in_[v]) neighbours.push_back(a.node);
      std::sort(neighbours.begin(), neighbours.end());
      neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
      for (NodeIndex w : neighbours) {
        ++deleted_neighbours_[w];
        priority_[w] = priority(w);
        queue.emplace(priority_[w], w);
      }
    }
    if (progress) progress(n_, n_);

    // Every list of a contracted node is final: it only holds arcs to nodes contracted later.
    ch.up_first.assign(n_ + 1, 0);
    ch.down_first.assign(n_ + 1, 0);
    for (NodeIndex v = 0; v < n_; ++v) {
      // Prefix sums give the offsets, so v's up arcs run from up[up_first[v]] to up[up_first[v +
      // 1]].
      ch.up_first[v + 1] = ch.up_first[v] + static_cast<uint32_t>(out_[v].size());
      ch.down_first[v + 1] = ch.down_first[v] + static_cast<uint32_t>(in_[v].size());
    }
    ch.up.reserve(ch.up_first[n_]);
    ch.down.reserve(ch.down_first[n_]);
    for (NodeIndex v = 0; v < n_; ++v) {
      for (const auto& a : out_[v]) ch.up.push_back(a);
      for (const auto& a : in_[v]) ch.down.push_back(a);
    }
    return ch;
  }

 private:
  // Adds u -> w or lowers the existing arc's time; both lists stay in step.
  void add_arc(NodeIndex u, NodeIndex w, uint64_t time, double distance, NodeIndex middle) {
    // Only a strictly faster arc replaces the old one, and it brings its own middle and distance.
    for (auto& a : out_[u]) {
      if (a.node != w) continue;
      if (time < a.time_ms) {
        a = ChArc{w, middle, time, distance};
        for (auto& b : in_[w]) {
          if (b.node == u) b = ChArc{u, middle, time, distance};
        }
      }
      return;
    }
    out_[u].push_back(ChArc{w, middle, time, distance});
    in_[w].push_back(ChArc{u, middle, time, distance});
  }

  // Dijkstra from `source` over the remaining graph without `skip`, up to `limit`.
  void witness_search(NodeIndex source, NodeIndex skip, uint64_t limit, size_t settle_limit) {
    // Bumping stamp_ invalidates every stored cost at once, so witness_cost_ is never cleared per
    // search.
    ++stamp_;
    using Entry = std::pair<uint64_t, NodeIndex>;
    heap_.clear();
    set_cost(source, 0);
    heap_.emplace_back(0, source);
    size_t settled = 0;
    while (!heap_.empty() && settled < settle_limit) {
      std::pop_heap(heap_.begin(), heap_.end(), std::greater<Entry>());
      const auto [c, u] = heap_.back();
      heap_.pop_back();
      // Stale heap entries are skipped; the search ends once the smallest cost exceeds limit or
      // settle_limit nodes are settled.
      if (c > cost(u)) continue;
      if (c > limit) break;
      ++settled;
      for (const auto& a : out_[u]) {
        if (a.node == skip) continue;
        const uint64_t nc = saturating_add(c, a.time_ms);
        if (nc < cost(a.node)) {
          set_cost(a.node, nc);
          heap_.emplace_back(nc, a.node);
          std::push_heap(heap_.begin(), heap_.end(), std::greater<Entry>());
        }
      }
    }
  }

  uint64_t cost(NodeIndex v) const { return witness_stamp_[v] == stamp_ ? witness_cost_[v] : kInfinity; }
  void set_cost(NodeIndex v, uint64_t c) {
    witness_stamp_[v] = stamp_;
    witness_cost_[v] = c;
  }

  // Calls add(u, w, time, distance) for every shortcut contracting v needs.
  template <typename Add>
  void shortcuts_of(NodeIndex v, size_t settle_limit, Add&& add) {
    uint64_t max_out = 0;
    for (const auto& b : out_[v]) max_out = std::max(max_out, b.time_ms);
    for (const auto& a : in_[v]) {
      const NodeIndex u = a.node;
      // a.time_ms + max_out bounds every path through v starting at u, so a witness longer than
      // that never matters.
      witness_search(u, v, saturating_add(a.time_ms, max_out), settle_limit);
      for (const auto& b : out_[v]) {
        if (b.node == u) continue;
        const uint64_t via = saturating_add(a.time_ms, b.time_ms);
        // A shortcut is added only when the witness search found nothing at most as fast; a tie
        // keeps the witness. Example: u -> v 5 and v -> w 7 give via 12; a witness of 12 means no
        // shortcut, while 13 or none means one.
        if (cost(b.node) > via) add(u, b.node, via, a.distance_m + b.distance_m);
      }
    }
  }

  int64_t priority(NodeIndex v) {
    int64_t shortcuts = 0;
    shortcuts_of(v, kEstimateSettleLimit, [&](NodeIndex, NodeIndex, uint64_t, double) { ++shortcuts; });
    const auto degree = static_cast<int64_t>(out_[v].size() + in_[v].size());
    // Favours nodes whose contraction removes more arcs than it adds, and adds the count of
    // contracted neighbours to spread contraction out. Example: 3 in, 3 out, 2 shortcuts and 1
    // deleted neighbour give 2 * (2 - 6) + 1 = -7.
    return 2 * (shortcuts - degree) + deleted_neighbours_[v];
  }

  void contract_node(NodeIndex v) {
    struct Shortcut {
      NodeIndex u, w;
      uint64_t time;
      double distance;
    };
    std::vector<Shortcut> found;
    // Shortcuts are collected before any arc is removed and added only afterwards; the witness
    // searches already skip v.
    shortcuts_of(v, kContractSettleLimit, [&](NodeIndex u, NodeIndex w, uint64_t t, double d) {
      found.push_back({u, w, t, d});
    });
    contracted_[v] = 1;
    for (const auto& a : out_[v]) std::erase_if(in_[a.node], [v](const ChArc& b) { return b.node == v; });
    for (const auto& a : in_[v]) std::erase_if(out_[a.node], [v](const ChArc& b) { return b.node == v; });
    // Each shortcut records v as its middle, which unpacking later uses to find the two halves.
    for (const auto& s : found) add_arc(s.u, s.w, s.time, s.distance, v);
  }

  size_t n_;
  std::vector<std::vector<ChArc>> out_, in_;
  std::vector<uint8_t> contracted_;
  std::vector<int64_t> deleted_neighbours_;
  std::vector<int64_t> priority_;
  std::vector<uint64_t> witness_cost_;
  std::vector<uint32_t> witness_stamp_;
  uint32_t stamp_ = 0;
  std::vector<std::pair<uint64_t, NodeIndex>> heap_;
};

}  // namespace

size_t ContractionHierarchy::shortcut_count() const {
  size_t n = 0;
  // An arc counts as a shortcut when it names a middle node, in either array.
  for (const auto& a : up) n += a.middle != kNoNode;
  for (const auto& a : down) n += a.middle != kNoNode;
  return n;
}

ContractionHierarchy contract(const graph::RoutingGraph& g, const ContractionProgress& progress) {
  return Contractor(g).run(progress);
}

}  // namespace tovrik::routing::region
