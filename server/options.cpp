/*
 * Builds the server's settings from defaults, then environment variables, then the command line,
 * so an argument overrides the environment and a repeated argument overrides its earlier copy.
 * Every number goes through parse_number, which throws a runtime_error naming the option and its
 * allowed range. After the loop, help returns early; otherwise a data folder and a demo password
 * of at least four characters are required. When no web folder is given, it is guessed from the
 * executable's location.
 */
#include "server/options.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include "server/server_info.h"

namespace tovrik::server {

namespace {

// Accepts only a whole string of decimal digits, with an optional leading minus, inside [min,
// max]. '12x' fails because from_chars stops at 'x', ' 12' and '+12' fail at once, and an
// out-of-range or overflowing value fails too.
int64_t parse_number(const std::string& option, const std::string& text, int64_t min, int64_t max) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < min || v > max) {
    throw std::runtime_error(option + " needs a whole number from " + std::to_string(min) + " to " +
                             std::to_string(max) + ", not \"" + text + "\"");
  }
  return v;
}

}  // namespace

// The text is not generated from the parser; an option added there needs its line here too.
std::string server_usage() {
  return "usage: tovrik-server --data DIR [--port N] [--host ADDR] [--web DIR] [--demo]\n"
         "                     [--demo-password TEXT] [--no-migrate] [--migrate-to VERSION]\n"
         "                     [--max-rows N] [--max-write-rows N] [--token-days N] [--threads N]\n"
         "                     [--max-connections N] [--header-timeout S] [--body-timeout S]\n"
         "                     [--idle-timeout S] [--region DIR]\n"
         "                     [--max-route-points N] [--max-table-points N] [--max-trip-points N] [--max-snap-m M]\n"
         "  --data DIR        data folder (database tovrik.db and objects/); made when missing\n"
         "  --port N          TCP port (default 47319; 0 picks a free one)\n"
         "  --host ADDR       address to listen on (default 127.0.0.1)\n"
         "  --web DIR         pages to serve (default: the web/ folder beside the build folder)\n"
         "  --demo            seed the demo team once (password: --demo-password,\n"
         "                    TOVRIK_DEMO_PASSWORD, default \"demo\")\n"
         "  --no-migrate      serve the database as it is, without upgrading its schema\n"
         "  --migrate-to V    upgrade the schema only up to version V\n"
         "  --max-rows N      rows per response at most (default 1000; TOVRIK_SERVER_MAX_ROWS)\n"
         "  --max-write-rows N  rows one insert or upsert may carry (default 10000; TOVRIK_SERVER_MAX_WRITE_ROWS)\n"
         "  --token-days N    a team token expires N days after its last use (default 90;\n"
         "                    TOVRIK_SERVER_TOKEN_DAYS)\n"
         "  --threads N       worker threads for request work; connections do not hold one, a\n"
         "                    write waiting for its commit does (default 64; TOVRIK_SERVER_THREADS)\n"
         "  --max-connections N  open connections at most; more are closed at once\n"
         "                    (default 10000; TOVRIK_SERVER_MAX_CONNECTIONS)\n"
         "  --header-timeout S  seconds a request's head may take from its first byte\n"
         "                    (default 10; TOVRIK_SERVER_HEADER_TIMEOUT)\n"
         "  --body-timeout S  seconds a request's body may take (default 60; TOVRIK_SERVER_BODY_TIMEOUT)\n"
         "  --idle-timeout S  seconds a connection may wait for its next request\n"
         "                    (default 75; TOVRIK_SERVER_IDLE_TIMEOUT)\n"
         "  --region DIR      answer routing requests (OSRM API) under /osrm from a region built by\n"
         "                    tovrik-cli region build\n"
         "  --max-route-points N  coordinates per route request (default 500)\n"
         "  --max-table-points N  sources and destinations per table request, each (default 100)\n"
         "  --max-trip-points N   coordinates per trip request (default 100)\n"
         "  --max-snap-m M        farthest a coordinate may lie from the road network, metres (default 1000)\n";
}

