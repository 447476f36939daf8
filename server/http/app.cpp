/*
 * Assembles the HTTP server that answers in the shapes Supabase clients expect, over a local
 * database and object folder, and optionally serves routing and map tiles from a region. The
 * constructor opens and migrates the database, loads the keys, builds the services and registers
 * every route. bind then creates the listener, which passes each request to the router and lets
 * refuse_early answer keyless writes from their head. serve starts the daily proof-image retention
 * job and runs the listener, and stop halts both. All state lives in App::State, whose handlers
 * capture it by pointer.
 */
#include "server/http/app.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/settings.h"
#include "core/web_paths.h"
#include "maptiles/map_service.h"
#include "routing/osrm/service.h"
#include "routing/region/region.h"
#include "server/auth/throttle.h"
#include "server/auth/tokens.h"
#include "server/db/database.h"
#include "server/db/meta.h"
#include "server/db/migrations.h"
#include "server/db/values.h"
#include "server/demo/seed.h"
#include "server/http/listener.h"
#include "server/http/map_style.h"
#include "server/http/router.h"
#include "server/jobs/retention.h"
#include "server/jobs/scheduler.h"
#include "server/rest/api_error.h"
#include "server/rest/rpc_service.h"
#include "server/rest/table_service.h"
#include "server/storage/object_key.h"
#include "server/storage/object_store.h"
#include "server/storage/signing.h"

namespace tovrik::server::http {

namespace {

using nlohmann::json;

constexpr const char* kJson = "application/json; charset=utf-8";
// Given to the listener as the body limit of every request, not only uploads: 50 * 1024 * 1024 =
// 52,428,800 bytes.
constexpr int64_t kMaxUpload = 50LL * 1024 * 1024;
// Stripped from the target before the routing service sees it, and appended to the page's base URL
// when this server is the routing service.
constexpr const char* kRoutingPrefix = "/osrm";

int64_t now_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Truncates: 2,500,000 microseconds give 2 seconds. Signed-URL expiry times use this whole-second
// clock.
int64_t now_unix() { return now_micros() / 1000000; }

void send_error(Response& res, const rest::ApiError& e) {
  res.status = e.status;
  res.set_content(e.body(), kJson);
}

// Storage answers errors in its own shape.
void storage_error(Response& res, int status, const std::string& code, const std::string& error,
                   const std::string& message) {
  res.status = status;
  // The replace handler swaps invalid UTF-8, such as a client's key echoed in the message, for
  // U+FFFD rather than letting dump throw.
  res.set_content(json{{"statusCode", code}, {"error", error}, {"message", message}}.dump(-1, ' ', false, json::error_handler_t::replace), kJson);
}

// Gate for echoing the Host header into generated URLs: 1 to 255 characters, each a letter, digit,
// '.', '-', ':' or bracket. "localhost:8080" and "[::1]:80" pass; an empty header or one with a
// space or slash fails, and callers then fall back to the configured host and bound port.
bool host_header_ok(const std::string& host) {
  if (host.empty() || host.size() > 255) return false;
  for (char c : host) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']')) {
      return false;
    }
  }
  return true;
}

