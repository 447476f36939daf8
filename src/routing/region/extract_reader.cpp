/*
 * Reads an OSM extract into osm::OsmData, choosing the PBF reader when the file starts like a PBF
 * header and the XML reader otherwise. The PBF path reads the file twice with libosmium: first it
 * keeps routable ways and collects their node ids, then it keeps only those nodes. Any error other
 * than ExtractError is rethrown as ExtractError prefixed with the file name.
 */
#include "routing/region/extract_reader.h"

#include <array>
#include <cstring>
#include <fstream>
#include <unordered_set>

#include <osmium/io/pbf_input.hpp>
#include <osmium/io/reader.hpp>
#include <osmium/osm/node.hpp>
#include <osmium/osm/way.hpp>

#include "routing/osm/osm_xml.h"
#include "routing/osm/overpass_query.h"

namespace tovrik::routing::region {

namespace {

// Two passes, as the XML reader keeps them: ways first (to know which nodes count), then nodes.
osm::OsmData read_pbf(const std::filesystem::path& path) {
  osm::OsmData data;
  std::unordered_set<int64_t> used;
  {
    osmium::io::Reader reader(osmium::io::File(path.string(), "pbf"), osmium::osm_entity_bits::way);
    while (osmium::memory::Buffer buffer = reader.read()) {
      for (const auto& way : buffer.select<osmium::Way>()) {
        osm::WayTags tags;
        for (const auto& tag : way.tags()) {
          // Only tags that WayTags offers a slot for are kept.
          if (auto* slot = tags.slot(tag.key())) *slot = tag.value();
        }
        if (!tags.highway || !osm::is_routable_highway(*tags.highway)) continue;
        std::vector<int64_t> ids;
        ids.reserve(way.nodes().size());
        for (const auto& ref : way.nodes()) ids.push_back(ref.ref());
        if (auto kept = osm::make_way(std::move(ids), std::move(tags))) {
          // Node ids come only from ways that make_way accepts, and only the ids it kept.
          used.insert(kept->node_ids.begin(), kept->node_ids.end());
          data.ways.push_back(std::move(*kept));
        }
      }
    }
    reader.close();
  }
  osmium::io::Reader reader(osmium::io::File(path.string(), "pbf"), osmium::osm_entity_bits::node);
  while (osmium::memory::Buffer buffer = reader.read()) {
    for (const auto& node : buffer.select<osmium::Node>()) {
      const auto loc = node.location();
      // Nodes with an invalid location are dropped.
      if (!loc.valid() || used.erase(node.id()) == 0) continue;  // erase: each node once
      data.nodes.push_back({node.id(), loc.lat(), loc.lon()});
    }
  }
  reader.close();
  return data;
}

}  // namespace

bool looks_like_pbf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<char, 15> head{};
  // Files shorter than 15 bytes are not taken as PBF and go to the XML reader.
  if (!in.read(head.data(), head.size())) return false;
  // 4-byte header length, then field 1 (type) as a 9-byte string.
  return head[4] == 0x0a && head[5] == 0x09 && std::memcmp(head.data() + 6, "OSMHeader", 9) == 0;
}

osm::OsmData read_extract(const std::filesystem::path& file, const osm::XmlLimits& limits) {
  std::error_code ec;
  // Checked first, so a missing file gives a plain message instead of a reader error.
  if (!std::filesystem::is_regular_file(file, ec)) throw ExtractError("cannot read " + file.string() + ": no such file");
  try {
    if (looks_like_pbf(file)) return read_pbf(file);
    return osm::read_osm_xml(file, limits);
  } catch (const ExtractError&) {
    throw;
  } catch (const std::exception& e) {
    throw ExtractError(file.string() + ": " + e.what());
  }
}

}  // namespace tovrik::routing::region
