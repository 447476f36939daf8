// tovrik-server: the data service. Serves the pages, the REST/RPC/storage subset of the
// Supabase wire protocol they use, and keeps every team's data apart.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "server/http/app.h"
#include "server/options.h"
#include "tovrik/version.h"

namespace {

tovrik::server::http::App* g_app = nullptr;

void on_signal(int) {
  if (g_app) g_app->stop();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("tovrik-server %s\n", tovrik::kVersion);
    return 0;
  }
  try {
    const auto options = tovrik::server::parse_server_options(std::vector<std::string>(argv + 1, argv + argc), argv[0]);
    if (options.help) {
      std::fputs(tovrik::server::server_usage().c_str(), stdout);
      return 0;
    }
    tovrik::server::http::App app(options);
    const int port = app.bind();
    g_app = &app;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("tovrik-server %s: data %s, schema version %d%s\n", tovrik::kVersion, options.data.c_str(),
                app.schema_version(), options.migrate ? "" : " (not migrated)");
    if (options.demo) {
      std::printf("demo team: login \"demo\", password \"%s\" (set with --demo-password)\n",
                  options.demo_password.c_str());
    }
    std::printf("listening on http://%s:%d\n", options.host.c_str(), port);
    std::fflush(stdout);
    app.serve();
    g_app = nullptr;
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tovrik-server: %s\n", e.what());
    return 1;
  }
}
