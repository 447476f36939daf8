// The hierarchy answers exactly what a plain Dijkstra answers: times for random pairs on the two
// real extracts and on hand-made graphs with the awkward cases (parallel edges, one-ways,
// self-loops, zero and maximal times), paths that really exist, and tables.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "region_support.h"
#include "routing/region/ch_query.h"
#include "routing/region/contraction.h"

namespace {

using namespace region_test;
using tovrik::routing::graph::Edge;
using tovrik::routing::region::ChQuery;
using tovrik::routing::region::contract;
using tovrik::routing::region::ContractionHierarchy;
using tovrik::routing::region::Seed;

// Fastest edge time from a to b, or kNoPath.
uint64_t edge_time(const RoutingGraph& g, NodeIndex a, NodeIndex b) {
  // Starting from kNoPath lets the same value mean "no edge". Of several parallel edges, the
  // fastest is kept.
  uint64_t best = kNoPath;
  for (const auto& e : g.adjacency[a]) {
    if (e.to == b) best = std::min<uint64_t>(best, e.time_ms);
  }
  return best;
}

// Every query from `sources` against Dijkstra: the time, and a real path of that time.
void expect_exact(const RoutingGraph& g, const ContractionHierarchy& ch, const std::vector<NodeIndex>& sources,
                  std::mt19937& rng, int targets_per_source) {
  // One ChQuery is reused for every pair, so the answer to a query must not depend on the queries
  // that came before it.
  ChQuery query(ch);
  std::uniform_int_distribution<NodeIndex> pick(0, static_cast<NodeIndex>(g.node_count() - 1));
  for (NodeIndex s : sources) {
    // A single Dijkstra run per source gives the reference time to every node. The targets are
    // then drawn at random against it.
    const auto reference = dijkstra(g, s);
    for (int k = 0; k < targets_per_source; ++k) {
      const NodeIndex t = pick(rng);
      const Seed from[] = {{s, 0}};
      const Seed to[] = {{t, 0}};
      const auto path = query.shortest(from, to);
      // An unreachable target must produce no path at all.
      if (reference[t] == kNoPath) {
        EXPECT_FALSE(path) << s << " -> " << t;
        continue;
      }
      ASSERT_TRUE(path) << s << " -> " << t;
      EXPECT_EQ(path->time_ms, reference[t]) << s << " -> " << t;
      ASSERT_EQ(path->nodes.front(), s);
      ASSERT_EQ(path->nodes.back(), t);
      // Each consecutive pair of returned nodes must be joined by a real edge of the input graph.
      // Their fastest times must add up to the reference, which shows that every shortcut was
      // expanded into original edges.
      uint64_t sum = 0;
      for (size_t i = 0; i + 1 < path->nodes.size(); ++i) {
        const uint64_t e = edge_time(g, path->nodes[i], path->nodes[i + 1]);
        ASSERT_NE(e, kNoPath) << "no edge " << path->nodes[i] << " -> " << path->nodes[i + 1];
        sum += e;
      }
      EXPECT_EQ(sum, reference[t]);
    }
  }
}

TEST(Contraction, RandomPairsOnTwoRealExtractsEqualDijkstra) {
  std::mt19937 rng(7);
  for (const RoutingGraph* g : {&monaco(), &berkeley()}) {
    ASSERT_GT(g->node_count(), 100u);
    const auto ch = contract(*g);
    std::uniform_int_distribution<NodeIndex> pick(0, static_cast<NodeIndex>(g->node_count() - 1));
    std::vector<NodeIndex> sources;
    // 40 sources with 25 targets each gives 1000 queries per extract.
    for (int i = 0; i < 40; ++i) sources.push_back(pick(rng));
    expect_exact(*g, ch, sources, rng, 25);
  }
}

TEST(Contraction, HandMadeGraphsWithAwkwardEdgesEqualDijkstra) {
  std::mt19937 rng(11);
  for (int round = 0; round < 30; ++round) {
    RoutingGraph g;
    const int n = 40;
    std::uniform_real_distribution<double> coord(0, 0.01);
    for (int i = 0; i < n; ++i) {
      g.node_lat.push_back(43.7 + coord(rng));
      g.node_lon.push_back(7.4 + coord(rng));
    }
    g.adjacency.resize(n);
    g.strings = {""};
    // kind picks the edge case. 0 gives time 0, 1 gives the largest uint32, and anything else
    // gives 1 to 5000 ms. Multiples of 3 add a parallel edge of t/2+1, for example 4000 gives 2001
    // and 0 gives 1. Even values add the reverse edge, so 6 gives both.
    std::uniform_int_distribution<int> node(0, n - 1), kind(0, 19);
    std::uniform_int_distribution<uint32_t> time(1, 5000);
    for (int k = 0; k < 110; ++k) {
      const auto a = static_cast<uint32_t>(node(rng));
      const auto b = static_cast<uint32_t>(node(rng));
      const int c = kind(rng);
      const uint32_t t = c == 0 ? 0 : c == 1 ? std::numeric_limits<uint32_t>::max() : time(rng);
      g.adjacency[a].push_back(Edge{b, t, 0, 0, 0, 0});
      if (c % 3 == 0) g.adjacency[a].push_back(Edge{b, t / 2 + 1, 0, 0, 0, 0});  // a parallel edge
      if (c % 2 == 0) g.adjacency[b].push_back(Edge{a, t, 0, 0, 0, 0});          // two-way
    }
    // The graph gets two oddities, a self-loop at node 0 and an edge to index 45, which has no
    // node. Contraction must still agree with Dijkstra on every pair.
    g.adjacency[0].push_back(Edge{0, 0, 0, 0, 0, 0});               // a self-loop
    g.adjacency[1].push_back(Edge{static_cast<uint32_t>(n + 5), 1, 0, 0, 0, 0});  // outside the graph
    const auto ch = contract(g);
    std::vector<NodeIndex> all;
    for (int i = 0; i < n; ++i) all.push_back(static_cast<NodeIndex>(i));
    // Every node is used as a source, with 40 random targets each.
    expect_exact(g, ch, all, rng, n);
  }
}

// Seed a starts with a 5000 ms head start already spent. The answer must therefore be min(da+5000,
// db), and the path must begin at the winning seed. For example, da=3000 and db=7000 give 8000
// against 7000, so b wins. On a tie b is expected.
TEST(Contraction, SeveralSourceSeedsTakeTheCheapestWithItsHeadStart) {
  const RoutingGraph& g = monaco();
  const auto ch = contract(g);
  ChQuery query(ch);
  std::mt19937 rng(3);
  std::uniform_int_distribution<NodeIndex> pick(0, static_cast<NodeIndex>(g.node_count() - 1));
  for (int k = 0; k < 30; ++k) {
    const NodeIndex a = pick(rng), b = pick(rng), t = pick(rng);
    const auto da = dijkstra(g, a), db = dijkstra(g, b);
    if (da[t] == kNoPath || db[t] == kNoPath) continue;
    const Seed from[] = {{a, 5000}, {b, 0}};
    const Seed to[] = {{t, 0}};
    const auto path = query.shortest(from, to);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->time_ms, std::min(da[t] + 5000, db[t]));
    EXPECT_EQ(path->nodes.front(), da[t] + 5000 < db[t] ? a : b);
  }
}

