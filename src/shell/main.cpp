// tovrik: the desktop host. One window with the pages, the host bridge and the device files.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include "bridge/dispatcher.h"
#include "core/app_data.h"
#include "core/logging.h"
#include "core/settings.h"
#include "shell/asset_server.h"
#include "shell/host_window.h"
#include "tovrik/version.h"

namespace {

// Filled by parse_command_line. main checks version first, then help and error, so --version wins
// even when another option is bad.
struct CommandLine {
  std::string assets_dir;
  std::string start_path = "/index.html";
  bool version = false;
  bool help = false;
  std::string error;
};

// Reads options left to right. An option that takes a value uses the next argument only if there
// is one, so a trailing --assets falls into the error branch. Each bad option overwrites error, so
// only the last one is reported.
CommandLine parse_command_line(int argc, char** argv) {
  CommandLine cl;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--version") {
      cl.version = true;
    } else if (arg == "--help" || arg == "-h") {
      cl.help = true;
    } else if (arg == "--assets" && has_value) {
      cl.assets_dir = argv[++i];
    } else if (arg == "--start" && has_value) {
      cl.start_path = argv[++i];
      // A start path without a leading slash gets one: map.html becomes /map.html, and an empty
      // value becomes /.
      if (cl.start_path.empty() || cl.start_path[0] != '/') cl.start_path = "/" + cl.start_path;
    } else {
      cl.error = "unknown or incomplete option: " + arg;
    }
  }
  return cl;
}

constexpr const char* kUsage =
    "usage: tovrik [--assets DIR] [--start PATH] [--version]\n"
    "  --assets DIR   serve the pages from DIR instead of the copy built into the program\n"
    "  --start PATH   open PATH instead of /index.html (development and tests)\n"
    "Settings: see docs/settings.md (settings.json in the config folder, TOVRIK_* variables).\n";

// Holds the arguments as main received them, copied before gtk_init_check, which may strip GTK
// options from argv. They are kept as strings so restart_process can hand execv writable char
// pointers.
std::vector<std::string> g_argv;

// Stops the server first so its port is free for the new image to bind. It flushes the log because
// execv replaces the process without running destructors. It returns only through _exit(1), when
// execv fails.
[[noreturn]] void restart_process(tovrik::shell::AssetServer& server) {
  spdlog::info("restarting");
  spdlog::default_logger()->flush();
  server.stop();
  std::vector<char*> args;
  for (auto& a : g_argv) args.push_back(a.data());
  args.push_back(nullptr);
  ::execv("/proc/self/exe", args.data());
  spdlog::error("restart failed: {}", std::strerror(errno));
  ::_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine cl = parse_command_line(argc, argv);
  if (cl.version) {
    std::printf("%s %s\n", tovrik::kProductName, tovrik::kVersion);
    return 0;
  }
  if (cl.help || !cl.error.empty()) {
    if (!cl.error.empty()) std::fprintf(stderr, "tovrik: %s\n", cl.error.c_str());
    std::fputs(kUsage, cl.error.empty() ? stdout : stderr);
    return cl.error.empty() ? 0 : 2;
  }
  g_argv.assign(argv, argv + argc);

  tovrik::Settings settings;
  try {
    settings = tovrik::Settings::load();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tovrik: %s\n", e.what());
    return 2;
  }

  std::filesystem::path data_dir;
  auto dir = tovrik::ensure_app_data_dir();
  // Without a data directory, data_dir stays empty: logging gets an empty path and the web view
  // gets empty folder strings.
  if (auto* path = std::get_if<std::filesystem::path>(&dir)) data_dir = *path;
  std::filesystem::path log_dir;
  if (!data_dir.empty() && tovrik::make_private_directory(data_dir / "logs") == 0) log_dir = data_dir / "logs";
  tovrik::init_logging(log_dir);
  spdlog::info("{} {} starting", tovrik::kProductName, tovrik::kVersion);
  if (data_dir.empty()) spdlog::warn("no application data directory; website data will not persist");

  tovrik::shell::AssetServer server(cl.assets_dir, settings.page_config());
  // Binding before starting the server or opening any window means a port that is already taken
  // ends the program with 1 at once.
  if (const auto err = server.bind(settings.port()); !err.empty()) {
    spdlog::error("Tovrik is already running or its port is taken: {}", err);
    return 1;
  }
  server.start();
  spdlog::info("serving pages at {} from {}", server.origin(),
               cl.assets_dir.empty() ? std::string("the built-in copy") : cl.assets_dir);

  if (!gtk_init_check(&argc, &argv)) {
    spdlog::critical("cannot start the window system (is DISPLAY set?)");
    return 1;
  }

  // The web view's storage holds the team token and the offline verifier: WebKit makes these
  // folders itself, so they are made private first.
  for (const char* sub : {"webview", "webview-cache"}) {
    if (!data_dir.empty()) tovrik::make_private_directory(data_dir / sub);
  }

  tovrik::shell::WindowOptions options;
  options.origin = server.origin();
  options.start_path = cl.start_path;
  options.data_dir = data_dir.empty() ? std::string() : (data_dir / "webview").string();
  options.cache_dir = data_dir.empty() ? std::string() : (data_dir / "webview-cache").string();
  options.mock_capture_devices = settings.flag("mock_capture_devices");
  tovrik::shell::HostWindow window(options);

  tovrik::bridge::HostServices services;
  services.emit = [&window](const std::string& event, const nlohmann::ordered_json& payload) {
    window.emit(event, payload);
  };
  // The restart is posted to the GTK main loop, so restart_process runs on the UI thread even when
  // the dispatcher calls this from a worker.
  services.restart = [&server] {
    tovrik::shell::run_on_main([&server] { restart_process(server); });
  };
  services.overpass = {settings.text("overpass_primary"), settings.text("overpass_secondary")};
  services.max_graph_bytes = settings.positive("routing_graph_max_bytes");
  tovrik::bridge::Dispatcher dispatcher(services);
  // Until attach runs, page calls are answered with "host bridge not available", and the page is
  // already loading because the window constructor started it.
  window.attach(&dispatcher);
  window.show();

  gtk_main();
  spdlog::info("window closed");
  // _exit skips destructors and stdio flushing, so the logger and every stdio stream are flushed
  // by hand before it.
  spdlog::default_logger()->flush();
  // Reader threads and routing tasks end with the process; nothing is saved at exit.
  std::fflush(nullptr);
  ::_exit(0);
}
