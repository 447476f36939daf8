// tovrik-server: the data service. Serves the pages, the REST/RPC/storage subset of the
// Supabase wire protocol they use, and keeps every team's data apart.
#include <pthread.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "server/http/app.h"
#include "server/options.h"
#include "tovrik/version.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("tovrik-server %s\n", tovrik::kVersion);
    return 0;
  }
  // SIGINT and SIGTERM are taken by one thread with sigwait (blocked everywhere else), so the
  // shutdown runs as ordinary code rather than inside a signal handler.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // Every open connection is a descriptor: allow as many as the system lets this process have.
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  try {
    const auto options = tovrik::server::parse_server_options(std::vector<std::string>(argv + 1, argv + argc), argv[0]);
    if (options.help) {
      std::fputs(tovrik::server::server_usage().c_str(), stdout);
      return 0;
    }
    tovrik::server::http::App app(options);
    const int port = app.bind();
    std::thread stopper([&app, stop_signals] {
      int signal_number = 0;
      sigwait(&stop_signals, &signal_number);
      app.stop();
    });
    std::printf("tovrik-server %s: data %s, schema version %d%s\n", tovrik::kVersion, options.data.c_str(),
                app.schema_version(), options.migrate ? "" : " (not migrated)");
    if (options.demo) {
      std::printf("demo team: login \"demo\", password \"%s\" (set with --demo-password)\n",
                  options.demo_password.c_str());
    }
    if (!options.region.empty()) {
      std::printf("routing: region %s under /osrm\n", options.region.c_str());
    }
    std::printf("listening on http://%s:%d\n", options.host.c_str(), port);
    std::fflush(stdout);
    app.serve();
    // Wake the stopper if the server ended some other way, and wait for it before the app goes.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tovrik-server: %s\n", e.what());
    return 1;
  }
}
