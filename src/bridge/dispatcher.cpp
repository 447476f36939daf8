/*
 * Routes one named call from the pages to native code and answers it through `reply`. The name is
 * checked against `kCommands`, and the arguments are decoded by `Args` before anything runs. Most
 * commands then run on the caller's thread inside `guarded`, which turns a thrown error into a
 * failure `Outcome`. The routing and updater commands go to `run_async`, which runs the same guard
 * on a detached thread and calls `reply` from there. The routing commands decode every argument on
 * the calling thread first, so a bad argument fails at once rather than on the worker. `services_`
 * supplies the event sink, the restart hook, the routing hosts and the graph size limit.
 */
#include "bridge/dispatcher.h"

#include <array>
#include <exception>
#include <string_view>
#include <thread>

#include <spdlog/spdlog.h>

#include "bridge/args.h"
#include "core/command_error.h"
#include "local_cache/local_cache.h"
#include "serial_gps/serial_gps.h"
#include "updater/updater.h"

namespace tovrik::bridge {

namespace {

using nlohmann::json;

// The names `is_known` accepts. A name must appear both here and in a branch of `dispatch`; a name
// listed here with no branch falls through to the final throw and answers "unknown command".
constexpr std::array<std::string_view, 18> kCommands = {
    "list_serial_ports",      "connect_serial_gps",    "disconnect_serial_gps",
    "is_serial_gps_active",   "read_team_session",     "write_team_session",
    "clear_team_session",     "read_launcher_cache",   "write_launcher_cache",
    "read_location_buffer",   "append_location_buffer", "clear_location_buffer",
    "has_routing_graph",      "build_routing_graph",   "compute_local_route",
    "plugin:updater|check",   "plugin:updater|download_and_install", "plugin:process|restart",
};

// Nothing stored becomes JSON null, so the page can tell it apart from an empty string.
json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// Runs `work` and turns a CommandError (or anything else thrown) into a failure.
template <typename Work>
Outcome guarded(const std::string& command, Work&& work) {
  // A `CommandError` text reaches the page unchanged. Any other `std::exception` is also logged,
  // because it was not raised as a command error on purpose.
  try {
    return Outcome::success(work());
  } catch (const CommandError& e) {
    return Outcome::failure(e.what());
  } catch (const std::exception& e) {
    spdlog::error("command {} failed unexpectedly: {}", command, e.what());
    return Outcome::failure(e.what());
  }
}

// Long work on its own thread; the call stays pending until it answers.
template <typename Work>
void run_async(const std::string& command, Reply reply, Work work) {
  // `command`, `reply` and `work` are moved or copied into the thread so they outlive `dispatch`.
  // The thread is detached and nothing joins it, so the reply is the only sign that it finished.
  // `mutable` lets a non-const call operator of `work` run.
  std::thread([command, reply = std::move(reply), work = std::move(work)]() mutable {
    reply(guarded(command, work));
  }).detach();
}

}  // namespace

Dispatcher::Dispatcher(HostServices services) : services_(std::move(services)) {}

// Linear scan over the fixed list; it is static because it needs no instance.
bool Dispatcher::is_known(const std::string& command) {
  for (auto name : kCommands) {
    if (name == command) return true;
  }
  return false;
}

// Rejecting an unknown name first means its arguments are never decoded.
void Dispatcher::dispatch(const std::string& command, const json& raw_args, Reply reply) {
  if (!is_known(command)) {
    reply(Outcome::failure("unknown command " + command));
    return;
  }
  // Decoding happens before any command runs; a bad argument never reaches native code.
  std::optional<Args> args;
  // The `Args` constructor reports a missing or mistyped key as a `CommandError`; that is turned
  // into a failure reply here.
  try {
    args.emplace(command, raw_args);
  } catch (const CommandError& e) {
    reply(Outcome::failure(e.what()));
    return;
  }
  // `Args` keeps a reference to `raw_args`, which need not outlive this call. The async lambdas
  // therefore capture the decoded request by value and never `a`.
  const Args& a = *args;

  if (command == "build_routing_graph") {
    routing::BuildRequest req;
    // Decoding runs inside `guarded` so that a missing key becomes a failure reply on this thread.
    // The null it returns is only a placeholder.
    const Outcome decoded = guarded(command, [&] {
      req = {a.i32("routeNumber"), a.number("south"), a.number("west"), a.number("north"),
             a.number("east")};
      return json(nullptr);
    });
    // Returning the `void` call ends `dispatch` right after the single reply.
    if (!decoded.ok) return reply(decoded);
    // The hosts are copied so that the worker never reads `services_` after `dispatch` returns.
    auto hosts = services_.overpass;
    return run_async(command, std::move(reply),
                     [req, hosts] { return routing::build_routing_graph(req, hosts); });
  }
  if (command == "compute_local_route") {
    routing::RouteRequest req;
    const Outcome decoded = guarded(command, [&] {
      // `optional_number` gives `nullopt` when `fromBearingDeg` is absent or null.
      req = {a.i32("routeNumber"), a.number("fromLat"), a.number("fromLon"), a.number("toLat"),
             a.number("toLon"),    a.optional_number("fromBearingDeg")};
      return json(nullptr);
    });
    if (!decoded.ok) return reply(decoded);
    const uint64_t max_bytes = services_.max_graph_bytes;
    return run_async(command, std::move(reply),
                     [req, max_bytes] { return routing::compute_local_route(req, max_bytes); });
  }
  if (command == "plugin:updater|check") {
    // `raw_args` is copied into the lambda, because the caller's JSON may be gone before the
    // thread runs.
    return run_async(command, std::move(reply), [raw_args] { return updater::check(raw_args); });
  }
  if (command == "plugin:updater|download_and_install") {
    return run_async(command, std::move(reply),
                     [raw_args] { return updater::download_and_install(raw_args); });
  }

  // Every remaining command runs synchronously in one guard. Commands with nothing to return
  // answer null.
  reply(guarded(command, [&]() -> json {
    if (command == "list_serial_ports") return serial_gps::list_serial_ports();
    if (command == "connect_serial_gps") {
      const auto port = a.text("portName");
      const auto baud = a.u32("baudRate");
      // The shell's event sink is passed on so that the serial reader can push events after this
      // call has answered.
      serial_gps::connect_serial_gps(port, baud, services_.emit);
      return nullptr;
    }
    if (command == "disconnect_serial_gps") {
      serial_gps::disconnect_serial_gps();
      return nullptr;
    }
    if (command == "is_serial_gps_active") return serial_gps::is_serial_gps_active();
    if (command == "read_team_session") return optional_text(local_cache::read_team_session());
    if (command == "write_team_session") {
      local_cache::write_team_session(a.text("json"));
      return nullptr;
    }
    if (command == "clear_team_session") {
      local_cache::clear_team_session();
      return nullptr;
    }
    if (command == "read_launcher_cache") return optional_text(local_cache::read_launcher_cache());
    if (command == "write_launcher_cache") {
      local_cache::write_launcher_cache(a.text("json"));
      return nullptr;
    }
    if (command == "read_location_buffer") return local_cache::read_location_buffer();
    if (command == "append_location_buffer") {
      local_cache::append_location_buffer(a.text("jsonLine"));
      return nullptr;
    }
    if (command == "clear_location_buffer") {
      local_cache::clear_location_buffer();
      return nullptr;
    }
    if (command == "has_routing_graph") return routing::has_routing_graph(a.i32("routeNumber"));
    if (command == "plugin:process|restart") {
      // With no restart hook set, the call still answers null and nothing restarts.
      if (services_.restart) services_.restart();
      return nullptr;
    }
    // Reached only by a name that is in `kCommands` but has no branch above.
    throw CommandError("unknown command " + command);
  }));
}

}  // namespace tovrik::bridge
