/*
 * Tests fetch_osm_data against a loopback FakeOverpass that serves both endpoint paths with
 * scripted answers. Each test scripts status and body per path and points both hosts of
 * FetchOptions at the fake. A wait hook records each delay instead of sleeping, and the tests then
 * check the parsed data, the recorded requests and the waits. Together they show that each round
 * tries the primary path and then the secondary, with three rounds and waits of 2s and 5s between
 * them, and that the error text names the last attempt.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>

#include "core/command_error.h"
#include "routing/osm/fetch.h"
#include "routing_support.h"

namespace {

using namespace std::chrono_literals;
using routing_test::FakeOverpass;
using routing_test::kPrimary;
using routing_test::kSecondary;
using tovrik::CommandError;
using tovrik::routing::osm::fetch_osm_data;
using tovrik::routing::osm::FetchOptions;
using tovrik::routing::osm::OsmData;

// Two nodes and one primary way, so a successful fetch yields 2 nodes and 1 way.
const std::string kAnswer = R"({"elements": [
  {"type": "node", "id": 1, "lat": 40.1, "lon": -73.6},
  {"type": "node", "id": 2, "lat": 40.2, "lon": -73.7},
  {"type": "way", "id": 5, "nodes": [1, 2], "tags": {"highway": "primary"}}]})";

// Form encoding: every byte but the unreserved ones as %XX.
std::string percent_encoded(const std::string& text) {
  std::string out;
  // Taking unsigned char keeps std::isalnum defined for bytes above 127; for example "[out:"
  // becomes "%5Bout%3A".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Room for '%', two hex digits and the terminator.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

struct Fetch {
  std::vector<std::chrono::milliseconds> waits;
  FetchOptions options;
  explicit Fetch(const std::string& base) {
    options.primary_host = base;
    options.secondary_host = base;
    // The lambda captures this, so a Fetch must stay where it was built; a copy or move would
    // still push into the original's waits.
    options.wait = [this](std::chrono::milliseconds d) { waits.push_back(d); };
  }
};

TEST(OverpassFetch, SecondEndpointAnswersAfterRateLimitInRoundOne) {
  FakeOverpass fake;
  fake.script(kPrimary, {{429, "slow down"}});
  fake.script(kSecondary, {{200, kAnswer}});
  Fetch f(fake.base());
  const OsmData data = fetch_osm_data({40, -73.75, 40.25, -73.5}, f.options);
  EXPECT_EQ(data.nodes.size(), 2u);
  EXPECT_EQ(data.ways.size(), 1u);
  // Success in the first round means no wait was ever requested.
  EXPECT_TRUE(f.waits.empty());

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, kPrimary);
  EXPECT_EQ(requests[1].path, kSecondary);
  const std::string query =
      "[out:json][timeout:90];way[\"highway\"~\"^(motorway|motorway_link|trunk|trunk_link|"
      "primary|primary_link|secondary|secondary_link|tertiary|tertiary_link|residential|"
      "unclassified|living_street|service)$\"](40,-73.75,40.25,-73.5);(._;>;);out body qt;";
  // Both endpoints must get the same query, sent as a form-encoded data field.
  for (const auto& r : requests) {
    EXPECT_EQ(r.data_field, query);
    EXPECT_EQ(r.content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(r.body, "data=" + percent_encoded(query));
    EXPECT_TRUE(r.body.starts_with("data=%5Bout%3Ajson%5D%5Btimeout%3A90%5D%3Bway%5B%22highway%22"));
  }
}

TEST(OverpassFetch, FailureTextsNameTheLastAttempt) {
  struct Case {
    const char* name;
    std::vector<FakeOverpass::Answer> primary, secondary;
    std::string expected_tail;  // after "All Overpass endpoints failed after 3 attempts: "
  };
  const std::vector<Case> cases = {
      {"status", {{429, ""}}, {{503, ""}}, "HTTP 503 Service Unavailable from {base}" + std::string(kSecondary)},
      {"unknown status", {{500, ""}}, {{418, ""}}, "HTTP 418 I'm a teapot from {base}" + std::string(kSecondary)},
      {"not json", {{500, ""}}, {{200, "<html>busy</html>"}}, "Parse error from {base}" + std::string(kSecondary) + ": "},
      {"not the element shape", {{500, ""}}, {{200, R"({"remark": "x"})"}},
       "Parse error from {base}" + std::string(kSecondary) + ": missing field `elements`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOverpass fake;
    fake.script(kPrimary, c.primary);
    fake.script(kSecondary, c.secondary);
    Fetch f(fake.base());
    std::string text;
    try {
      fetch_osm_data({1, 2, 3, 4}, f.options);
    } catch (const CommandError& e) {
      text = e.what();
    }
    // The fake's port is chosen at runtime, so "{base}" is filled in only here.
    std::string tail = c.expected_tail;
    tail.replace(tail.find("{base}"), 6, fake.base());
    // rfind at 0 is a prefix test, because parse errors may add parser text after the expected
    // tail.
    EXPECT_EQ(text.rfind("All Overpass endpoints failed after 3 attempts: " + tail, 0), 0u) << text;
    // Three rounds of two endpoints; each path's single scripted answer repeats for every later
    // request.
    EXPECT_EQ(fake.requests().size(), 6u);
    EXPECT_EQ(f.waits, (std::vector<std::chrono::milliseconds>{2s, 5s}));
  }
}

TEST(OverpassFetch, SuccessInALaterRoundStopsThere) {
  FakeOverpass fake;
  // The secondary's 429 repeats, and the primary succeeds on its third answer, so the third round
  // never reaches the secondary.
  fake.script(kPrimary, {{502, ""}, {504, ""}, {200, kAnswer}});
  fake.script(kSecondary, {{429, ""}});
  Fetch f(fake.base());
  const OsmData data = fetch_osm_data({1, 2, 3, 4}, f.options);
  EXPECT_EQ(data.nodes.size(), 2u);
  EXPECT_EQ(fake.requests().size(), 5u);  // p, s, p, s, p
  EXPECT_EQ(f.waits, (std::vector<std::chrono::milliseconds>{2s, 5s}));
}

TEST(OverpassFetch, UnreachableEndpointGivesRequestError) {
  // A port that was just free: nothing listens there.
  std::string base;
  {
    // The fake is destroyed at the end of this block, leaving its port closed when the fetch runs.
    FakeOverpass fake;
    base = fake.base();
  }
  Fetch f(base);
  try {
    fetch_osm_data({1, 2, 3, 4}, f.options);
    FAIL() << "no failure";
  } catch (const CommandError& e) {
    const std::string prefix = "All Overpass endpoints failed after 3 attempts: Request error from " +
                               base + kSecondary + ": ";
    EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
  }
}

}  // namespace
