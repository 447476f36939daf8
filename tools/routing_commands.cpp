// tovrik-cli graph-build / graph-info / route: build a routing graph file from an Overpass answer
// or an OSM extract, inspect one, and answer routes from one exactly as the desktop host does.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/command_error.h"
#include "routing/graph/build.h"
#include "routing/graph/graph_file.h"
#include "routing/loaded_graph.h"
#include "routing/osm/osm_xml.h"
#include "routing/osm/parse.h"
#include "tools/cli_commands.h"

namespace tovrik::cli {

namespace {

using nlohmann::json;

// Returns 1 for a runtime failure, while usage_error returns 2.
int fail(const std::string& text) {
  std::fprintf(stderr, "tovrik-cli: %s\n", text.c_str());
  return 1;
}

int usage_error(const char* usage) {
  std::fprintf(stderr, "%s", usage);
  return 2;
}

// Prints compact JSON on exactly one line, so each answer is one line of output.
void print_line(const nlohmann::ordered_json& value) {
  const std::string text = value.dump();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

// "--name value" pairs; false when a word is not a known option or lacks its value.
bool read_options(const Words& args, std::initializer_list<const char*> names,
                  std::map<std::string, std::string>& out) {
  // Unlike the team command's flag reader, this one refuses any option not in names. A repeated
  // option keeps its last value.
  for (size_t i = 0; i < args.size(); ++i) {
    bool known = false;
    for (const char* n : names) known = known || args[i] == n;
    if (!known || i + 1 >= args.size()) return false;
    out[args[i]] = args[i + 1];
    ++i;
  }
  return true;
}

// Returns an empty optional only when the file cannot be opened.
std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A finite decimal number: "nan" or "inf" would snap to an arbitrary node.
std::optional<double> parse_number(const std::string& text) {
  try {
    size_t used = 0;
    const double v = std::stod(text, &used);
    if (used != text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A whole number of at least 1 (a size limit).
std::optional<uint64_t> parse_limit(const std::string& text) {
  // The same rules as the region command's limit reader: digits only, the whole string, at least
  // 1.
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v == 0) return std::nullopt;
  return v;
}

bool parse_point(const std::string& text, double& lat, double& lon) {
  // Splits at the first comma, so "52.5,13.4" gives lat 52.5 and lon 13.4. "52.5,13.4,1" fails,
  // because "13.4,1" is not a number. No range check is applied.
  const auto comma = text.find(',');
  if (comma == std::string::npos) return false;
  const auto a = parse_number(text.substr(0, comma));
  const auto b = parse_number(text.substr(comma + 1));
  if (!a || !b) return false;
  lat = *a;
  lon = *b;
  return true;
}

// A CommandError from reading the file becomes the error text and an empty result.
std::optional<routing::graph::RoutingGraph> load_graph(const std::string& path, uint64_t max_bytes,
                                                       std::string& error) {
  try {
    return routing::graph::read_graph_file(path, max_bytes);
  } catch (const CommandError& e) {
    error = e.what();
    return std::nullopt;
  }
}

constexpr const char* kBuildUsage =
    "usage: tovrik-cli graph-build (--overpass FILE.json | --osm FILE.osm[.gz]) --out FILE.bin\n"
    "                             [--max-extract-bytes N] [--max-token-bytes N]\n"
    "Builds the routing graph file the desktop host would write for an Overpass answer, or for\n"
    "an OSM XML extract (keeping the ways the host's Overpass query selects), and prints\n"
    "{\"nodes\", \"edges\", \"file_bytes\"}. The limits apply to an extract: its unpacked size\n"
    "and the longest tag or text in it.\n";

constexpr const char* kRouteUsage =
    "usage: tovrik-cli route --graph FILE.bin --from LAT,LON --to LAT,LON [--bearing DEG]\n"
    "       tovrik-cli route --graph FILE.bin --batch FILE\n"
    "       (either with [--max-graph-bytes N], the largest graph file read)\n"
    "Prints the route answer of compute_local_route. With --batch, reads one query per line\n"
    "(fromLat fromLon toLat toLon [bearing]) and prints one line each: distance_m, duration_s\n"
    "and micros (time inside the process), or {\"error\": text}.\n";

// Parses one batch query and times one route, turning any failure into an {"error": text} object.
json batch_line(routing::LoadedGraph& loaded, const std::string& line) {
  std::istringstream words(line);
  routing::RoutePoints p;
  std::string word[5];
  // The first four words are required and a fifth is optional. The later `words >> extra` check
  // refuses a sixth word.
  const bool read = static_cast<bool>(words >> word[0] >> word[1] >> word[2] >> word[3]);
  const bool has_bearing = read && static_cast<bool>(words >> word[4]);
  std::optional<double> n[5];
  for (int i = 0; i < (has_bearing ? 5 : 4); ++i) n[i] = parse_number(word[i]);
  std::string extra;
  // "1 2 3 4" passes, "1 2 3" fails the read, and "1 2 3 4 x" fails on the bearing. "1 2 3 4 5 6"
  // fails on the extra word.
  if (!read || !n[0] || !n[1] || !n[2] || !n[3] || (has_bearing && !n[4]) || (words >> extra)) {
    return json{{"error", "expected: fromLat fromLon toLat toLon [bearing]"}};
  }
  p = {*n[0], *n[1], *n[2], *n[3], has_bearing ? n[4] : std::nullopt};
  // The clock starts after parsing, so micros covers only route_on_graph.
  const auto t0 = std::chrono::steady_clock::now();
  try {
    json result = routing::route_on_graph(loaded, p);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - t0)
                            .count();
    // Only distance and duration are kept from the full route answer.
    return json{{"distance_m", result["distance_m"]},
                {"duration_s", result["duration_s"]},
                {"micros", micros}};
  } catch (const CommandError& e) {
    return json{{"error", e.what()}};
  }
}

}  // namespace

int graph_build(const Words& args) {
  std::map<std::string, std::string> opt;
  // Equal contains() results mean both or neither of --overpass and --osm were given; either way
  // it is a usage error.
  if (!read_options(args, {"--overpass", "--osm", "--out", "--max-extract-bytes", "--max-token-bytes"},
                    opt) ||
      !opt.contains("--out") || opt.contains("--overpass") == opt.contains("--osm")) {
    return usage_error(kBuildUsage);
  }
  // The limits are used only when reading an OSM XML extract.
  routing::osm::XmlLimits limits;
  if (opt.contains("--max-extract-bytes")) {
    const auto v = parse_limit(opt["--max-extract-bytes"]);
    if (!v) return usage_error(kBuildUsage);
    limits.max_unpacked_bytes = *v;
  }
  if (opt.contains("--max-token-bytes")) {
    const auto v = parse_limit(opt["--max-token-bytes"]);
    if (!v) return usage_error(kBuildUsage);
    limits.max_token_bytes = *v;
  }
  routing::osm::OsmData data;
  if (opt.contains("--overpass")) {
    const auto text = read_whole_file(opt["--overpass"]);
    if (!text) return fail("cannot read " + opt["--overpass"]);
    try {
      data = routing::osm::parse(*text);
    } catch (const routing::osm::DecodeError& e) {
      return fail("Parse error from " + opt["--overpass"] + ": " + e.what());
    }
  } else {
    try {
      data = routing::osm::read_osm_xml(opt["--osm"], limits);
    } catch (const routing::osm::XmlReadError& e) {
      return fail(e.what());
    }
  }
  const auto g = routing::graph::build(std::move(data));
  const std::string bytes = routing::graph::serialize(g);
  // The output is truncated before writing. close() runs before the check, so a failure on write
  // or on flush is caught.
  std::ofstream out(opt["--out"], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail("cannot write " + opt["--out"]);
  print_line(json{{"nodes", g.node_count()}, {"edges", g.edge_count()}, {"file_bytes", bytes.size()}});
  return 0;
}

int graph_info(const Words& args) {
  constexpr const char* kUsage = "usage: tovrik-cli graph-info FILE.bin [--max-graph-bytes N]\n";
  std::map<std::string, std::string> opt;
  // The first word is the graph file; only the words after it are parsed as options.
  if (args.empty() || !read_options(Words(args.begin() + 1, args.end()), {"--max-graph-bytes"}, opt)) {
    return usage_error(kUsage);
  }
  uint64_t max_bytes = routing::graph::kDefaultMaxGraphFileBytes;
  if (opt.contains("--max-graph-bytes")) {
    const auto v = parse_limit(opt["--max-graph-bytes"]);
    if (!v) return usage_error(kUsage);
    max_bytes = *v;
  }
  std::string error;
  const auto g = load_graph(args[0], max_bytes, error);
  if (!g) return fail(error);
  json info{{"nodes", g->node_count()}, {"edges", g->edge_count()}};
  if (g->node_count() > 0) {
    // The bounds start at plus and minus infinity, so the first node sets all four. Each later
    // node can only widen them.
    double s = std::numeric_limits<double>::infinity(), w = s, n = -s, e = -s;
    for (size_t i = 0; i < g->node_count(); ++i) {
      s = std::min(s, g->node_lat[i]);
      n = std::max(n, g->node_lat[i]);
      w = std::min(w, g->node_lon[i]);
      e = std::max(e, g->node_lon[i]);
    }
    info["bounds"] = json{{"south", s}, {"west", w}, {"north", n}, {"east", e}};
  } else {
    // A graph with no nodes reports null bounds instead of infinities.
    info["bounds"] = nullptr;
  }
  info["strings"] = g->strings;
  print_line(info);
  return 0;
}

int route(const Words& args) {
  std::map<std::string, std::string> opt;
  if (!read_options(args, {"--graph", "--from", "--to", "--bearing", "--batch", "--max-graph-bytes"},
                    opt) ||
      !opt.contains("--graph")) {
    return usage_error(kRouteUsage);
  }
  uint64_t max_bytes = routing::graph::kDefaultMaxGraphFileBytes;
  if (opt.contains("--max-graph-bytes")) {
    const auto v = parse_limit(opt["--max-graph-bytes"]);
    if (!v) return usage_error(kRouteUsage);
    max_bytes = *v;
  }
  const bool batch = opt.contains("--batch");
  // --batch must not appear with --from, --to or --bearing, and must appear when none of them
  // does. Without --batch, both --from and --to are required, so --from alone is refused.
  if (batch == (opt.contains("--from") || opt.contains("--to") || opt.contains("--bearing")) ||
      (!batch && !(opt.contains("--from") && opt.contains("--to")))) {
    return usage_error(kRouteUsage);
  }
  std::string error;
  // The graph is loaded before the points are parsed, so a load failure is reported even when the
  // points are malformed.
  auto g = load_graph(opt["--graph"], max_bytes, error);
  if (!g) return fail(error);
  routing::LoadedGraph loaded(std::move(*g));
  // An empty graph answers every query with the host's text.
  const bool empty = loaded.graph.node_count() == 0;

  if (batch) {
    std::ifstream in(opt["--batch"]);
    if (!in) return fail("cannot read " + opt["--batch"]);
    std::string line;
    while (std::getline(in, line)) {
      // Blank and whitespace-only lines produce no output; every other line produces exactly one
      // output line.
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      // On an empty graph, each query line gets the same error object and reading goes on.
      print_line(empty ? json{{"error", "Graph has no nodes"}} : batch_line(loaded, line));
    }
    return 0;
  }

  routing::RoutePoints p;
  if (!parse_point(opt["--from"], p.from_lat, p.from_lon) ||
      !parse_point(opt["--to"], p.to_lat, p.to_lon)) {
    return usage_error(kRouteUsage);
  }
  if (opt.contains("--bearing")) {
    p.from_bearing_deg = parse_number(opt["--bearing"]);
    if (!p.from_bearing_deg) return usage_error(kRouteUsage);
  }
  // This check comes after argument parsing, so usage errors take precedence over an empty graph.
  if (empty) return fail("Graph has no nodes");
  try {
    print_line(routing::route_on_graph(loaded, p));
  } catch (const CommandError& e) {
    return fail(e.what());
  }
  return 0;
}

}  // namespace tovrik::cli