ServerOptions parse_server_options(const std::vector<std::string>& args,
                                   const std::filesystem::path& executable) {
  ServerOptions o;
  o.port = kDefaultPort;
  // An environment variable that is set but empty or non-numeric is an error, not ignored:
  // parse_number fails on the empty string.
  if (const char* v = std::getenv("TOVRIK_SERVER_MAX_ROWS")) o.max_rows = parse_number("TOVRIK_SERVER_MAX_ROWS", v, 1, 1000000);
  // Threads are bounded to 1–1024, so the cast to int cannot lose the value.
  if (const char* v = std::getenv("TOVRIK_SERVER_THREADS")) o.threads = static_cast<int>(parse_number("TOVRIK_SERVER_THREADS", v, 1, 1024));
  if (const char* v = std::getenv("TOVRIK_SERVER_MAX_CONNECTIONS")) o.max_connections = parse_number("TOVRIK_SERVER_MAX_CONNECTIONS", v, 1, 1000000);
  if (const char* v = std::getenv("TOVRIK_SERVER_MAX_WRITE_ROWS")) o.max_write_rows = parse_number("TOVRIK_SERVER_MAX_WRITE_ROWS", v, 1, 1000000);
  if (const char* v = std::getenv("TOVRIK_SERVER_TOKEN_DAYS")) o.token_days = parse_number("TOVRIK_SERVER_TOKEN_DAYS", v, 1, 3650);
  if (const char* v = std::getenv("TOVRIK_SERVER_HEADER_TIMEOUT")) o.header_timeout_s = parse_number("TOVRIK_SERVER_HEADER_TIMEOUT", v, 1, 3600);
  if (const char* v = std::getenv("TOVRIK_SERVER_BODY_TIMEOUT")) o.body_timeout_s = parse_number("TOVRIK_SERVER_BODY_TIMEOUT", v, 1, 86400);
  if (const char* v = std::getenv("TOVRIK_SERVER_IDLE_TIMEOUT")) o.idle_timeout_s = parse_number("TOVRIK_SERVER_IDLE_TIMEOUT", v, 1, 86400);
  // Unlike the numeric variables, an empty demo password in the environment is skipped and leaves
  // the default.
  if (const char* v = std::getenv("TOVRIK_DEMO_PASSWORD"); v && *v) o.demo_password = v;
  bool web_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as this option's value whatever it looks like, so '--data --port'
    // sets data to '--port'; at the end of the list it throws.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw std::runtime_error(a + " needs a value");
      return args[++i];
    };
    // --help only sets a flag; the loop goes on, so a later unknown option or bad value still
    // throws.
    if (a == "--help" || a == "-h") o.help = true;
    else if (a == "--data") o.data = value();
    else if (a == "--port") o.port = static_cast<int>(parse_number(a, value(), 0, 65535));
    else if (a == "--host") o.host = value();
    else if (a == "--web") { o.web = value(); web_given = true; }
    else if (a == "--demo") o.demo = true;
    else if (a == "--demo-password") o.demo_password = value();
    else if (a == "--no-migrate") o.migrate = false;
    else if (a == "--migrate-to") o.migrate_to = static_cast<int>(parse_number(a, value(), 0, 9999));
    else if (a == "--max-rows") o.max_rows = parse_number(a, value(), 1, 1000000);
    else if (a == "--threads") o.threads = static_cast<int>(parse_number(a, value(), 1, 1024));
    else if (a == "--max-connections") o.max_connections = parse_number(a, value(), 1, 1000000);
    else if (a == "--max-write-rows") o.max_write_rows = parse_number(a, value(), 1, 1000000);
    else if (a == "--token-days") o.token_days = parse_number(a, value(), 1, 3650);
    else if (a == "--header-timeout") o.header_timeout_s = parse_number(a, value(), 1, 3600);
    else if (a == "--body-timeout") o.body_timeout_s = parse_number(a, value(), 1, 86400);
    else if (a == "--idle-timeout") o.idle_timeout_s = parse_number(a, value(), 1, 86400);
    else if (a == "--region") o.region = value();
    else if (a == "--max-route-points") o.max_route_points = parse_number(a, value(), 2, 100000);
    else if (a == "--max-table-points") o.max_table_points = parse_number(a, value(), 1, 10000);
    else if (a == "--max-trip-points") o.max_trip_points = parse_number(a, value(), 2, 1000);
    else if (a == "--max-snap-m") o.max_snap_m = parse_number(a, value(), 1, 1000000);
    else throw std::runtime_error("unknown option " + a);
  }
  // Help returns before the required-option checks, so '--help' alone succeeds without --data.
  if (o.help) return o;
  if (o.data.empty()) throw std::runtime_error("--data DIR is required");
  // Checked even without --demo, so a short TOVRIK_DEMO_PASSWORD or --demo-password stops start-up
  // in every mode but help.
  if (o.demo_password.size() < 4) throw std::runtime_error("the demo password needs at least 4 characters");
  if (!web_given) {
    std::error_code ec;
    // Two levels up from the resolved executable: x/build/tovrik-server gives x/web. A relative
    // argv[0] resolves against the current directory.
    const auto candidate = std::filesystem::weakly_canonical(executable, ec).parent_path().parent_path() / "web";
    // Any resolution error or a missing folder leaves web as it was.
    if (!ec && std::filesystem::is_directory(candidate)) o.web = candidate;
  }
  return o;
}

}  // namespace tovrik::server
