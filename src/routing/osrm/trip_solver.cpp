/*
 * Orders stops for a trip by turning every request into a directed cycle problem over a row-major
 * cost matrix and handing it to Cycle, which keeps node 0 at the front. Cycle picks a method by
 * size: direct listing up to 3 nodes, Held-Karp up to 13, and otherwise a nearest-neighbour start
 * improved by 2-opt and segment moves with double-bridge kicks. solve_trip then rotates the cycle
 * to its anchor stop, or, for an open path, cuts it at an added zero-cost dummy node.
 */
#include "routing/osrm/trip_solver.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <numeric>
#include <random>

namespace tovrik::routing::osrm {

namespace {

// A cycle problem over m nodes; the tour always keeps node 0 at position 0.
class Cycle {
 public:
  Cycle(size_t m, std::vector<double> cost) : m_(m), c_(std::move(cost)) {}

  // Row-major lookup, so c_ must hold m_ * m_ entries; c(a, b) need not equal c(b, a).
  double c(size_t a, size_t b) const { return c_[a * m_ + b]; }

  double tour_cost(const std::vector<size_t>& t) const {
    double sum = 0;
    // The modulo adds the closing leg from the last node back to t[0].
    for (size_t k = 0; k < t.size(); ++k) sum += c(t[k], t[(k + 1) % t.size()]);
    return sum;
  }

  std::vector<size_t> solve() const {
    if (m_ <= 3) {
      std::vector<size_t> t(m_);
      std::iota(t.begin(), t.end(), 0);
      // With three nodes there are only two directed cycles through 0, so 0, 2, 1 is tried against
      // 0, 1, 2, and a tie keeps 0, 1, 2.
      if (m_ == 3 && c(0, 2) + c(2, 1) + c(1, 0) < tour_cost(t)) t = {0, 2, 1};
      return t;
    }
    // Held-Karp stores 2^(m-1) * (m-1) entries, 4096 * 12 at m = 13, and every index it keeps in
    // prev fits a uint8_t.
    if (m_ <= 13) return exact();
    return iterated_local_search();
  }

 private:
  // Held-Karp over subsets of nodes 1..m-1.
  std::vector<size_t> exact() const {
    const size_t k = m_ - 1;
    const size_t subsets = size_t{1} << k;
    const double inf = std::numeric_limits<double>::infinity();
    // best[mask * k + j] is the cheapest path that leaves 0, visits exactly the nodes in mask (bit
    // j meaning node j + 1) and ends at node j + 1; prev holds the bit of the node before it.
    std::vector<double> best(subsets * k, inf);
    std::vector<uint8_t> prev(subsets * k, 0);
    for (size_t j = 0; j < k; ++j) best[(size_t{1} << j) * k + j] = c(0, j + 1);
    // Ascending masks suffice because every transition adds a bit, so mask | bit(next) is always
    // larger than mask and is handled later.
    for (size_t mask = 1; mask < subsets; ++mask) {
      for (size_t j = 0; j < k; ++j) {
        const double here = best[mask * k + j];
        if (!(mask >> j & 1) || here == inf) continue;
        for (size_t next = 0; next < k; ++next) {
          if (mask >> next & 1) continue;
          const size_t to = (mask | size_t{1} << next) * k + next;
          const double v = here + c(j + 1, next + 1);
          if (v < best[to]) {
            best[to] = v;
            prev[to] = static_cast<uint8_t>(j);
          }
        }
      }
    }
    const size_t full = subsets - 1;
    size_t last = 0;
    double total = inf;
    // Closes each full path back to node 0 and keeps the cheapest ending; a tie goes to the lower
    // j.
    for (size_t j = 0; j < k; ++j) {
      const double v = best[full * k + j] + c(j + 1, 0);
      if (v < total) {
        total = v;
        last = j;
      }
    }
    std::vector<size_t> tour;
    size_t mask = full;
    // Walks prev backwards and clears each node's bit as it goes. The loop stops once mask is
    // empty, so the unset prev of a one-node mask is never followed. The final reversal puts 0
    // first.
    for (size_t j = last;;) {
      tour.push_back(j + 1);
      const size_t p = prev[mask * k + j];
      mask &= ~(size_t{1} << j);
      if (mask == 0) break;
      j = p;
    }
    tour.push_back(0);
    std::reverse(tour.begin(), tour.end());
    return tour;
  }

