#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/dispatcher.h"

namespace tovrik::shell {

struct WindowOptions {
  std::string origin;          // the asset server's origin, e.g. http://127.0.0.1:47318
  std::string start_path;      // "/index.html"
  std::string data_dir;        // persistent website data
  std::string cache_dir;
  bool mock_capture_devices = false;
};

// The one window "main" with its web view and the page side of the host bridge.
class HostWindow {
 public:
  explicit HostWindow(WindowOptions options);
  ~HostWindow();

  // Wires calls from pages of our own origin to `dispatcher`.
  void attach(bridge::Dispatcher* dispatcher);
  // Thread-safe: delivers an event to every listening page of the window.
  void emit(const std::string& event, const nlohmann::ordered_json& payload);
  void show();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs `fn` on the GTK main loop (from any thread).
void run_on_main(std::function<void()> fn);

}  // namespace tovrik::shell
