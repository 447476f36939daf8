/*
 * Builds the host's settings in three layers: built-in defaults, then an optional JSON file, then
 * `TOVRIK_*` environment variables. The default table fixes the set of keys and the type of each.
 * A file key must already exist and keep its type, while an environment value is parsed according
 * to the type of its default. After all layers, `load_from` checks `port` and
 * `routing_graph_max_bytes`, so an invalid value fails at startup rather than at first use.
 * `page_config` derives the subset the pages receive.
 */
#include "core/settings.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tovrik/version.h"

namespace tovrik {

namespace {

using nlohmann::json;

// Each key here sets what the file may contain and the type that `set` and `parse_env_value`
// enforce. A new setting is added here.
json default_values() {
  return json{
      {"port", 47318},
      {"supabase_url", "http://127.0.0.1:47319"},
      {"supabase_anon_key", ""},
      {"osrm_url", "https://router.project-osrm.org"},
      {"overpass_primary", "https://overpass-api.de"},
      {"overpass_secondary", "https://maps.mail.ru"},
      {"tile_server", "https://tiles.openfreemap.org"},
      {"tile_hosts",
       json::array({"tiles.openfreemap.org", "tile.openstreetmap.org", "a.tile.openstreetmap.org",
                    "b.tile.openstreetmap.org"})},
      {"raster_tile_url", "https://tile.openstreetmap.org/{z}/{x}/{y}.png"},
      {"nominatim_url", "https://nominatim.openstreetmap.org"},
      {"photon_url", "https://photon.komoot.io"},
      {"weather_url", "https://api.open-meteo.com/v1/forecast"},
      {"update_site", "https://tovrik.app"},
      {"update_pubkey", ""},
      {"mock_capture_devices", false},
      {"routing_graph_max_bytes", 268435456},
  };
}

// For example, `tile_hosts` becomes `TOVRIK_TILE_HOSTS`.
std::string env_name(const std::string& key) {
  std::string name = "TOVRIK_";
  for (char c : key) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Environment values bypass `set`, so their type comes from the default here. A list is split on
// commas and empty items are dropped (`a,,b` gives ["a","b"]). A boolean is true only for "1",
// "true" or "yes"; any other text is false. Any other string is kept raw.
json parse_env_value(const json& default_value, const std::string& key, const std::string& raw) {
  if (default_value.is_array()) {
    json list = json::array();
    std::stringstream ss(raw);
    for (std::string item; std::getline(ss, item, ',');) {
      if (!item.empty()) list.push_back(item);
    }
    return list;
  }
  if (default_value.is_boolean()) return raw == "1" || raw == "true" || raw == "yes";
  if (default_value.is_number_integer()) {
    try {
      size_t used = 0;
      const long value = std::stol(raw, &used);
      // Requiring every character to be consumed rejects text such as `12x`.
      if (used == raw.size()) return value;
    } catch (const std::exception&) {
    }
    // An exception thrown by `stol` is swallowed above so that this message, which names the
    // variable, is the one reported.
    throw std::runtime_error(env_name(key) + " is not a whole number: " + raw);
  }
  return raw;
}

}  // namespace

Settings Settings::defaults() {
  Settings s;
  s.values_ = default_values();
  return s;
}

// A relative `XDG_CONFIG_HOME` is ignored. With neither variable usable, the empty path makes
// `load_from` skip the file.
std::filesystem::path Settings::default_file() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  return base / kAppId / "settings.json";
}

Settings Settings::load() { return load_from(default_file()); }

Settings Settings::load_from(const std::filesystem::path& file) {
  Settings s = defaults();
  if (!file.empty()) {
    std::ifstream in(file);
    // A file that cannot be opened is treated as absent, not as an error.
    if (in) {
      // With exceptions off, malformed JSON parses to a discarded value. That value is not an
      // object, so it fails the check below.
      json from_file = json::parse(in, nullptr, false);
      if (!from_file.is_object()) {
        throw std::runtime_error("settings file " + file.string() + " is not a JSON object");
      }
      for (auto& [key, value] : from_file.items()) {
        if (!s.values_.contains(key)) {
          throw std::runtime_error("settings file " + file.string() + ": unknown key " + key);
        }
        s.set(key, value);
      }
    }
  }
  // Only keys of the default table are looked up, so an unrelated `TOVRIK_` variable is ignored.
  // An environment value overrides the file.
  const json defaults = default_values();
  for (auto& [key, value] : defaults.items()) {
    if (const char* raw = std::getenv(env_name(key).c_str())) {
      s.values_[key] = parse_env_value(value, key, raw);
    }
  }
  // Called only for its range check; port 0 or 70000 throws.
  s.port();  // validates
  s.positive("routing_graph_max_bytes");
  return s;
}

void Settings::set(const std::string& key, json value) {
  const json& current = values_.at(key);
  // A positive integer parsed from a file is unsigned, while the defaults are signed. Treating
  // both as integers lets `"port": 47318` pass, while `1.5` or `"47318"` is rejected.
  if (current.type() != value.type() &&
      !(current.is_number_integer() && value.is_number_integer())) {
    throw std::runtime_error("setting " + key + " has the wrong type");
  }
  values_[key] = std::move(value);
}

// `at` throws for an unknown key, and `get` throws when the stored type differs.
std::string Settings::text(const std::string& key) const { return values_.at(key).get<std::string>(); }

std::vector<std::string> Settings::list(const std::string& key) const {
  return values_.at(key).get<std::vector<std::string>>();
}

bool Settings::flag(const std::string& key) const { return values_.at(key).get<bool>(); }

uint16_t Settings::port() const {
  const auto value = values_.at("port").get<long>();
  if (value < 1 || value > 65535) throw std::runtime_error("setting port is out of range");
  return static_cast<uint16_t>(value);
}

uint64_t Settings::positive(const std::string& key) const {
  // A negative value stays negative as `int64_t`, so it fails the check rather than wrapping.
  const auto value = values_.at(key).get<int64_t>();
  if (value < 1) throw std::runtime_error("setting " + key + " must be at least 1");
  return static_cast<uint64_t>(value);
}

// The two Overpass endpoints and the two update URLs are derived by appending fixed paths. `port`,
// `update_pubkey`, `mock_capture_devices` and `routing_graph_max_bytes` are never sent to the
// pages.
json Settings::page_config() const {
  const std::string update_site = text("update_site");
  return json{
      {"supabaseUrl", text("supabase_url")},
      {"supabaseAnonKey", text("supabase_anon_key")},
      {"osrmUrl", text("osrm_url")},
      {"overpassEndpoints",
       json::array({text("overpass_primary") + "/api/interpreter",
                    text("overpass_secondary") + "/osm/tools/overpass/api/interpreter"})},
      {"tileServer", text("tile_server")},
      {"tileHosts", values_.at("tile_hosts")},
      {"rasterTileUrl", text("raster_tile_url")},
      {"nominatimUrl", text("nominatim_url")},
      {"photonUrl", text("photon_url")},
      {"weatherUrl", text("weather_url")},
      {"downloadPage", update_site + "/download/"},
      {"updateManifestUrl", update_site + "/download/updater.json"},
  };
}

}  // namespace tovrik
