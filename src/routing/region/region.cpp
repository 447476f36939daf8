/*
 * Builds a region folder from an OSM extract and loads it back for routing. build_region reads the
 * extract, builds the graph, reorders parallel edges and contracts the graph. It then writes the
 * graph, then the hierarchy and finally the manifest, each through a temporary file that is
 * renamed into place. Region::load checks the manifest's format and version and reads the two
 * files the manifest names. It refuses a hierarchy whose stored digest does not match the graph
 * bytes. Both load and from_graph create the Snapper last, once graph_ has its final value,
 * because the Snapper keeps a reference to it.
 */
#include "routing/region/region.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <unistd.h>

#include "routing/graph/build.h"
#include "routing/graph/graph_file.h"
#include "routing/region/extract_reader.h"
#include "routing/region/hierarchy_file.h"

namespace tovrik::routing::region {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kGraphFile = "routing/graph.bin";
constexpr const char* kHierarchyFile = "routing/hierarchy.bin";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RegionError("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Written beside the target and renamed over it.
void write_file(const fs::path& path, std::string_view bytes) {
  // The process id in the temporary name stops two processes writing the same folder from sharing
  // one temporary file; the rename then replaces the target.
  const fs::path temp = path.string() + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing before the state test makes a failed write throw here, before any rename.
    out.flush();
    if (!out) throw RegionError("cannot write " + temp.string());
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) throw RegionError("cannot write " + path.string() + ": " + ec.message());
}

std::string utc_now() {
  const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  // The format gives year-month-day, a T, the time and a Z; the 32-byte buffer holds those 20
  // characters with room to spare.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

json bounds_of(const graph::RoutingGraph& g) {
  // An empty graph has no bounds and is recorded as null.
  if (g.node_count() == 0) return nullptr;
  // Starting from the infinities, the first node sets all four edges.
  double s = std::numeric_limits<double>::infinity(), w = s, n = -s, e = -s;
  for (size_t i = 0; i < g.node_count(); ++i) {
    s = std::min(s, g.node_lat[i]);
    n = std::max(n, g.node_lat[i]);
    w = std::min(w, g.node_lon[i]);
    e = std::max(e, g.node_lon[i]);
  }
  return json{{"south", s}, {"west", w}, {"north", n}, {"east", e}};
}

}  // namespace

// The cost is quadratic in each list's length, because every edge searches the edges before it for
// its target.
void fastest_parallel_edge_first(graph::RoutingGraph& g) {
  for (auto& list : g.adjacency) {
    // Rank each edge by where its target first appears, then by time: targets keep their order.
    std::vector<std::pair<size_t, size_t>> key(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      size_t first = i;
      for (size_t j = 0; j < i; ++j) {
        if (list[j].to == list[i].to) {
          first = j;
          break;
        }
      }
      // Example: targets B (time 5), C (time 3), B (time 2) get keys (0,0), (1,1), (0,2). Sorting
      // by first appearance and then by time gives B (2), B (5), C (3).
      key[i] = {first, i};
    }
    std::stable_sort(key.begin(), key.end(), [&](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return list[a.second].time_ms < list[b.second].time_ms;
    });
    std::vector<graph::Edge> sorted;
    sorted.reserve(list.size());
    for (const auto& [first, i] : key) sorted.push_back(list[i]);
    list = std::move(sorted);
  }
}

json build_region(const fs::path& extract, const fs::path& out_dir, const BuildProgress& progress,
                  const osm::XmlLimits& limits) {
  // progress may be empty. During contracting, the fractions after 0 come from contract's callback
  // as done / total, or 1 when total is 0.
  auto report = [&](std::string_view phase, double fraction) {
    if (progress) progress(phase, fraction);
  };
  report("reading extract", 0);
  osm::OsmData data;
  try {
    data = read_extract(extract, limits);
  } catch (const ExtractError& e) {
    // Extract failures leave as RegionError with the same message.
    throw RegionError(e.what());
  }
  report("reading extract", 1);

  report("building graph", 0);
  // The OSM ids are copied in data.nodes order before data is moved into graph::build.
  std::vector<int64_t> ids;
  ids.reserve(data.nodes.size());
  for (const auto& n : data.nodes) ids.push_back(n.id);
  auto g = graph::build(std::move(data));
  fastest_parallel_edge_first(g);
  const std::string graph_bytes = graph::serialize(g);
  report("building graph", 1);

  report("contracting", 0);
  HierarchyFile hf;
  // The digest covers exactly the bytes written to graph.bin, which Region::load hashes again to
  // pair the two files.
  hf.graph_digest = digest(graph_bytes);
  hf.osm_node_ids = std::move(ids);
  hf.hierarchy = contract(g, [&](size_t done, size_t total) {
    report("contracting", total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total));
  });

