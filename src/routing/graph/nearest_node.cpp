#include "routing/graph/nearest_node.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "routing/graph/geo.h"

namespace tovrik::routing::graph {

namespace {

constexpr double kPointsPerCell = 2.0;
constexpr size_t kMaxCells = size_t{1} << 22;

// Rounding in cell edges and in the bound itself is far below a centimetre; the slack keeps
// a cell that may hold an equally near node from being skipped.
double with_slack(double best_m) { return best_m + 0.01 + best_m * 1e-9; }

double half_sin_sq(double radians) {
  const double s = std::sin(radians / 2);
  return s * s;
}

double distance_from_hav(double h) {
  return kEarthDiameterM * std::asin(std::sqrt(std::clamp(h, 0.0, 1.0)));
}

bool in_range(double lat, double lon) {
  return std::isfinite(lat) && std::isfinite(lon) && std::abs(lat) <= 90 && std::abs(lon) <= 180;
}

}  // namespace

std::optional<NodeIndex> nearest_node_linear(const RoutingGraph& g, double lat, double lon) {
  const size_t n = g.node_count();
  if (n == 0) return std::nullopt;
  NodeIndex best = 0;
  double best_d = haversine_m(g.node_lat[0], g.node_lon[0], lat, lon);
  for (size_t i = 1; i < n; ++i) {
    const double d = haversine_m(g.node_lat[i], g.node_lon[i], lat, lon);
    if (d < best_d) {
      best_d = d;
      best = static_cast<NodeIndex>(i);
    }
  }
  return best;
}

NearestNodeIndex::NearestNodeIndex(const RoutingGraph& g) {
  const size_t n = g.node_count();
  if (n == 0) return;
  lat_min_ = lon_min_ = std::numeric_limits<double>::infinity();
  lat_max_ = lon_max_ = -std::numeric_limits<double>::infinity();
  min_cos_ = 1;
  for (size_t i = 0; i < n; ++i) {
    const double lat = g.node_lat[i], lon = g.node_lon[i];
    // The distance bounds hold on the sphere's ordinary coordinate ranges only.
    if (!in_range(lat, lon)) return;
    lat_min_ = std::min(lat_min_, lat);
    lat_max_ = std::max(lat_max_, lat);
    lon_min_ = std::min(lon_min_, lon);
    lon_max_ = std::max(lon_max_, lon);
  }
  min_cos_ = std::min(std::cos(lat_min_ * kDegToRad), std::cos(lat_max_ * kDegToRad));
  min_cos_ = std::max(0.0, min_cos_);

  const double height = lat_max_ - lat_min_;
  const double width = (lon_max_ - lon_min_) * std::max(0.01, std::cos((lat_min_ + lat_max_) / 2 * kDegToRad));
  const double cells = std::clamp(static_cast<double>(n) / kPointsPerCell, 1.0,
                                  static_cast<double>(kMaxCells));
  // Rows and columns follow the area's shape but never exceed the cell budget: a sliver of an
  // area (two nodes 1e-16 degrees apart) would otherwise ask for billions of rows.
  if (height <= 0 && width <= 0) {
    rows_ = cols_ = 1;
  } else if (height <= 0) {
    rows_ = 1;
    cols_ = static_cast<long>(cells);
  } else if (width <= 0) {
    rows_ = static_cast<long>(cells);
    cols_ = 1;
  } else {
    rows_ = std::lround(std::clamp(std::sqrt(cells * height / width), 1.0, cells));
    cols_ = std::lround(std::clamp(cells / static_cast<double>(rows_), 1.0, cells));
  }
  lat0_ = lat_min_;
  lon0_ = lon_min_;
  lat_step_ = height > 0 ? height / static_cast<double>(rows_) : 1;
  lon_step_ = lon_max_ > lon_min_ ? (lon_max_ - lon_min_) / static_cast<double>(cols_) : 1;
  // An extent of a few subnormals divided into rows can round to a step of zero.
  if (!(lat_step_ > 0)) {
    rows_ = 1;
    lat_step_ = 1;
  }
  if (!(lon_step_ > 0)) {
    cols_ = 1;
    lon_step_ = 1;
  }

  // Counting sort by cell; visiting nodes in index order keeps each cell ascending.
  const auto cell_of = [&](size_t i) {
    const long r = row_of(g.node_lat[i]);
    const long c = col_of(g.node_lon[i]);
    return static_cast<size_t>(r * cols_ + c);
  };
  cell_start_.assign(static_cast<size_t>(rows_ * cols_) + 1, 0);
  for (size_t i = 0; i < n; ++i) ++cell_start_[cell_of(i) + 1];
  for (size_t c = 1; c < cell_start_.size(); ++c) cell_start_[c] += cell_start_[c - 1];
  std::vector<uint32_t> fill(cell_start_.begin(), cell_start_.end() - 1);
  points_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    points_[fill[cell_of(i)]++] = {g.node_lat[i], g.node_lon[i], static_cast<NodeIndex>(i)};
  }
  usable_ = true;
}

// Cell coordinates are clamped as floating point before the cast: a far query point over a
// tiny step gives a quotient no integer holds.
long NearestNodeIndex::row_of(double lat) const {
  const double r = std::floor((lat - lat0_) / lat_step_);
  if (!(r > 0)) return 0;
  return r >= static_cast<double>(rows_ - 1) ? rows_ - 1 : static_cast<long>(r);
}

