#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "routing/graph/routing_graph.h"
#include "routing/osm/osm_xml.h"
#include "routing/region/contraction.h"
#include "routing/region/snapping.h"

namespace tovrik::routing::region {

// A region folder: `region.json` (the manifest) and one subfolder per kind of data. The routing
// part is `routing/graph.bin` (the host's graph file format) and `routing/hierarchy.bin`. Other
// parts add their own subfolder and manifest section; readers skip sections they do not know.
inline constexpr const char* kManifestName = "region.json";
inline constexpr const char* kManifestFormat = "tovrik-region";
inline constexpr int kManifestVersion = 1;

class RegionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Phase name ("reading extract", "building graph", "contracting", "writing") and the fraction of
// that phase done, from 0 to 1.
using BuildProgress = std::function<void(std::string_view phase, double fraction)>;

// Reads the extract (PBF, or OSM XML plain or gzip), builds the graph with the host's way rules
// and speeds, contracts it and writes the folder; answers the manifest. Files are written under
// temporary names and renamed, the manifest last, so an interrupted build never leaves a folder
// that looks complete. `limits` bound an XML extract. Throws RegionError.
nlohmann::json build_region(const std::filesystem::path& extract, const std::filesystem::path& out_dir,
                            const BuildProgress& progress = {}, const osm::XmlLimits& limits = {});

// The region's graph with parallel edges reordered so the fastest comes first: the route
// description takes the first edge between two nodes, and must report the time the search used.
void fastest_parallel_edge_first(graph::RoutingGraph& g);

// A loaded region, ready for queries from any number of threads.
class Region {
 public:
  // Throws RegionError naming the file that is missing, from another version or inconsistent.
  static std::unique_ptr<Region> load(const std::filesystem::path& dir);
  // A region of a graph made in memory (tests, benchmarks): contracted here, no manifest.
  static std::unique_ptr<Region> from_graph(graph::RoutingGraph g, std::vector<int64_t> osm_ids);

  const graph::RoutingGraph& graph() const { return graph_; }
  const ContractionHierarchy& hierarchy() const { return hierarchy_; }
  const Snapper& snapper() const { return *snapper_; }
  int64_t osm_node_id(graph::NodeIndex v) const { return osm_ids_[v]; }
  const nlohmann::json& manifest() const { return manifest_; }

 private:
  Region() = default;

  nlohmann::json manifest_;
  graph::RoutingGraph graph_;
  ContractionHierarchy hierarchy_;
  std::vector<int64_t> osm_ids_;
  std::unique_ptr<Snapper> snapper_;
};

}  // namespace tovrik::routing::region
