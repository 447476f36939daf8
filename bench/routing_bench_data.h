#pragma once
// Inputs of the routing benchmarks: the Monaco extract and a synthetic street grid, both also
// rendered as an Overpass answer.

#include <charconv>
#include <filesystem>
#include <random>
#include <string>

#include "routing/osm/osm_data.h"
#include "routing/osm/osm_xml.h"

namespace routing_bench {

namespace osm = tovrik::routing::osm;

inline std::filesystem::path source_dir() {
  return std::filesystem::path(__FILE__).parent_path().parent_path();
}

inline const osm::OsmData& monaco_osm() {
  static const osm::OsmData data =
      osm::read_osm_xml(source_dir() / "tests" / "fixtures" / "osm" / "monaco.osm.gz");
  return data;
}

// side x side intersections about 80 m apart: two-way residential streets, every fifth one a
// primary road with a posted speed, every seventh a one-way street.
inline osm::OsmData grid_osm(int side) {
  osm::OsmData d;
  const double step = 0.0008;
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> jitter(-0.0001, 0.0001);
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) {
      d.nodes.push_back({1000000 + r * side + c, 40 + r * step + jitter(rng),
                         -74 + c * step * 1.3 + jitter(rng)});
    }
  }
  auto street = [&](int k, bool across) {
    osm::OsmWay w;
    w.highway = k % 5 == 0 ? "primary" : "residential";
    w.name = (across ? "Street " : "Avenue ") + std::to_string(k);
    if (k % 5 == 0) w.maxspeed_mph = 40;
    if (k % 7 == 3) w.direction = osm::Direction::Forward;
    for (int i = 0; i < side; ++i) {
      w.node_ids.push_back(1000000 + (across ? k * side + i : i * side + k));
    }
    return w;
  };
  for (int k = 0; k < side; ++k) d.ways.push_back(street(k, true));
  for (int k = 0; k < side; ++k) d.ways.push_back(street(k, false));
  return d;
}

inline void append_number(std::string& out, double v) {
  char buf[64];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
}

// The answer Overpass would send for this data (nodes first, then ways with their tags).
inline std::string to_overpass_json(const osm::OsmData& d) {
  std::string out = R"({"version":0.6,"generator":"Overpass API","elements":[)";
  bool first = true;
  auto sep = [&] {
    if (!first) out += ",\n";
    first = false;
  };
  for (const auto& n : d.nodes) {
    sep();
    out += R"({"type":"node","id":)" + std::to_string(n.id) + R"(,"lat":)";
    append_number(out, n.lat);
    out += R"(,"lon":)";
    append_number(out, n.lon);
    out += "}";
  }
  int id = 1;
  for (const auto& w : d.ways) {
    sep();
    out += R"({"type":"way","id":)" + std::to_string(id++) + R"(,"nodes":[)";
    for (size_t i = 0; i < w.node_ids.size(); ++i) {
      if (i) out += ",";
      out += std::to_string(w.node_ids[i]);
    }
    out += R"(],"tags":{"highway":")" + w.highway + "\"";
    // names in the extract are plain texts without quotes or backslashes
    if (!w.name.empty() && w.name.find_first_of("\"\\") == std::string::npos) {
      out += R"(,"name":")" + w.name + "\"";
    }
    if (w.direction == osm::Direction::Forward) out += R"(,"oneway":"yes")";
    if (w.maxspeed_mph) out += R"(,"maxspeed":")" + std::to_string(static_cast<int>(*w.maxspeed_mph)) + " mph\"";
    out += "}}";
  }
  out += "]}";
  return out;
}

}  // namespace routing_bench
