#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovrik {

// Deployment and device settings of the desktop host. Read from settings.json in the user's
// config folder ($XDG_CONFIG_HOME/<app id>/, by default ~/.config/<app id>/); every key can be
// overridden by the environment variable TOVRIK_<KEY IN UPPER CASE> (lists comma-separated).
// docs/settings.md lists them.
class Settings {
 public:
  static Settings defaults();
  // Defaults, then the file (when present), then the environment. A malformed file or value is
  // an error with a text naming it.
  static Settings load();
  static Settings load_from(const std::filesystem::path& file);
  static std::filesystem::path default_file();

  std::string text(const std::string& key) const;
  std::vector<std::string> list(const std::string& key) const;
  bool flag(const std::string& key) const;
  uint16_t port() const;
  // A whole-number setting that must be at least 1.
  uint64_t positive(const std::string& key) const;

  void set(const std::string& key, nlohmann::json value);

  // The pages' runtime config (/tovrik-config.json); nothing secret goes in.
  nlohmann::json page_config() const;

 private:
  nlohmann::json values_;
};

}  // namespace tovrik
