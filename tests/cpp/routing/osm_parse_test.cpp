/*
 * Tests the OpenStreetMap input side of routing: reading maxspeed tags as miles per hour, deciding
 * a way's travel direction from its oneway and junction tags, filling the Overpass query template
 * with coordinates in shortest form, and parsing Overpass JSON answers into OsmData nodes and
 * highway ways. The parse tests go from a hand-written answer, through a server-timeout fixture
 * and malformed bodies that must each raise DecodeError, to a recorded answer whose node and way
 * counts are pinned.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "routing/osm/osm_data.h"
#include "routing/osm/overpass_query.h"
#include "routing/osm/parse.h"

namespace {

using namespace tovrik::routing::osm;

// km/h values are multiplied by 0.621371, so 50 km/h gives 31.06855 mph, and a bare number is
// taken as mph already. Text without a number, or a country-code form, gives no speed. "-0" is
// accepted as 0 while every other negative is refused.
TEST(Maxspeed, ReadsPostedSpeedsInMilesPerHour) {
  struct Case {
    const char* text;
    std::optional<double> mph;
  };
  const Case cases[] = {
      {"25 mph", 25},       {"25mph", 25},          {" 25 mph ", 25},     {"50 km/h", 31.06855},
      {"50kmh", 31.06855},  {"50 kmh", 31.06855},   {"30", 30},           {"50", 50},
      {"7", 7},             {"", std::nullopt},     {"none", std::nullopt},
      {"signals", std::nullopt}, {"walk", std::nullopt}, {"fast mph", std::nullopt},
      {"RU:urban", std::nullopt}, {"12.5", 12.5},   {"0", 0},
      // Numbers no road is posted at: they would make edges that cost nothing.
      {"nan", std::nullopt},  {"inf", std::nullopt},  {"-30", std::nullopt},
      {"infinity mph", std::nullopt}, {"NaN km/h", std::nullopt}, {"-50 km/h", std::nullopt},
      {"-0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_maxspeed_mph(c.text);
    // The ASSERT stops the test before *got is read from an empty optional.
    ASSERT_EQ(got.has_value(), c.mph.has_value());
    if (c.mph) {
      EXPECT_NEAR(*got, *c.mph, 1e-9);
    }
  }
}

// oneway values yes, true and 1 give Forward, and -1 and reverse give Backward; any other value,
// including other letter cases, gives Both. junction=roundabout gives Forward whatever oneway
// says, while circular does not.
TEST(WayRules, DirectionFromOnewayAndJunction) {
  struct Case {
    std::optional<std::string> oneway, junction;
    Direction direction;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, Direction::Both},
      {"yes", std::nullopt, Direction::Forward},
      {"true", std::nullopt, Direction::Forward},
      {"1", std::nullopt, Direction::Forward},
      {"Yes", std::nullopt, Direction::Both},  // comparisons are case-sensitive
      {"no", std::nullopt, Direction::Both},
      {"-1", std::nullopt, Direction::Backward},
      {"reverse", std::nullopt, Direction::Backward},
      {"-1", "roundabout", Direction::Forward},  // the roundabout rule comes first
      {std::nullopt, "roundabout", Direction::Forward},
      {std::nullopt, "circular", Direction::Both},
  };
  for (const auto& c : cases) {
    WayTags tags;
    tags.oneway = c.oneway;
    tags.junction = c.junction;
    EXPECT_EQ(direction_of(tags), c.direction)
        << c.oneway.value_or("(none)") << " / " << c.junction.value_or("(none)");
  }
}

TEST(OverpassQuery, FillsTheTemplateWithShortestNumbers) {
  // Expected query: a 90-second timeout, ways whose highway tag matches one of the listed classes
  // exactly (the pattern is anchored by ^ and $), the box in the order the four arguments are
  // given, then recursion down to their nodes.
  EXPECT_EQ(overpass_query({40, -73.5, 40.25, -73.125}),
            "[out:json][timeout:90];way[\"highway\"~\"^(motorway|motorway_link|trunk|trunk_link|"
            "primary|primary_link|secondary|secondary_link|tertiary|tertiary_link|residential|"
            "unclassified|living_street|service)$\"](40,-73.5,40.25,-73.125);(._;>;);out body qt;");
  // format_coordinate drops a trailing .0, writes small values without an exponent (1e-5 as
  // 0.00001), keeps the sign of -0.0, and prints as many digits as it takes to read back the same
  // double, as 0.30000000000000004 shows.
  const std::pair<double, const char*> numbers[] = {
      {40.0, "40"}, {-73.5, "-73.5"}, {0.1, "0.1"}, {43.7370125, "43.7370125"},
      {1e-5, "0.00001"}, {-0.0, "-0"}, {180, "180"}, {0.30000000000000004, "0.30000000000000004"}};
  for (auto [value, text] : numbers) EXPECT_EQ(format_coordinate(value), text);
}

TEST(OverpassParse, KeepsNodesAndHighwayWaysInAnswerOrder) {
  // Of the five ways, only 10 and 13 carry a non-empty highway tag: 11 has no tags, 12 an empty
  // highway and 14 null tags, and the relation is skipped. Nodes are kept even when their id
  // repeats or they carry tags of their own.
  const OsmData data = parse(R"({
    "version": 0.6, "osm3s": {"copyright": "ODbL"},
    "elements": [
      {"type": "node", "id": 1, "lat": 43.5, "lon": 7.25},
      {"type": "way", "id": 10, "nodes": [1, 2], "tags": {"highway": "residential", "name": "Rue A",
        "ref": "D1", "oneway": "yes", "maxspeed": "50 km/h", "surface": "asphalt"}},
      {"type": "node", "id": -2, "lat": 43, "lon": 7, "tags": {"highway": "crossing"}},
      {"type": "node", "id": 1, "lat": 1.5, "lon": 2.5},
      {"type": "way", "id": 11, "nodes": [1]},
      {"type": "way", "id": 12, "nodes": [1, 2], "tags": {"highway": ""}},
      {"type": "way", "id": 13, "nodes": [2, 1], "tags": {"highway": "footway", "name": 5,
        "junction": "roundabout", "maxspeed": ["x"]}},
      {"type": "relation", "id": 99, "members": [{"type": "way", "ref": 10}]},
      {"type": "way", "id": 14, "nodes": [], "tags": null}
    ]})");
  ASSERT_EQ(data.nodes.size(), 3u);  // repeated ids stay
  EXPECT_EQ(data.nodes[0].id, 1);
  EXPECT_EQ(data.nodes[1].id, -2);
  EXPECT_EQ(data.nodes[1].lat, 43.0);
  EXPECT_EQ(data.nodes[2].lon, 2.5);

  ASSERT_EQ(data.ways.size(), 2u);  // no tags, empty highway and null tags are dropped
  const OsmWay& a = data.ways[0];
  EXPECT_EQ(a.highway, "residential");
  EXPECT_EQ(a.name, "Rue A");
  EXPECT_EQ(a.ref, "D1");
  EXPECT_EQ(a.junction, "");
  EXPECT_EQ(a.direction, Direction::Forward);
  ASSERT_TRUE(a.maxspeed_mph);
  EXPECT_NEAR(*a.maxspeed_mph, 31.06855, 1e-9);
  EXPECT_EQ(a.node_ids, (std::vector<int64_t>{1, 2}));

  // The footway is kept because the parser drops no highway class. junction=roundabout makes it
  // Forward, and a maxspeed that is an array gives no speed rather than an error.
  const OsmWay& b = data.ways[1];  // only the server filters classes
  EXPECT_EQ(b.highway, "footway");
  EXPECT_EQ(b.name, "");  // a tag that is not a text counts as absent
  EXPECT_FALSE(b.maxspeed_mph);
  EXPECT_EQ(b.direction, Direction::Forward);
  EXPECT_EQ(b.node_ids, (std::vector<int64_t>{2, 1}));
}

// An answer holding only a server remark parses to empty data instead of throwing. The ASSERT
// makes a missing fixture fail plainly, since an empty text would instead throw from parse.
TEST(OverpassParse, EmptyAnswerAfterServerTimeoutIsNoFailure) {
  std::ifstream in(std::string(TOVRIK_SOURCE_DIR) +
                   "/tests/fixtures/overpass/remark-runtime-error.json");
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_FALSE(text.str().empty());
  const OsmData data = parse(text.str());
  EXPECT_TRUE(data.nodes.empty());
  EXPECT_TRUE(data.ways.empty());
}

TEST(OverpassParse, UndecodableAnswersFail) {
  // Each body breaks one rule: not JSON or cut short, no elements array, elements not an array, a
  // top-level array, an element that is not an object or has no type, a coordinate given as text
  // or missing, a way without nodes or with a text node id, a fractional id, or a coordinate
  // beyond ±90/±180, including 1e400, which overflows a double.
  const char* bodies[] = {
      "",
      "<html>rate limited</html>",
      R"({"elements": [)",
      R"({"version": 0.6})",
      R"({"elements": {}})",
      R"([1, 2])",
      R"({"elements": [5]})",
      R"({"elements": [{"id": 1}]})",
      R"({"elements": [{"type": "node", "id": 1, "lat": "43", "lon": 7}]})",
      R"({"elements": [{"type": "node", "id": 1, "lat": 43}]})",
      R"({"elements": [{"type": "way", "id": 1, "tags": {"highway": "service"}}]})",
      R"({"elements": [{"type": "way", "id": 1, "nodes": [1, "2"]}]})",
      R"({"elements": [{"type": "way", "id": 1.5, "nodes": []}]})",
      R"({"elements": [{"type": "node", "id": 1, "lat": 90.5, "lon": 7}]})",
      R"({"elements": [{"type": "node", "id": 1, "lat": 43, "lon": -180.01}]})",
      R"({"elements": [{"type": "node", "id": 1, "lat": 1e400, "lon": 7}]})",
  };
  for (const char* body : bodies) {
    EXPECT_THROW(parse(body), DecodeError) << body;
  }
}

}  // namespace

namespace {

// Pins the counts parsed from a recorded answer: 409 nodes and 7 highway ways.
TEST(OverpassParse, RealAnswerKeepsEveryNodeAndTheHighwayWays) {
  std::ifstream in(std::string(TOVRIK_SOURCE_DIR) +
                   "/tests/fixtures/overpass/berkeley-mapquery.json");
  std::stringstream text;
  text << in.rdbuf();
  const OsmData data = parse(text.str());
  EXPECT_EQ(data.nodes.size(), 409u);
  EXPECT_EQ(data.ways.size(), 7u);  // ways with a highway tag, footways included
}

}  // namespace
