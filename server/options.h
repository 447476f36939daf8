#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovrik::server {

// Command line of tovrik-server; a few settings may also come from the environment
// (TOVRIK_SERVER_MAX_ROWS, TOVRIK_SERVER_THREADS, TOVRIK_SERVER_MAX_CONNECTIONS,
// TOVRIK_SERVER_MAX_WRITE_ROWS, TOVRIK_SERVER_TOKEN_DAYS, TOVRIK_SERVER_HEADER_TIMEOUT,
// TOVRIK_SERVER_BODY_TIMEOUT, TOVRIK_SERVER_IDLE_TIMEOUT, TOVRIK_DEMO_PASSWORD).
struct ServerOptions {
  std::filesystem::path data;
  int port = 47319;
  std::string host = "127.0.0.1";
  std::filesystem::path web;  // empty: no pages served
  bool demo = false;
  bool migrate = true;
  int migrate_to = -1;  // -1: newest
  int64_t max_rows = 1000;
  int threads = 64;
  int64_t max_connections = 10000;
  int64_t max_write_rows = 10000;
  int64_t token_days = 90;
  // Seconds a connection may take: for a request's head from its first byte, for its body,
  // and waiting for its next request.
  int64_t header_timeout_s = 10;
  int64_t body_timeout_s = 60;
  int64_t idle_timeout_s = 75;
  std::string demo_password = "demo";
  std::filesystem::path region;  // empty: no routing service
  int64_t max_route_points = 500;
  int64_t max_table_points = 100;
  int64_t max_trip_points = 100;
  int64_t max_snap_m = 1000;
  bool help = false;
};

// Throws std::runtime_error with a text naming the bad option.
ServerOptions parse_server_options(const std::vector<std::string>& args,
                                   const std::filesystem::path& executable);
std::string server_usage();

}  // namespace tovrik::server