TEST(Contraction, TableEqualsDijkstraAndItsDistancesFollowThePath) {
  const RoutingGraph& g = monaco();
  const auto ch = contract(g);
  ChQuery query(ch);
  std::mt19937 rng(5);
  std::uniform_int_distribution<NodeIndex> pick(0, static_cast<NodeIndex>(g.node_count() - 1));
  std::vector<NodeIndex> sources, targets;
  for (int i = 0; i < 15; ++i) sources.push_back(pick(rng));
  for (int i = 0; i < 20; ++i) targets.push_back(pick(rng));
  targets.push_back(sources[0]);  // a source that is also a target: 0
  // The cells are laid out row by row, so cell (i, j) sits at i * targets.size() + j, here in 15
  // rows of 21.
  const auto cells = query.table(sources, targets);
  for (size_t i = 0; i < sources.size(); ++i) {
    const auto reference = dijkstra(g, sources[i]);
    for (size_t j = 0; j < targets.size(); ++j) {
      const auto& cell = cells[i * targets.size() + j];
      EXPECT_EQ(cell.time_ms, reference[targets[j]]) << i << "," << j;
      if (cell.time_ms == kNoPath) continue;
      const Seed from[] = {{sources[i], 0}};
      const Seed to[] = {{targets[j], 0}};
      // The table's distance must match the distance of the single shortest route to within half a
      // metre.
      EXPECT_NEAR(cell.distance_m, query.shortest(from, to)->distance_m, 0.5);
    }
  }
  // The last target is sources[0], so row 0's last cell is a source to itself and must take 0 ms.
  EXPECT_EQ(cells[targets.size() - 1].time_ms, 0u);
}

}  // namespace