long NearestNodeIndex::col_of(double lon) const {
  const double c = std::floor((lon - lon0_) / lon_step_);
  if (!(c > 0)) return 0;
  return c >= static_cast<double>(cols_ - 1) ? cols_ - 1 : static_cast<long>(c);
}

double NearestNodeIndex::cell_bound_m(double lat, double lon, long row, long col) const {
  const double a = lat0_ + static_cast<double>(row) * lat_step_;
  const double b = a + lat_step_;
  const double c = lon0_ + static_cast<double>(col) * lon_step_;
  const double d = c + lon_step_;
  const double dlat = lat < a ? a - lat : (lat > b ? lat - b : 0.0);
  const double dlon = lon < c ? c - lon : (lon > d ? lon - d : 0.0);
  const double max_dlon = std::max(std::abs(lon_max_ - lon), std::abs(lon - lon_min_));
  const double lon_term = std::min(half_sin_sq(dlon * kDegToRad), half_sin_sq(max_dlon * kDegToRad));
  return distance_from_hav(half_sin_sq(dlat * kDegToRad) +
                           min_cos_ * std::cos(lat * kDegToRad) * lon_term);
}

double NearestNodeIndex::ring_bound_m(double lat, double lon, long row_lo, long row_hi,
                                      long col_lo, long col_hi) const {
  double h = std::numeric_limits<double>::infinity();
  if (row_lo > 0) {
    h = std::min(h, half_sin_sq(std::max(0.0, lat - (lat0_ + static_cast<double>(row_lo) * lat_step_)) * kDegToRad));
  }
  if (row_hi < rows_ - 1) {
    h = std::min(h, half_sin_sq(std::max(0.0, lat0_ + static_cast<double>(row_hi + 1) * lat_step_ - lat) * kDegToRad));
  }
  const double max_dlon = std::max(std::abs(lon_max_ - lon), std::abs(lon - lon_min_));
  const double lon_factor = min_cos_ * std::cos(lat * kDegToRad);
  auto lon_side = [&](double gap_deg) {
    return lon_factor *
           std::min(half_sin_sq(gap_deg * kDegToRad), half_sin_sq(max_dlon * kDegToRad));
  };
  if (col_lo > 0) {
    h = std::min(h, lon_side(std::max(0.0, lon - (lon0_ + static_cast<double>(col_lo) * lon_step_))));
  }
  if (col_hi < cols_ - 1) {
    h = std::min(h, lon_side(std::max(0.0, lon0_ + static_cast<double>(col_hi + 1) * lon_step_ - lon)));
  }
  if (std::isinf(h)) return std::numeric_limits<double>::infinity();
  return distance_from_hav(h);
}

std::optional<NodeIndex> NearestNodeIndex::nearest(const RoutingGraph& g, double lat,
                                                   double lon) const {
  if (!usable_ || !in_range(lat, lon) || points_.size() != g.node_count()) {
    return nearest_node_linear(g, lat, lon);
  }
  const long r0 = row_of(lat);
  const long c0 = col_of(lon);

  double best_d = std::numeric_limits<double>::infinity();
  NodeIndex best = std::numeric_limits<NodeIndex>::max();
  auto scan_cell = [&](long r, long c) {
    if (cell_bound_m(lat, lon, r, c) > with_slack(best_d)) return;
    const auto cell = static_cast<size_t>(r * cols_ + c);
    for (uint32_t k = cell_start_[cell]; k < cell_start_[cell + 1]; ++k) {
      const Point& p = points_[k];
      const double d = haversine_m(p.lat, p.lon, lat, lon);
      if (d < best_d || (d == best_d && p.index < best)) {
        best_d = d;
        best = p.index;
      }
    }
  };

  // Ring k: its top and bottom rows and its left and right columns, each only where it lies
  // inside the grid, so a ring costs its cells in the grid and no more.
  for (long k = 0;; ++k) {
    const long rlo = r0 - k, rhi = r0 + k, clo = c0 - k, chi = c0 + k;
    const long cfirst = std::max(0L, clo), clast = std::min(cols_ - 1, chi);
    if (rlo >= 0) {
      for (long c = cfirst; c <= clast; ++c) scan_cell(rlo, c);
    }
    if (rhi <= rows_ - 1 && rhi != rlo) {
      for (long c = cfirst; c <= clast; ++c) scan_cell(rhi, c);
    }
    const long rfirst = std::max(0L, rlo + 1), rlast = std::min(rows_ - 1, rhi - 1);
    if (clo >= 0) {
      for (long r = rfirst; r <= rlast; ++r) scan_cell(r, clo);
    }
    if (chi <= cols_ - 1 && chi != clo) {
      for (long r = rfirst; r <= rlast; ++r) scan_cell(r, chi);
    }
    if (rlo <= 0 && rhi >= rows_ - 1 && clo <= 0 && chi >= cols_ - 1) break;
    if (ring_bound_m(lat, lon, rlo, rhi, clo, chi) > with_slack(best_d)) break;
  }
  return best;
}

}  // namespace tovrik::routing::graph
