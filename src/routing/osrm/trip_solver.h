#pragma once

#include <cstddef>
#include <vector>

namespace tovrik::routing::osrm {

// A visiting order over n stops with travel costs cost[i * n + j] (not symmetric: one-way
// streets). Unreachable pairs carry kTripUnreachable.
struct TripProblem {
  size_t n = 0;
  std::vector<double> cost;
  bool roundtrip = true;
  bool fixed_start = false;  // stop 0 first
  bool fixed_end = false;    // stop n - 1 last (before the return, on a round trip)
};

inline constexpr double kTripUnreachable = 1e15;

// Every stop once, in visiting order. Exact (dynamic programming) up to 12 stops; above that an
// iterated local search (2-opt and segment moves from a nearest-neighbour start, with random
// restarts), deterministic for a given problem. A round trip starts at stop 0 unless only its
// end is fixed.
std::vector<size_t> solve_trip(const TripProblem& problem);

// The cost of visiting `order` (with the return leg on a round trip).
double trip_cost(const TripProblem& problem, const std::vector<size_t>& order);

}  // namespace tovrik::routing::osrm