  // Greedy start: from the last placed node, take the cheapest unvisited one; the strict < sends
  // ties to the lowest index.
  std::vector<size_t> nearest_neighbour() const {
    std::vector<size_t> t{0};
    std::vector<uint8_t> used(m_, 0);
    used[0] = 1;
    while (t.size() < m_) {
      size_t best = 0;
      double best_cost = std::numeric_limits<double>::infinity();
      for (size_t j = 0; j < m_; ++j) {
        if (!used[j] && c(t.back(), j) < best_cost) {
          best_cost = c(t.back(), j);
          best = j;
        }
      }
      used[best] = 1;
      t.push_back(best);
    }
    return t;
  }

  // Reverses t[i+1..j] when that shortens the tour; the reversed part's own direction counts.
  bool two_opt(std::vector<size_t>& t) const {
    bool improved = false;
    // i starts at 0 and every reversal begins at i + 1, so t[0] never moves. forward and backward
    // hold the cost of t[i+1..j] in tour order and in reverse, each extended by one arc as j
    // grows, because costs are asymmetric.
    for (size_t i = 0; i + 2 < m_; ++i) {
      double forward = 0, backward = 0;
      for (size_t j = i + 2; j < m_; ++j) {
        forward += c(t[j - 1], t[j]);
        backward += c(t[j], t[j - 1]);
        // At j = m_ - 1 the wrap to t[0] makes the segment run to the end of the tour.
        const size_t after = t[(j + 1) % m_];
        const double before = c(t[i], t[i + 1]) + forward + c(t[j], after);
        const double now = c(t[i], t[j]) + backward + c(t[i + 1], after);
        if (now < before - 1e-9) {
          std::reverse(t.begin() + static_cast<std::ptrdiff_t>(i) + 1, t.begin() + static_cast<std::ptrdiff_t>(j) + 1);
          improved = true;
          // After a reversal both sums are rebuilt from the new order, so later j keep extending
          // correct totals.
          forward = backward = 0;
          for (size_t k = i + 2; k <= j; ++k) {
            forward += c(t[k - 1], t[k]);
            backward += c(t[k], t[k - 1]);
          }
        }
      }
    }
    return improved;
  }

