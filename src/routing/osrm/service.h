#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "routing/osrm/request.h"
#include "routing/osrm/route_object.h"
#include "routing/region/ch_query.h"
#include "routing/region/region.h"

namespace tovrik::routing::osrm {

// Limits of one request; larger ones answer "TooBig".
struct ServiceLimits {
  size_t max_route_coordinates = 500;
  size_t max_table_size = 100;  // sources and destinations, each
  size_t max_trip_coordinates = 100;
  size_t max_nearest_results = 100;
  double max_snap_distance_m = 1000;  // farther from every road: "NoSegment"
};

struct HttpAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The routing API the pages call (route, table, trip, nearest) over one region, in the request
// and answer shapes and error codes of the OSRM HTTP API. Knows nothing of the transport: a
// method, a path below the service's prefix and a raw query string go in, an answer comes out.
// Safe to call from many threads at once.
class OsrmService {
 public:
  OsrmService(std::shared_ptr<const region::Region> region, ServiceLimits limits);

  HttpAnswer handle(std::string_view method, std::string_view path, std::string_view query) const;

  // The answer object of a parsed request. Throws OsrmError.
  nlohmann::json answer(const OsrmRequest& request) const;

 private:
  // A query object lent to one request at a time.
  class QueryLease;

  struct Waypoint {
    region::Snap snap;
    std::optional<std::pair<double, double>> bearing;  // value, range in degrees
  };

  std::vector<Waypoint> snap_all(const OsrmRequest& request) const;
  nlohmann::json waypoint_json(const region::Snap& snap, bool hint) const;

  nlohmann::json route(const OsrmRequest& request) const;
  nlohmann::json table(const OsrmRequest& request) const;
  nlohmann::json trip(const OsrmRequest& request) const;
  nlohmann::json nearest(const OsrmRequest& request) const;

  // The fastest path between two waypoints; `avoid` is a first step not to take (the way the
  // previous leg came in). Falls back to an unconstrained search. Throws NoRoute.
  graph::Path leg_path(region::ChQuery& query, const Waypoint& from, const Waypoint& to,
                       graph::NodeIndex avoid) const;

  std::shared_ptr<const region::Region> region_;
  ServiceLimits limits_;
  mutable std::mutex pool_mutex_;
  mutable std::vector<std::unique_ptr<region::ChQuery>> pool_;
};

class OsrmService::QueryLease {
 public:
  explicit QueryLease(const OsrmService& s) : service_(s) {
    std::lock_guard lock(s.pool_mutex_);
    if (!s.pool_.empty()) {
      query_ = std::move(s.pool_.back());
      s.pool_.pop_back();
    }
    if (!query_) query_ = std::make_unique<region::ChQuery>(s.region_->hierarchy());
  }
  ~QueryLease() {
    std::lock_guard lock(service_.pool_mutex_);
    service_.pool_.push_back(std::move(query_));
  }
  region::ChQuery& operator*() { return *query_; }

 private:
  const OsrmService& service_;
  std::unique_ptr<region::ChQuery> query_;
};

}  // namespace tovrik::routing::osrm
