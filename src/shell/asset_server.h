#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace tovrik::shell {

// Serves the pages to the web view over loopback HTTP: the embedded web/ tree, or a folder
// given with --assets, plus /tovrik-config.json from the settings.
class AssetServer {
 public:
  // `assets_dir` empty: serve the embedded tree.
  AssetServer(std::filesystem::path assets_dir, nlohmann::json page_config);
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
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  uint16_t port_ = 0;
};

}  // namespace tovrik::shell