  // Moves a run of 1 to 3 stops elsewhere in the tour, keeping its direction.
  bool segment_moves(std::vector<size_t>& t) const {
    bool improved = false;
    for (size_t len = 1; len <= 3; ++len) {
      // i starts at 1, so the run never contains t[0]. removed is what taking the run out saves,
      // and added is what putting it between t[p] and t[p + 1] costs.
      for (size_t i = 1; i + len <= m_; ++i) {
        const size_t first = t[i], last = t[i + len - 1];
        const size_t before = t[i - 1], after = t[(i + len) % m_];
        const double removed = c(before, first) + c(last, after) - c(before, after);
        for (size_t p = 0; p < m_; ++p) {
          if (p + 1 >= i && p < i + len) continue;  // inside or right before the run
          const size_t a = t[p], b = t[(p + 1) % m_];
          const double added = c(a, first) + c(last, b) - c(a, b);
          if (added < removed - 1e-9) {
            std::vector<size_t> run(t.begin() + static_cast<std::ptrdiff_t>(i), t.begin() + static_cast<std::ptrdiff_t>(i + len));
            t.erase(t.begin() + static_cast<std::ptrdiff_t>(i), t.begin() + static_cast<std::ptrdiff_t>(i + len));
            // Positions after the run shift left by len once it is erased. Example: m_ = 6, t = 0
            // 1 2 3 4 5, len = 1, i = 2, p = 4: erasing gives 0 1 3 4 5, at = 4, and the result is
            // 0 1 3 4 2 5.
            const size_t at = (p < i ? p : p - len) + 1;
            t.insert(t.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
            improved = true;
            // Only the first improving place is taken; the scan then goes on with the next i on
            // the changed tour.
            break;
          }
        }
      }
    }
    return improved;
  }

  void local_search(std::vector<size_t>& t) const {
    // Alternates the two moves until neither improves, capped at 100 rounds.
    for (int round = 0; round < 100; ++round) {
      const bool a = two_opt(t);
      const bool b = segment_moves(t);
      if (!a && !b) break;
    }
  }

  std::vector<size_t> iterated_local_search() const {
    std::vector<size_t> best = nearest_neighbour();
    while (two_opt(best)) {
    }
    local_search(best);
    double best_cost = tour_cost(best);
    // The seed depends only on m_, so the cut points repeat for equal sizes; the 150 ms deadline
    // can still end the loop before kicks is reached.
    std::mt19937 rng(static_cast<uint32_t>(m_));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    const int kicks = m_ <= 200 ? 300 : 60;
    for (int k = 0; k < kicks && std::chrono::steady_clock::now() < deadline; ++k) {
      // Double bridge: cut into four parts A B C D (A holds position 0) and join as A C B D.
      std::uniform_int_distribution<size_t> cut(1, m_ - 1);
      size_t p[3] = {cut(rng), cut(rng), cut(rng)};
      std::sort(p, p + 3);
      // Equal cuts would leave B or C empty, so such a draw is skipped but still counts as a kick.
      // Example: m_ = 10, p = 2, 5, 7 turns 0 1 | 2 3 4 | 5 6 | 7 8 9 into 0 1 5 6 2 3 4 7 8 9.
      if (p[0] == p[1] || p[1] == p[2]) continue;
      std::vector<size_t> t(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(p[0]));
      t.insert(t.end(), best.begin() + static_cast<std::ptrdiff_t>(p[1]), best.begin() + static_cast<std::ptrdiff_t>(p[2]));
      t.insert(t.end(), best.begin() + static_cast<std::ptrdiff_t>(p[0]), best.begin() + static_cast<std::ptrdiff_t>(p[1]));
      t.insert(t.end(), best.begin() + static_cast<std::ptrdiff_t>(p[2]), best.end());
      local_search(t);
      const double cost = tour_cost(t);
      // Only strict improvements replace best, so every kick perturbs the best tour found so far.
      if (cost < best_cost - 1e-9) {
        best = std::move(t);
        best_cost = cost;
      }
    }
    return best;
  }

  size_t m_;
  std::vector<double> c_;
};

}  // namespace

double trip_cost(const TripProblem& p, const std::vector<size_t>& order) {
  double sum = 0;
  // Sums the consecutive legs of order; the closing leg is added only on a round trip with a
  // non-empty order.
  for (size_t k = 0; k + 1 < order.size(); ++k) sum += p.cost[order[k] * p.n + order[k + 1]];
  if (p.roundtrip && !order.empty()) sum += p.cost[order.back() * p.n + order.front()];
  return sum;
}

std::vector<size_t> solve_trip(const TripProblem& p) {
  const size_t n = p.n;
  // No stops gives an empty order, and one stop gives just 0.
  if (n <= 1) return std::vector<size_t>(n, 0);
  // A round trip with both ends fixed is solved as an open path from 0 to n - 1.
  const bool path = !p.roundtrip || (p.fixed_start && p.fixed_end);
  if (!path) {
    auto tour = Cycle(n, p.cost).solve();
    // Start at stop 0, or end at the last stop when only the end is fixed.
    const size_t anchor = p.fixed_end && !p.fixed_start ? n - 1 : 0;
    const auto at = std::find(tour.begin(), tour.end(), anchor);
    std::rotate(tour.begin(), at, tour.end());
    // rotate puts the anchor first; for an anchor of n - 1, one more left rotation moves it to the
    // back. Example: 3 0 1 2 becomes 0 1 2 3.
    if (anchor == n - 1) std::rotate(tour.begin(), tour.begin() + 1, tour.end());
    return tour;
  }
  // An open path (a round trip with both ends fixed is the path from first to last plus a
  // return leg of fixed cost): a cycle through one extra node that costs nothing to leave for an
  // allowed start or to reach from an allowed end.
  const size_t m = n + 1, dummy = n;
  // Arcs into or out of dummy default to kTripUnreachable, so the cheapest cycle breaks only
  // between an allowed end and an allowed start.
  std::vector<double> c(m * m, kTripUnreachable);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) c[i * m + j] = p.cost[i * n + j];
    // With fixed_start set, only stop 0 may follow dummy; with fixed_end set, only n - 1 may
    // precede it. Example: n = 3 with only fixed_start: dummy -> 0 costs 0, while dummy -> 1 and
    // dummy -> 2 cost kTripUnreachable.
    if (!p.fixed_start || i == 0) c[dummy * m + i] = 0;
    if (!p.fixed_end || i == n - 1) c[i * m + dummy] = 0;
  }
  auto tour = Cycle(m, std::move(c)).solve();
  const auto at = std::find(tour.begin(), tour.end(), dummy);
  std::rotate(tour.begin(), at, tour.end());
  // Rotating dummy to the front and dropping it leaves the path in visiting order from its start.
  tour.erase(tour.begin());
  return tour;
}

}  // namespace tovrik::routing::osrm