  report("writing", 0);
  std::error_code ec;
  // create_directories also creates out_dir itself when it is missing.
  fs::create_directories(out_dir / "routing", ec);
  if (ec) throw RegionError("cannot create " + (out_dir / "routing").string() + ": " + ec.message());
  // The manifest is written only after both data files are in place.
  write_file(out_dir / kGraphFile, graph_bytes);
  write_file(out_dir / kHierarchyFile, serialize_hierarchy(hf));

  json manifest = json::object();
  const fs::path manifest_path = out_dir / kManifestName;
  if (fs::exists(manifest_path, ec)) {
    // Sections written by other builds of this folder stay.
    manifest = json::parse(read_file(manifest_path), nullptr, false);
    // A failed parse returns a non-object value instead of throwing, and that value is replaced by
    // an empty object.
    if (!manifest.is_object()) manifest = json::object();
  }
  manifest["format"] = kManifestFormat;
  manifest["version"] = kManifestVersion;
  manifest["name"] = out_dir.filename().string();
  manifest["built_at"] = utc_now();
  // file_size reports failure through ec, so a size that cannot be read does not throw here.
  manifest["source"] = json{{"file", extract.filename().string()}, {"bytes", fs::file_size(extract, ec)}};
  manifest["bounds"] = bounds_of(g);
  manifest["routing"] = json{{"graph", kGraphFile},
                             {"hierarchy", kHierarchyFile},
                             {"nodes", g.node_count()},
                             {"edges", g.edge_count()},
                             {"shortcuts", hf.hierarchy.shortcut_count()}};
  write_file(manifest_path, manifest.dump(2) + "\n");
  report("writing", 1);
  return manifest;
}

std::unique_ptr<Region> Region::load(const fs::path& dir) {
  std::unique_ptr<Region> r(new Region());
  r->manifest_ = json::parse(read_file(dir / kManifestName), nullptr, false);
  const json& m = r->manifest_;
  if (!m.is_object() || m.value("format", "") != kManifestFormat) {
    throw RegionError((dir / kManifestName).string() + " is not a region manifest");
  }
  if (!m["version"].is_number_integer() || m["version"].get<int>() != kManifestVersion) {
    throw RegionError((dir / kManifestName).string() + " is from another version; build the region again");
  }
  const json routing = m.value("routing", json::object());
  if (!routing.is_object() || !routing.contains("graph") || !routing["graph"].is_string() ||
      !routing.contains("hierarchy") || !routing["hierarchy"].is_string()) {
    throw RegionError((dir / kManifestName).string() + " has no routing section");
  }
  // Paths in the manifest are taken relative to the region folder.
  const fs::path graph_path = dir / routing["graph"].get<std::string>();
  const fs::path hierarchy_path = dir / routing["hierarchy"].get<std::string>();
  std::string graph_bytes;
  try {
    // The operator built this file; no size limit, but the magic is still checked first.
    graph_bytes = graph::read_graph_bytes(graph_path, std::numeric_limits<uint64_t>::max());
    r->graph_ = graph::deserialize(graph_bytes);
  } catch (const std::exception& e) {
    throw RegionError(graph_path.string() + ": " + e.what());
  }
  HierarchyFile hf;
  try {
    hf = deserialize_hierarchy(read_file(hierarchy_path));
  } catch (const RegionError&) {
    throw;
  } catch (const std::exception& e) {
    throw RegionError(hierarchy_path.string() + ": " + e.what());
  }
  // The digest ties the hierarchy to these exact graph bytes, and the hierarchy's node count must
  // also equal the graph's.
  if (hf.graph_digest != digest(graph_bytes) || hf.hierarchy.node_count() != r->graph_.node_count()) {
    throw RegionError(hierarchy_path.string() + " was built from another graph; build the region again");
  }
  r->hierarchy_ = std::move(hf.hierarchy);
  r->osm_ids_ = std::move(hf.osm_node_ids);
  r->snapper_ = std::make_unique<Snapper>(r->graph_);
  return r;
}

std::unique_ptr<Region> Region::from_graph(graph::RoutingGraph g, std::vector<int64_t> osm_ids) {
  std::unique_ptr<Region> r(new Region());
  // Missing OSM ids become 0 and extra ones are dropped, so osm_node_id has an entry for every
  // graph node.
  osm_ids.resize(g.node_count(), 0);
  r->graph_ = std::move(g);
  r->hierarchy_ = contract(r->graph_);
  r->osm_ids_ = std::move(osm_ids);
  r->manifest_ = json::object();
  // The Snapper refers to graph_. That reference stays valid because the Region lives behind the
  // returned pointer.
  r->snapper_ = std::make_unique<Snapper>(r->graph_);
  return r;
}

}  // namespace tovrik::routing::region
