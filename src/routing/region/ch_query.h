#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "routing/region/contraction.h"

namespace tovrik::routing::region {

inline constexpr uint64_t kUnreachable = std::numeric_limits<uint64_t>::max();

// Where a search may begin or end: a node and the time already spent reaching it (a route that
// must leave its start by certain edges begins at their far ends).
struct Seed {
  NodeIndex node = 0;
  uint64_t time_ms = 0;
};

struct ChPath {
  uint64_t time_ms = 0;
  double distance_m = 0;
  std::vector<NodeIndex> nodes;  // graph nodes from the chosen source seed to the target seed
};

struct TableCell {
  uint64_t time_ms = kUnreachable;
  double distance_m = 0;
};

// Queries on one hierarchy. Holds per-node search state, so one object serves one thread at a
// time; only the entries a search touched are reset afterwards.
class ChQuery {
 public:
  explicit ChQuery(const ContractionHierarchy& ch);

  // The fastest path from any source seed to any target seed, or none.
  std::optional<ChPath> shortest(std::span<const Seed> sources, std::span<const Seed> targets);

  // Times (and the distances along those paths) from every source to every target, row-major.
  std::vector<TableCell> table(std::span<const NodeIndex> sources, std::span<const NodeIndex> targets);

  const ContractionHierarchy& hierarchy() const { return ch_; }

 private:
  struct Side {
    std::vector<uint64_t> time;
    std::vector<double> distance;
    std::vector<std::pair<NodeIndex, NodeIndex>> parent;  // (previous node, middle) per node
    std::vector<NodeIndex> touched;
    std::vector<std::pair<uint64_t, NodeIndex>> heap;

    void reset();
    void reach(NodeIndex v, uint64_t t, double d, NodeIndex from, NodeIndex middle);
  };

  // Settles the next node of one side; false once the side is exhausted or past `bound`.
  template <bool Forward>
  bool step(Side& side, const Side& other, uint64_t bound, uint64_t& best, NodeIndex& meet);
  template <bool Forward>
  bool stalled(const Side& side, NodeIndex u) const;
  template <bool Forward>
  void relax(Side& side, NodeIndex u);
  template <bool Forward>
  void search_all(Side& side, NodeIndex start, std::vector<NodeIndex>& settled);

  // Appends the graph nodes of arc from -> to (bypassing `middle` when a shortcut), `from` excluded.
  void unpack(NodeIndex from, NodeIndex to, NodeIndex middle, std::vector<NodeIndex>& out) const;

  const ContractionHierarchy& ch_;
  Side forward_, backward_;
};

}  // namespace tovrik::routing::region
