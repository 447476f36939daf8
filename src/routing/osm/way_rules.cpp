/*
 * Turns the kept tags of a way into an OsmWay. make_way requires a non-empty highway text, reads
 * the speed through parse_maxspeed_mph and the direction through direction_of. The speed reader
 * trims the text, strips an mph, km/h or kmh unit, reads a whole decimal number and converts
 * kilometres to miles.
 */
#include <charconv>
#include <cmath>
#include <string_view>

#include "routing/osm/osm_data.h"

namespace tovrik::routing::osm {

namespace {

// Example: 50 km/h becomes 50 × 0.621371, about 31.07 mph.
constexpr double kKmhToMph = 0.621371;

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  // All-space text gives an empty view, which read_number refuses.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// A whole text read as a decimal number; nothing else may follow or precede it.
std::optional<double> read_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // from_chars takes no leading plus sign; a decimal reading of "+25" does.
  if (text.front() == '+') {
    text.remove_prefix(1);
    // "+25" reads as 25; "++5" and "+-5" are refused, since from_chars would still take the "-" as
    // a sign.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The posted speed as written, before the checks of parse_maxspeed_mph.
std::optional<double> read_mph(std::string_view value) {
  const auto text = trim(value);
  // Text under three characters cannot hold a unit, so "30" reads as 30 mph.
  if (text.size() < 3) return read_number(text);
  // "30 mph" and "30mph" both give 30; "mph" alone leaves empty text and gives none.
  if (ends_with(text, "mph")) return read_number(trim(text.substr(0, text.size() - 3)));
  for (std::string_view suffix : {std::string_view("km/h"), std::string_view("kmh")}) {
    if (ends_with(text, suffix)) {
      const auto kmh = read_number(trim(text.substr(0, text.size() - suffix.size())));
      if (!kmh) return std::nullopt;
      return *kmh * kKmhToMph;
    }
  }
  // No unit means mph, so a bare "50" is taken as 50 mph; words such as "none" give none.
  return read_number(text);
}

}  // namespace

std::optional<std::string>* WayTags::slot(std::string_view key) {
  if (key == "highway") return &highway;
  if (key == "name") return &name;
  if (key == "ref") return &ref;
  if (key == "junction") return &junction;
  if (key == "oneway") return &oneway;
  if (key == "maxspeed") return &maxspeed;
  return nullptr;
}

std::optional<double> parse_maxspeed_mph(std::string_view value) {
  // "nan", "inf" and negative numbers read as numbers but would make edges that cost nothing.
  const auto mph = read_mph(value);
  if (!mph || !std::isfinite(*mph) || *mph < 0) return std::nullopt;
  return mph;
}

Direction direction_of(const WayTags& tags) {
  const std::string_view oneway = tags.oneway ? std::string_view(*tags.oneway) : "";
  // Tests run in order, so a roundabout tagged oneway=-1 still comes out Forward; "no" or an
  // absent tag gives Both.
  if (oneway == "yes" || oneway == "true" || oneway == "1") return Direction::Forward;
  if (tags.junction && *tags.junction == "roundabout") return Direction::Forward;
  if (oneway == "-1" || oneway == "reverse") return Direction::Backward;
  return Direction::Both;
}

std::optional<OsmWay> make_way(std::vector<int64_t> node_ids, WayTags tags) {
  if (!tags.highway || tags.highway->empty()) return std::nullopt;
  OsmWay way;
  // An unreadable maxspeed leaves the speed unset; the way itself is still kept.
  way.maxspeed_mph = tags.maxspeed ? parse_maxspeed_mph(*tags.maxspeed) : std::nullopt;
  way.direction = direction_of(tags);
  way.node_ids = std::move(node_ids);
  way.highway = std::move(*tags.highway);
  way.name = tags.name ? std::move(*tags.name) : std::string();
  way.ref = tags.ref ? std::move(*tags.ref) : std::string();
  way.junction = tags.junction ? std::move(*tags.junction) : std::string();
  return way;
}

}  // namespace tovrik::routing::osm
