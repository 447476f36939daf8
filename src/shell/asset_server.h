#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/server_limits.h"

namespace tovrik::shell {

class GuardedServer;

// Serves the pages to the web view over loopback HTTP: the embedded web/ tree, or a folder
// given with --assets, plus /tovrik-config.json from the settings. Any local program and any
// web page in a browser can reach the port, so it answers GET and HEAD without a body only,
// addressed to 127.0.0.1:<port> or localhost:<port> (a page of another site that renames
// itself to 127.0.0.1 by DNS still sends its own host name), within the limits of
// GuardedServer; every answer forbids type sniffing and framing by other origins.
class AssetServer {
 public:
  // `assets_dir` empty: serve the embedded tree.
  AssetServer(std::filesystem::path assets_dir, nlohmann::json page_config, ServerLimits limits = {});
  ~AssetServer();
  AssetServer(const AssetServer&) = delete;
  AssetServer& operator=(const AssetServer&) = delete;

  // Binds 127.0.0.1:port without SO_REUSEPORT, so a second copy of the program fails here.
  // Returns an empty text on success, else the reason.
  std::string bind(uint16_t port);
  void start();  // serves on its own thread
  void stop();
  std::string origin() const;

 private:
  std::unique_ptr<GuardedServer> server_;
  std::thread thread_;
  uint16_t port_ = 0;
};

}  // namespace tovrik::shell