std::string lower(std::string s) {
  // Cast to unsigned char first, since tolower on a negative char is undefined.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Everything the server holds. Route handlers capture a pointer to it, and the router and listener
// that call them are its own members, so they go when it goes.
struct App::State {
  ServerOptions options;
  std::unique_ptr<db::Database> database;
  std::unique_ptr<storage::ObjectStore> objects;
  auth::LoginThrottle throttle;
  std::unique_ptr<rest::TableService> tables;
  std::unique_ptr<rest::RpcService> rpc;
  std::string anon_key;
  std::string secret;
  // Set once in the constructor: the migrated version, or the stored one when migration is off.
  int schema_version = 0;
  Router router;
  std::unique_ptr<Listener> listener;
  std::unique_ptr<jobs::PeriodicJob> retention;
  std::unique_ptr<routing::osrm::OsrmService> routing;  // with --region only
  std::unique_ptr<maptiles::MapService> map;            // with a region that has a map part
  // Zero until bind; used in generated URLs whenever the Host header is refused.
  int port = 0;

  // An empty token returns at once without touching the database. Any other token is looked up on
  // a read connection, and only one due for renewal costs a second step on the write connection.
  std::optional<std::string> team_of(const Request& req) {
    const std::string token = req.get_header_value("x-team-token");
    if (token.empty()) return std::nullopt;
    std::optional<auth::TokenTeam> found;
    database->read([&](db::Connection& conn) {
      found = auth::team_for_token(conn, token, now_micros(), options.token_days);
    });
    if (!found) return std::nullopt;
    if (found->due_for_renewal) database->write([&](db::Connection& conn) { auth::renew_token(conn, token); });
    return found->team_id;
  }

  // The project key every client sends; a request with another key is refused as Supabase does.
  bool api_key_ok(const Request& req, Response& res) {
    std::string key = req.get_header_value("apikey");
    if (key.empty()) {
      const std::string auth = req.get_header_value("Authorization");
      // The prefix check is case-sensitive, and substr(7) skips the seven characters of "Bearer ".
      // So "Bearer abc" yields "abc", while "bearer abc" yields no key.
      if (auth.rfind("Bearer ", 0) == 0) key = auth.substr(7);
    }
    // A missing key and a wrong key get different messages, worded as Supabase words them.
    if (key.empty()) {
      res.status = 401;
      res.set_content(R"({"message":"No API key found in request","hint":"No `apikey` request header or url param was found."})", kJson);
      return false;
    }
    if (key != anon_key) {
      res.status = 401;
      res.set_content(R"({"message":"Invalid API key","hint":"Double check your Supabase `anon` or `service_role` API key."})", kJson);
      return false;
    }
    return true;
  }

  // A write to the API without the project key is answered from its head: its body, however
  // large, is never read.
  std::optional<Response> refuse_early(const Request& req) {
    // Reads carry no large body, so only writes to the two API prefixes are checked here;
    // everything else goes on to the router.
    if (req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS") return std::nullopt;
    if (req.path.rfind("/rest/v1/", 0) != 0 && req.path.rfind("/storage/v1/", 0) != 0) return std::nullopt;
    Response res;
    if (api_key_ok(req, res)) return std::nullopt;
    // Without the allow-origin header a cross-origin browser client could not read the refusal.
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_header("Access-Control-Expose-Headers", "Content-Range, Content-Location, Range-Unit");
    return res;
  }

  void routes();
  void routing_routes();
  void map_routes();
  void rest_routes();
  void storage_routes();
  void static_routes();
};

App::App(ServerOptions options) : state_(std::make_unique<State>()) {
  auto& s = *state_;
  s.options = std::move(options);
  // Creates the data folder and its objects folder if absent; both the database file and the
  // object store live inside.
  std::filesystem::create_directories(s.options.data / "objects");
  const auto db_file = s.options.data / "tovrik.db";
  {
    // A short-lived connection, closed at the end of this block, migrates or reads the schema
    // version and makes sure the keys exist before the shared database opens.
    db::Connection conn(db_file);
    if (s.options.migrate) {
      s.schema_version = db::migrate(conn, s.options.migrate_to);
    } else {
      s.schema_version = db::schema_version(conn);
    }
    // BEGIN IMMEDIATE takes the write lock at once, so ensure_keys reads and, if needed, creates
    // the keys as one step.
    conn.exec("BEGIN IMMEDIATE");
    std::tie(s.anon_key, s.secret) = db::ensure_keys(conn);
    conn.exec("COMMIT");
  }
  // A reading connection per worker; the database keeps its own for writes.
  s.database = std::make_unique<db::Database>(db_file, static_cast<size_t>(s.options.threads));
  s.objects = std::make_unique<storage::ObjectStore>(*s.database, s.options.data / "objects");
  // Runs before any route exists, so no request can reach the store during recovery.
  s.objects->recover();
  s.tables = std::make_unique<rest::TableService>(*s.database, s.options.max_rows, s.options.max_write_rows);
  // The RPC service gets a purge for one team; the purge reaches the services through state_ when
  // it is called, not when it is built.
  s.rpc = std::make_unique<rest::RpcService>(*s.database, s.throttle, [this](const std::string& team) {
    return jobs::purge_expired_proof_images(*state_->database, *state_->objects, now_micros(), team);
  });
  if (!s.options.region.empty()) {
    routing::osrm::ServiceLimits limits;
    limits.max_route_coordinates = static_cast<size_t>(s.options.max_route_points);
    limits.max_table_size = static_cast<size_t>(s.options.max_table_points);
    limits.max_trip_coordinates = static_cast<size_t>(s.options.max_trip_points);
    limits.max_snap_distance_m = static_cast<double>(s.options.max_snap_m);
    auto region = routing::region::Region::load(s.options.region);
    // The map is loaded from the region's manifest before the region is moved into the routing
    // service, after which region is empty.
    s.map = maptiles::MapService::load(s.options.region, region->manifest(), embedded_map_style());
    s.routing = std::make_unique<routing::osrm::OsrmService>(std::move(region), limits);
  }
  if (s.options.demo) {
    // Runs on every start with the demo option; seed_demo itself returns early once the team
    // exists, and its result is ignored.
    s.database->write([&](db::Connection& conn) { demo::seed_demo(conn, s.options.demo_password); });
  }
  // Registered last, because the routing and map route sets add nothing while their services are
  // null and so must see them already set.
  s.routes();
}

App::~App() { stop(); }

const std::string& App::anon_key() const { return state_->anon_key; }
int App::schema_version() const { return state_->schema_version; }

// Creates the listener with limits taken from the options; its two callbacks capture State by
// reference. The returned port is kept for the URLs the config and map handlers build.
int App::bind() {
  auto& s = *state_;
  ListenerLimits limits;
  limits.workers = s.options.threads;
  limits.max_connections = static_cast<size_t>(s.options.max_connections);
  limits.max_body_bytes = static_cast<uint64_t>(kMaxUpload);
  limits.head_timeout = std::chrono::seconds(s.options.header_timeout_s);
  limits.body_timeout = std::chrono::seconds(s.options.body_timeout_s);
  limits.idle_timeout = std::chrono::seconds(s.options.idle_timeout_s);
  s.listener = std::make_unique<Listener>(
      limits, [&s](Request& req) { return s.router.dispatch(req); },
      [&s](const Request& req) { return s.refuse_early(req); });
  s.port = s.listener->bind(s.options.host, s.options.port);
  return s.port;
}

void App::serve() {
  auto& s = *state_;
  // Passes no team, unlike the per-team purge that the RPC service triggers, and logs the JSON
  // result.
  s.retention = std::make_unique<jobs::PeriodicJob>(std::chrono::hours(24), [this] {
    const json result = jobs::purge_expired_proof_images(*state_->database, *state_->objects, now_micros(), std::nullopt);
    spdlog::info("proof-image retention: {}", result.dump());
  });
  s.listener->run();
}

void App::stop() {
  // Stops only what exists, so it can run before bind or serve and again from the destructor; the
  // first check covers an App without state.
  if (!state_) return;
  if (state_->listener) state_->listener->stop();
  if (state_->retention) state_->retention->stop();
}

void App::State::routes() {
  // Every OPTIONS preflight gets 204. The requested headers are echoed back, or a fixed list is
  // sent when none are named, and browsers may cache the answer for 86,400 seconds, one day.
  router.add("OPTIONS", R"(.*)", [](const Request& req, Response& res) {
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
    const std::string asked = req.get_header_value("Access-Control-Request-Headers");
    res.set_header("Access-Control-Allow-Headers",
                   asked.empty() ? "apikey, authorization, content-type, prefer, range, accept, accept-profile, "
                                   "content-profile, x-client-info, x-team-token, x-upsert, cache-control"
                                 : asked);
    res.set_header("Access-Control-Max-Age", "86400");
  });
  router.add("GET", "/tovrik-config.json", [this](const Request& req, Response& res) {
    json config;
    // Settings that fail to load fall back to defaults with a warning, so the page still gets a
    // config.
    try {
      config = Settings::load().page_config();
    } catch (const std::exception& e) {
      spdlog::warn("settings: {}; using defaults", e.what());
      config = Settings::defaults().page_config();
    }
    const std::string host = req.get_header_value("Host");
    config["supabaseUrl"] = "http://" + (host_header_ok(host) ? host : options.host + ":" + std::to_string(port));
    const json defaults = Settings::defaults().page_config();
    config["supabaseAnonKey"] = anon_key;
    // With a region this server is the routing service, unless a setting names another.
    if (routing && config["osrmUrl"] == defaults["osrmUrl"]) {
      config["osrmUrl"] = config["supabaseUrl"].get<std::string>() + kRoutingPrefix;
    }
    // With a map, this server is the tile server too, unless a setting names another; the admin
    // maps then draw its vector tiles, having no raster tile server.
    if (map && config["tileServer"] == defaults["tileServer"]) {
      config["tileServer"] = config["supabaseUrl"];
      config["tileHosts"] = json::array({host_header_ok(host) ? host : options.host + ":" + std::to_string(port)});
      // A default raster URL is blanked, while a customised one is kept.
      if (config["rasterTileUrl"] == defaults["rasterTileUrl"]) config["rasterTileUrl"] = "";
    }
    // no-store, so a changed setting or key shows on the next page load.
    res.set_header("Cache-Control", "no-store");
    res.set_content(config.dump(), kJson);
  });
  routing_routes();
  map_routes();
  rest_routes();
  storage_routes();
  static_routes();
}

void App::State::routing_routes() {
  if (!routing) return;
  // The service reads the raw target: its lists (";" and ",") must survive undecoded.
  router.add("GET", std::string(kRoutingPrefix) + "/.*", [this](const Request& req, Response& res) {
    // Example: "/osrm/route/v1/driving/7.41,43.73;7.42,43.74?overview=false" becomes path
    // "/route/v1/driving/7.41,43.73;7.42,43.74" and query "overview=false". Without a '?' the
    // query is empty.
    const std::string_view target = std::string_view(req.target).substr(std::string_view(kRoutingPrefix).size());
    const size_t q = target.find('?');
    const auto answer = routing->handle(req.method, target.substr(0, q),
                                        q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
    res.status = answer.status;
    std::string type = "application/json";
    // Content-Type is pulled out because set_content takes the type; JSON is assumed when the
    // service names none, and every other header is copied.
    for (const auto& [k, v] : answer.headers) {
      if (k == "Content-Type") type = v;
      else res.set_header(k, v);
    }
    res.set_content(answer.body, type);
  });
}

void App::State::map_routes() {
  if (!map) return;
  auto handler = [this](const Request& req, Response& res) {
    const std::string host = req.get_header_value("Host");
    maptiles::MapRequest m;
    m.path = req.path;
    m.base_url = "http://" + (host_header_ok(host) ? host : options.host + ":" + std::to_string(port));
    // Matched case-blind anywhere in the header, so "GZIP, br" counts; q-values are not read.
    m.accepts_gzip = lower(req.get_header_value("Accept-Encoding")).find("gzip") != std::string::npos;
    const std::string etag = req.get_header_value("If-None-Match");
    m.if_none_match = etag;
    auto answer = map->handle(m);
    res.status = answer.status;
    std::string type;
    for (auto& [k, v] : answer.headers) {
      if (k == "Content-Type") type = v;
      else res.set_header(k, v);
    }
    // An empty body leaves the response without content or content type.
    if (!answer.body.empty()) res.set_content(std::move(answer.body), type);
  };
  for (const auto& prefix : maptiles::MapService::prefixes()) {
    // A prefix ending in '/' matches anything below it. One without a slash gets "(/.*)?", so
    // prefix p matches p and p/... but not a longer name that merely starts with p.
    router.add("GET", prefix + (prefix.ends_with('/') ? ".*" : "(/.*)?"), handler);
  }
}

void App::State::rest_routes() {
  auto rpc_handler = [this](const Request& req, Response& res) {
    // api_key_ok writes the 401 itself; no RPC runs without the project key.
    if (!api_key_ok(req, res)) return;
    try {
      rest::RpcRequest r;
      r.name = req.matches[1];
      r.token = req.get_header_value("x-team-token");
      r.team_id = team_of(req);
      if (req.method == "POST") {
        // An empty POST body means no arguments; malformed or over-deep JSON comes back discarded
        // and is refused as PGRST102.
        r.args = req.body.empty() ? json::object() : db::parse_json_input(req.body);
        if (r.args.is_discarded()) throw rest::ApiError(400, "PGRST102", "Empty or invalid json");
      } else {
        // A password never travels in a URL (where proxies and logs keep it).
        if (r.name == "team_login") throw rest::ApiError(405, "PGRST101", "team_login takes POST only");
        r.args = json::object();
        // Query parameters arrive as JSON strings, never as numbers.
        for (const auto& [k, v] : req.params) r.args[k] = v;
      }
      const auto out = rpc->handle(r);
      res.status = out.status;
      // A 204 answer carries no body.
      if (out.status != 204) res.set_content(out.body, kJson);
    } catch (const rest::ApiError& e) {
      send_error(res, e);
    }
  };
  router.add("POST", R"(/rest/v1/rpc/([A-Za-z0-9_]+))", rpc_handler);
  router.add("GET", R"(/rest/v1/rpc/([A-Za-z0-9_]+))", rpc_handler);

  auto table_handler = [this](const Request& req, Response& res) {
    if (!api_key_ok(req, res)) return;
    try {
      rest::RestRequest r;
      r.method = req.method;
      r.table = req.matches[1];
      for (const auto& [k, v] : req.params) r.params.emplace_back(k, v);
      // Each Prefer header is kept as its own entry, in order, for the table service to read.
      const size_t n = req.get_header_value_count("Prefer");
      for (size_t i = 0; i < n; ++i) r.prefer.push_back(req.get_header_value("Prefer", i));
      r.accept = req.get_header_value("Accept");
      r.range = req.get_header_value("Range");
      r.body = req.body;
      r.token = req.get_header_value("x-team-token");
      r.team_id = team_of(req);
      const auto out = tables->handle(r);
      res.status = out.status;
      for (const auto& [k, v] : out.headers) res.set_header(k, v);
      // HEAD and 204 answers keep their headers but get no body; an Accept naming vnd.pgrst.object
      // switches to the single-object content type.
      if (out.status != 204 && req.method != "HEAD") {
        res.set_content(out.body, r.accept.find("vnd.pgrst.object") != std::string::npos
                                      ? "application/vnd.pgrst.object+json; charset=utf-8"
                                      : kJson);
      }
    } catch (const rest::ApiError& e) {
      send_error(res, e);
    }
  };
  // The pattern limits table names to letters, digits and underscores; PUT is not routed to
  // tables.
  const char* table_path = R"(/rest/v1/([A-Za-z0-9_]+))";
  router.add("GET", table_path, table_handler);
  router.add("POST", table_path, table_handler);
  router.add("PATCH", table_path, table_handler);
  router.add("DELETE", table_path, table_handler);
}

void App::State::storage_routes() {
  // Team access to a key: proof photos only under the caller's own team folder; curb photos
  // not under a name (`<waypoint-id>.jpg`, `<waypoint-id>/...`) of another team's waypoint.
  // An existing object is further kept to the team it records (checked where it is written).
  auto may_write = [this](const std::string& bucket, const std::string& key, const std::string& team) {
    // In the proof bucket the key's first segment, lowercased, must equal the team id.
    if (bucket == storage::kStopProofPhotos) return lower(storage::first_segment(key)) == team;
    // For other buckets the stem is the first segment up to its first dot, lowercased, so
    // "ABC.jpg" and "abc/1.jpg" both test waypoint "abc". A key naming no waypoint, or one of this
    // team's own, is allowed.
    const std::string first = storage::first_segment(key);
    const std::string stem = first.substr(0, first.find('.'));
    bool other = false;
    database->read([&](db::Connection& conn) {
      other = conn.scalar("SELECT 1 FROM map_waypoints WHERE id = ? AND team_id <> ?", {lower(stem), team}).has_value();
    });
    return !other;
  };
  auto may_read = [](const std::string& bucket, const std::string& key, const std::string& team) {
    // Buckets other than the proof bucket are readable by any team.
    return bucket != storage::kStopProofPhotos || lower(storage::first_segment(key)) == team;
  };
  auto answer_object = [](const storage::StoredObject& info, std::string bytes, Response& res) {
    res.set_header("Cache-Control", info.cache_control);
    // The ETag joins object id and size: id "x" of 120 bytes gives "x-120" in quotes.
    res.set_header("ETag", "\"" + info.id + "-" + std::to_string(info.size) + "\"");
    res.set_content(std::move(bytes), info.content_type);
    res.ranges_allowed = true;
  };
  auto send_object = [this, answer_object](const std::string& bucket, const std::string& key, Response& res) {
    auto object = objects->read_object(bucket, key);
    // Storage reports a missing object as HTTP 400 with statusCode "404" in the body.
    if (!object) return storage_error(res, 400, "404", "not_found", "Object not found");
    answer_object(object->first, std::move(object->second), res);
  };
  // Resolves bucket and key from the match, with the team; answers the error itself.
  struct Target {
    std::string bucket, key, team;
  };
  auto target = [this](const Request& req, Response& res, bool need_team,
                       bool need_key) -> std::optional<Target> {
    // Checks run in the order API key, known bucket, checked key, team. The first failure has
    // already written its response, so callers only return on nullopt.
    if (!api_key_ok(req, res)) return std::nullopt;
    Target t;
    t.bucket = req.matches[1];
    if (!storage::is_known_bucket(t.bucket)) {
      storage_error(res, 400, "404", "Bucket not found", "Bucket not found");
      return std::nullopt;
    }
    if (need_key) {
      auto key = storage::checked_object_key(req.matches[2].str());
      if (!key) {
        storage_error(res, 400, "400", "InvalidKey", "Invalid key: " + req.matches[2].str());
        return std::nullopt;
      }
      t.key = *key;
    }
    if (need_team) {
      auto team = team_of(req);
      if (!team) {
        storage_error(res, 403, "403", "Unauthorized", "Sign in to a team first (x-team-token)");
        return std::nullopt;
      }
      t.team = *team;
    }
    return t;
  };

  // Captures the helper lambdas by copy; their own captures point into State.
  auto upload = [=, this](const Request& req, Response& res) {
    auto t = target(req, res, true, true);
    if (!t) return;
    if (!may_write(t->bucket, t->key, t->team)) {
      return storage_error(res, 403, "403", "Unauthorized", "new row violates row-level security policy");
    }
    std::string bytes, content_type, cache_control;
    // In a multipart form, cacheControl becomes "max-age=<value>", metadata is skipped and any
    // other part is the file; with several such parts the last one wins.
    if (req.is_multipart_form_data()) {
      for (const auto& [name, file] : req.form_parts()) {
        if (name == "cacheControl") {
          cache_control = "max-age=" + file.content;
        } else if (name != "metadata") {
          bytes = file.content;
          content_type = file.content_type;
        }
      }
    } else {
      bytes = req.body;
      content_type = req.get_header_value("Content-Type");
      cache_control = req.get_header_value("Cache-Control");
    }
    if (content_type.empty()) content_type = "application/octet-stream";
    if (cache_control.empty()) cache_control = "max-age=3600";
    // PUT always overwrites; POST overwrites only when x-upsert is "true" in any letter case.
    const bool upsert = req.method == "PUT" || lower(req.get_header_value("x-upsert")) == "true";
    storage::StoredObject stored;
    // Each store result maps to a storage-shaped error, such as a taken key answering 409 in the
    // body under HTTP 400.
    switch (objects->put(t->bucket, t->key, bytes, content_type, cache_control, upsert, t->team, stored)) {
      case storage::ObjectStore::PutResult::kExists:
        return storage_error(res, 400, "409", "Duplicate", "The resource already exists");
      case storage::ObjectStore::PutResult::kNotOwner:
        return storage_error(res, 403, "403", "Unauthorized", "new row violates row-level security policy");
      case storage::ObjectStore::PutResult::kStored:
        break;
    }
    res.set_content(json{{"Id", stored.id}, {"Key", t->bucket + "/" + t->key}}.dump(), kJson);
  };

  auto sign_one = [=, this](const std::string& bucket, const std::string& key, const std::string& team,
                            int64_t expires_in) -> std::optional<std::string> {
    // Refuses alike what the team may not read and what does not exist. The token binds secret,
    // bucket, key, object id and an absolute expiry of now plus expires_in seconds, and the key is
    // encoded in the URL.
    if (!may_read(bucket, key, team)) return std::nullopt;
    const auto info = objects->info(bucket, key);
    if (!info) return std::nullopt;
    const std::string token = storage::sign_object(secret, bucket, key, info->id, now_unix() + expires_in);
    return "/object/sign/" + bucket + "/" + storage::encode_object_key(key) + "?token=" + token;
  };
  auto expires_of = [](const json& body) -> int64_t {
    // Accepts 1 to 315,360,000 seconds, ten 365-day years. 90.7 becomes 90, while 0.5, a string or
    // a missing field gives -1.
    const auto it = body.find("expiresIn");
    if (it == body.end() || !it->is_number()) return -1;
    const double v = it->get<double>();
    return v >= 1 && v <= 10LL * 365 * 86400 ? static_cast<int64_t>(v) : -1;
  };

  router.add("POST", R"(/storage/v1/object/sign/([^/]+)/(.+))", [=](const Request& req, Response& res) {
    auto t = target(req, res, true, true);
    if (!t) return;
    const json body = db::parse_json_input(req.body);
    // A body that is not a JSON object, malformed JSON included, counts as a missing expiresIn.
    const int64_t expires = body.is_object() ? expires_of(body) : -1;
    if (expires < 0) return storage_error(res, 400, "400", "InvalidRequest", "expiresIn must be a number of seconds");
    auto url = sign_one(t->bucket, t->key, t->team, expires);
    if (!url) return storage_error(res, 400, "404", "not_found", "Object not found");
    res.set_content(json{{"signedURL", *url}}.dump(), kJson);
  });
  router.add("POST", R"(/storage/v1/object/sign/([^/]+))", [=](const Request& req, Response& res) {
    auto t = target(req, res, true, false);
    if (!t) return;
    const json body = db::parse_json_input(req.body);
    const int64_t expires = body.is_object() ? expires_of(body) : -1;
    if (expires < 0 || !body.contains("paths") || !body["paths"].is_array()) {
      return storage_error(res, 400, "400", "InvalidRequest", "expiresIn and paths are required");
    }
    json out = json::array();
    for (const auto& p : body["paths"]) {
      // A non-string path is signed under its JSON text, so 42 is tried as key "42".
      const std::string raw = p.is_string() ? p.get<std::string>() : p.dump();
      auto key = storage::checked_object_key(raw);
      auto url = key ? sign_one(t->bucket, *key, t->team, expires) : std::nullopt;
      // A bad key, a refused read and a missing object all get the same message, and every path
      // keeps its own entry in the output.
      out.push_back({{"error", url ? json(nullptr) : json("Either the object does not exist or you do not have access to it")},
                     {"path", raw},
                     {"signedURL", url ? json(*url) : json(nullptr)}});
    }
    res.set_content(out.dump(), kJson);
  });
  router.add("GET", R"(/storage/v1/object/sign/([^/]+)/(.+))", [=, this](const Request& req, Response& res) {
    // Needs neither project key nor team: the token alone grants access, checked against the
    // object's current id and the clock.
    const std::string bucket = req.matches[1];
    auto key = storage::checked_object_key(req.matches[2].str());
    const std::string token = req.get_param_value("token");
    auto signed_object = [&](const std::optional<std::string>& k) -> std::optional<std::pair<storage::StoredObject, std::string>> {
      // An unknown bucket or bad key gives no object, so every failure ends in the one
      // InvalidSignature answer.
      auto object = storage::is_known_bucket(bucket) && k ? objects->read_object(bucket, *k) : std::nullopt;
      if (!object || !storage::verify_signed_object(secret, bucket, *k, object->first.id, token, now_unix())) return std::nullopt;
      return object;
    };
    auto object = signed_object(key);
    // supabase-js passes the signed URL through encodeURI, which encodes the key's escapes once
    // more; the token names the exact key, so decoding again reaches no other object.
    if (!object && key && key->find('%') != std::string::npos) {
      object = signed_object(storage::checked_object_key(decode_url(*key, false)));
    }
    if (!object) {
      return storage_error(res, 400, "InvalidSignature", "InvalidSignature", "The signature is invalid or has expired");
    }
    answer_object(object->first, std::move(object->second), res);
  });
  router.add("GET", R"(/storage/v1/object/public/([^/]+)/(.+))", [=](const Request& req, Response& res) {
    // Only public buckets answer here, without key or team; anything else looks like a missing
    // object.
    const std::string bucket = req.matches[1];
    auto key = storage::checked_object_key(req.matches[2].str());
    if (!storage::is_public_bucket(bucket) || !key) {
      return storage_error(res, 400, "404", "not_found", "Object not found");
    }
    send_object(bucket, *key, res);
  });
  router.add("POST", R"(/storage/v1/object/list/([^/]+))", [=, this](const Request& req, Response& res) {
    auto t = target(req, res, true, false);
    if (!t) return;
    json body = db::parse_json_input(req.body);
    if (!body.is_object()) body = json::object();
    // Each field when present must have its type; anything else is the client's error.
    auto field = [&](const char* name, json::value_t type, json fallback) {
      // Missing or null fields take the fallback. A present field of the wrong type, such as a
      // limit of 10.5 or a numeric prefix, throws and becomes a 400.
      const auto it = body.find(name);
      if (it == body.end() || it->is_null()) return fallback;
      const bool ok = type == json::value_t::number_integer ? it->is_number_integer() : it->type() == type;
      if (!ok) throw std::invalid_argument(std::string(name) + " has the wrong type");
      return *it;
    };
    std::string prefix, search;
    int64_t limit = 100, offset = 0;
    bool descending = false;
    try {
      prefix = field("prefix", json::value_t::string, "").get<std::string>();
      search = field("search", json::value_t::string, "").get<std::string>();
      // Limit is clamped to 0..1000, so 5000 becomes 1000; a negative offset becomes 0.
      limit = std::clamp<int64_t>(field("limit", json::value_t::number_integer, 100).get<int64_t>(), 0, 1000);
      offset = std::max<int64_t>(field("offset", json::value_t::number_integer, 0).get<int64_t>(), 0);
      const json sort = field("sortBy", json::value_t::object, json::object());
      // Only "desc" sorts descending; any other order, or none, is ascending.
      if (sort.contains("order")) descending = sort["order"] == "desc";
    } catch (const std::invalid_argument& e) {
      return storage_error(res, 400, "400", "InvalidRequest", e.what());
    }
    // A proof-bucket prefix outside the caller's folder yields an empty list, not an error.
    if (t->bucket == storage::kStopProofPhotos && lower(storage::first_segment(prefix)) != t->team) {
      return res.set_content("[]", kJson);
    }
    res.set_content(objects->list(t->bucket, prefix, limit, offset, search, descending).dump(), kJson);
  });
  router.add("DELETE", R"(/storage/v1/object/([^/]+))", [=, this](const Request& req, Response& res) {
    auto t = target(req, res, true, false);
    if (!t) return;
    const json body = db::parse_json_input(req.body);
    if (!body.is_object() || !body.contains("prefixes") || !body["prefixes"].is_array()) {
      return storage_error(res, 400, "400", "InvalidRequest", "prefixes is required");
    }
    std::vector<std::string> keys;
    for (const auto& p : body["prefixes"]) {
      if (!p.is_string()) continue;
      auto key = storage::checked_object_key(p.get<std::string>());
      // A prefix is kept only if the team may both read and write it. Non-strings and bad keys are
      // dropped silently, so the reply lists only what was removed.
      if (key && may_read(t->bucket, *key, t->team) && may_write(t->bucket, *key, t->team)) keys.push_back(*key);
    }
    json out = json::array();
    for (const auto& o : objects->remove(t->bucket, keys, t->team)) {
      // Timestamps go from their storage form to the wire form.
      out.push_back({{"name", o.name}, {"bucket_id", o.bucket}, {"id", o.id},
                     {"created_at", db::wire_timestamp(o.created_at)}, {"updated_at", db::wire_timestamp(o.updated_at)},
                     {"metadata", {{"size", o.size}, {"mimetype", o.content_type}, {"cacheControl", o.cache_control}}}});
    }
    res.set_content(out.dump(), kJson);
  });
  router.add("GET", R"(/storage/v1/object/(?:authenticated/)?([^/]+)/(.+))", [=](const Request& req, Response& res) {
    // A team is demanded only for non-public buckets; in a public bucket the team stays empty and
    // the read check below is skipped.
    auto t = target(req, res, !storage::is_public_bucket(req.matches[1].str()), true);
    if (!t) return;
    // A refused read answers as a missing object, so another team's keys are not confirmed.
    if (!t->team.empty() && !may_read(t->bucket, t->key, t->team)) {
      return storage_error(res, 400, "404", "not_found", "Object not found");
    }
    send_object(t->bucket, t->key, res);
  });
  // POST and PUT share the handler, and a PUT always upserts.
  router.add("POST", R"(/storage/v1/object/([^/]+)/(.+))", upload);
  router.add("PUT", R"(/storage/v1/object/([^/]+)/(.+))", upload);
}

void App::State::static_routes() {
  router.add("GET", R"(/.*)", [this](const Request& req, Response& res) {
    // Security headers go on every answer from this route, errors included.
    for (const auto& [name, value] : page_security_headers()) res.set_header(name, value);
    if (options.web.empty()) {
      res.status = 404;
      return res.set_content("Not found", "text/plain");
    }
    // A path that asset_path_for refuses gets a 400.
    const auto path = asset_path_for(req.path);
    if (!path) {
      res.status = 400;
      return res.set_content("Bad path", "text/plain");
    }
    // Dropping the slash matters, because joining an absolute path with / would discard
    // options.web.
    const auto file = options.web / path->substr(1);  // the asset path starts with "/"
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) {
      // A directory redirects to the same path with a trailing slash.
      res.set_redirect(req.path + "/");
      return;
    }
    std::ifstream in(file, std::ios::binary);
    // Something that opens but is not a regular file is also a 404.
    if (!in || !std::filesystem::is_regular_file(file, ec)) {
      res.status = 404;
      return res.set_content("Not found", "text/plain");
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string body = std::move(ss).str();
    // Asked again at every use, so an edit shows at once; an unchanged file costs a 304.
    const std::string etag = page_etag(body);
    res.set_header("Cache-Control", "no-cache");
    res.set_header("ETag", etag);
    // A matching If-None-Match gives 304 with no body, after ETag and Cache-Control are already
    // set.
    if (etag_matches(req.get_header_value("If-None-Match"), etag)) {
      res.status = 304;
      return;
    }
    res.set_content(std::move(body), mime_type_for(*path));
    res.ranges_allowed = true;
  });
}

}  // namespace tovrik::server::http
