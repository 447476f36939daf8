// tovrik-cli supabase: for a Supabase project made by db/supabase/migrations. `move` brings a
// tovrik-server site's rows and storage objects over, so a growing operator can switch without
// losing history; `purge-proof-images` runs the proof-image retention through the Storage API.
#include <curl/curl.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/db/connection.h"
#include "server/db/database.h"
#include "server/db/migrations.h"
#include "server/db/schema.h"
#include "server/db/values.h"
#include "server/storage/object_store.h"
#include "tools/cli_commands.h"

namespace tovrik::cli {

namespace {

namespace db = tovrik::server::db;
namespace fs = std::filesystem;

// Printed to stdout with exit status 0 when the last argument is --help, and to stderr with status
// 2 when the subcommand is missing or unknown.
constexpr const char* kUsage =
    "usage: tovrik-cli supabase move --data DIR --postgres CONNINFO [--storage-url URL]\n"
    "  Copies every row of the site in DIR into the Postgres schema of db/supabase/migrations\n"
    "  (the target must hold no team yet), and with --storage-url every stored object through\n"
    "  that project's Storage API.\n"
    "       tovrik-cli supabase purge-proof-images --postgres CONNINFO --storage-url URL\n"
    "  Proof-image retention through the Storage API: images captured 30 days ago or more are\n"
    "  deleted from \"stop-proof-photos\" and their rows marked expired.\n"
    "  The Storage API is authorised by the service key in TOVRIK_SUPABASE_SERVICE_KEY. CONNINFO is\n"
    "  a libpq connection string; its password may come from PGPASSWORD or ~/.pgpass.\n";

// Parents before children, so every foreign key finds its row.
const char* const kTableOrder[] = {
    "map_teams", "map_drivers", "map_users", "map_trucks", "map_routes", "map_driver_routes",
    "map_driver_trucks", "map_trip_log", "map_customers", "map_waypoints", "map_services",
    "map_waypoint_services", "map_route_waypoints", "map_home_settings", "map_published_waypoints",
    "map_route_sessions", "map_truck_locations", "map_truck_locations_latest",
    "map_waypoint_pickup_events", "map_stop_proof_photos",
};
// Rows per insert in copy_table: a table of 2,500 rows goes over in three statements of 1000, 1000
// and 500 rows.
constexpr size_t kBatchRows = 1000;

// Every error path here reports through this, so each failure prints one "tovrik-cli: " line on
// stderr and yields exit status 1.
int fail(const std::string& text) {
  std::fprintf(stderr, "tovrik-cli: %s\n", text.c_str());
  return 1;
}

// Table and column names are pasted into SQL text, so each must be lowercase letters, digits and
// underscores not starting with a digit; anything else throws before reaching a statement, and a
// passing name such as map_teams becomes "map_teams".
std::string quoted(const std::string& name) {
  static const std::regex plain("[a-z_][a-z0-9_]*");
  if (!std::regex_match(name, plain)) throw std::runtime_error("unexpected column name " + name);
  return "\"" + name + "\"";
}

// Owns one libpq connection; copying is deleted so only one object calls PQfinish on it, and the
// constructor throws with libpq's message unless the status is CONNECTION_OK.
struct PgConnection {
  explicit PgConnection(const std::string& conninfo) : conn(PQconnectdb(conninfo.c_str())) {
    if (PQstatus(conn) != CONNECTION_OK) throw std::runtime_error(std::string("Postgres: ") + PQerrorMessage(conn));
  }
  ~PgConnection() { PQfinish(conn); }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs one statement with its values bound; answers the first column of the first row.
  std::optional<std::string> run(const std::string& sql, const std::vector<std::string>& params = {}) {
    // The pointers borrow from params, which outlives the call, so they stay valid while
    // PQexecParams reads them.
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    // PQclear runs when res leaves scope, including when the status check below throws.
    std::unique_ptr<PGresult, decltype(&PQclear)> res(
        PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0),
        &PQclear);
    const auto status = PQresultStatus(res.get());
    // Statements without rows (insert, begin, commit) report COMMAND_OK and queries TUPLES_OK; any
    // other status throws the server's message.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      throw std::runtime_error(std::string("Postgres: ") + PQresultErrorMessage(res.get()));
    }
    // No rows, no columns or a SQL null in the first cell all give nullopt, so callers supply
    // defaults such as "0" or "[]" with value_or.
    if (PQntuples(res.get()) == 0 || PQnfields(res.get()) == 0 || PQgetisnull(res.get(), 0, 0)) return std::nullopt;
    return std::string(PQgetvalue(res.get(), 0, 0));
  }

  // Public so move_site can send its rollback straight through libpq.
  PGconn* conn;
};

// Rows of one table, as JSON arrays of at most kBatchRows objects, in the form the REST API
// answers them (which is what Postgres reads back with json_populate_recordset).
int64_t copy_table(db::Connection& site, const db::Table& table, PgConnection& target) {
  // The quoted column list is built once and reused in the insert, its select and the site query,
  // so source and target columns stay in one order; columns a and b give "a", "b".
  std::string columns;
  for (const auto& c : table.columns) columns += (columns.empty() ? "" : ", ") + quoted(c.name);
  // json_populate_recordset turns each JSON object into a row of the target table's type by
  // matching keys to column names, so one bound parameter carries a whole batch.
  const std::string insert = "insert into public." + quoted(table.name) + " (" + columns + ") select " + columns +
                             " from json_populate_recordset(null::public." + quoted(table.name) + ", $1::json)";
  db::Statement rows(site.handle(), "SELECT " + columns + " FROM " + quoted(table.name));
  int64_t copied = 0;
  std::string batch;
  size_t in_batch = 0;
  // Sends the pending rows as one JSON array and adds them to copied only after the insert
  // returned; with no pending rows it does nothing, so an empty table sends no statement.
  auto flush = [&] {
    if (in_batch == 0) return;
    target.run(insert, {"[" + batch + "]"});
    copied += static_cast<int64_t>(in_batch);
    batch.clear();
    in_batch = 0;
  };
  while (rows.step()) {
    std::string row = "{";
    for (size_t i = 0; i < table.columns.size(); ++i) {
      // Names go into the JSON unescaped; quoted() already threw for any name outside lowercase
      // letters, digits and underscores.
      row += (i ? ",\"" : "\"") + table.columns[i].name + "\":";
      db::append_json_value(row, table.columns[i].type, rows, static_cast<int>(i));
    }
    batch += (in_batch ? "," : "") + row + "}";
    // Flushes as the 1000th row is added; the flush after the loop sends the remainder.
    if (++in_batch == kBatchRows) flush();
  }
  flush();
  return copied;
}

// libcurl write callback: appends each chunk to the std::string given as WRITEDATA and returns the
// full byte count, which tells libcurl the chunk was taken.
size_t keep_body(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

struct HttpAnswer {
  long status = 0;
  std::string body;
  std::string problem;  // a transport failure, or a status outside 2xx
};

// One Storage API request with the service key.
HttpAnswer storage_request(CURL* curl, const char* method, const std::string& url, const std::string& service_key,
                           const std::vector<std::string>& extra_headers, const std::string& body) {
  // Both headers carry the service key, once as a bearer token and once as apikey.
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Authorization: Bearer " + service_key).c_str());
  headers = curl_slist_append(headers, ("apikey: " + service_key).c_str());
  for (const auto& h : extra_headers) headers = curl_slist_append(headers, h.c_str());
  HttpAnswer answer;
  // The handle is reused across requests, so reset clears the previous request's options first.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // CUSTOMREQUEST sets the verb while POSTFIELDS supplies the body, so a DELETE can carry a JSON
  // body.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // libcurl reads the body through this pointer during perform, so body must live until then; the
  // explicit size keeps binary bytes, zeros included, whole.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 300L);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  // The header list is freed only after perform, since libcurl reads it during the transfer.
  curl_slist_free_all(headers);
  // A transport error takes precedence; otherwise a reply outside 200-299, such as 404, becomes
  // "the Storage API answered 404".
  if (rc != CURLE_OK) {
    answer.problem = curl_easy_strerror(rc);
  } else if (answer.status < 200 || answer.status >= 300) {
    answer.problem = "the Storage API answered " + std::to_string(answer.status);
  }
  return answer;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// curl_easy_cleanup runs when the handle leaves scope; a failed init throws.
CurlHandle new_curl() {
  CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw std::runtime_error("no HTTP client");
  return curl;
}

// Percent-encodes each slash-separated segment but keeps the slashes, so "team 1/a b.jpg" becomes
// "team%201/a%20b.jpg"; a key without a slash is escaped whole.
std::string encode_key(CURL* curl, const std::string& key) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t slash = key.find('/', start);
    const std::string segment = key.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    char* escaped = curl_easy_escape(curl, segment.c_str(), static_cast<int>(segment.size()));
    out += escaped;
    curl_free(escaped);
    if (slash == std::string::npos) break;
    out += "/";
    start = slash + 1;
  }
  return out;
}

// Uploads every object of the site (with overwrite, so a second run is harmless). Answers the
// number that failed.
int upload_objects(const fs::path& data, const std::string& storage_url, const std::string& service_key) {
  db::Database database(data / "tovrik.db", 1);
  server::storage::ObjectStore store(database, data / "objects");
  struct Entry {
    std::string bucket, name, content_type, cache_control;
  };
  std::vector<Entry> entries;
  // All records are read into memory first, so the database read ends before any request starts;
  // sorting by bucket and name fixes the upload order.
  database.read([&](db::Connection& conn) {
    db::Statement s(conn.handle(),
                    "SELECT bucket, name, content_type, cache_control FROM server_objects ORDER BY bucket, name");
    while (s.step()) entries.push_back({s.text_at(0), s.text_at(1), s.text_at(2), s.text_at(3)});
  });
  auto curl = new_curl();
  int failed = 0, done = 0;
  for (const auto& e : entries) {
    const auto bytes = store.read(e.bucket, e.name);
    // An empty answer from the store counts as a failure and sends no request.
    std::string problem = bytes ? "" : "its file is missing";
    if (bytes) {
      // The bucket goes into the URL unchanged; only the object name is encoded.
      const std::string url = storage_url + "/storage/v1/object/" + e.bucket + "/" + encode_key(curl.get(), e.name);
      problem = storage_request(curl.get(), "POST", url, service_key,
                                {"Content-Type: " + e.content_type, "Cache-Control: " + e.cache_control, "x-upsert: true"},
                                *bytes)
                    .problem;
    }
    if (!problem.empty()) {
      ++failed;
      std::fprintf(stderr, "tovrik-cli: object %s/%s not moved: %s\n", e.bucket.c_str(), e.name.c_str(),
                   problem.c_str());
    }
    // Progress every 100 objects, such as "objects: 200 of 1234".
    if (++done % 100 == 0) std::printf("objects: %d of %zu\n", done, entries.size());
  }
  std::printf("objects: %zu moved, %d failed\n", entries.size() - static_cast<size_t>(failed), failed);
  return failed;
}

// An unset and an empty variable both count as no key.
std::optional<std::string> service_key_from_env() {
  const char* key = std::getenv("TOVRIK_SUPABASE_SERVICE_KEY");
  if (!key || !*key) return std::nullopt;
  return std::string(key);
}

// Proof-image retention for a Supabase project: the database function can mark rows but only
// the Storage API deletes an object's bytes, so this job asks the API first and marks only the
// rows whose image is gone (or whose key lies outside their team's folder, which is never
// deleted). A failed delete leaves its rows due for the next run.
int purge_proof_images(const std::map<std::string, std::string>& flags) {
  // Checked before connecting, so a missing key fails without touching the database.
  const auto service_key = service_key_from_env();
  if (!service_key) return fail("purge-proof-images needs the service key in TOVRIK_SUPABASE_SERVICE_KEY");
  PgConnection target(flags.at("postgres"));
  // One JSON array of every due row, oldest capture first: a storage path, not yet expired,
  // captured 30 days ago or more. With no such rows json_agg gives null and coalesce gives "[]".
  const std::string due_json =
      target
          .run("select coalesce(json_agg(json_build_object('id', id, 'team', team_id, 'path', storage_path) "
               "order by captured_at), '[]') from public.map_stop_proof_photos "
               "where storage_path is not null and image_expired_at is null "
               "and captured_at <= now() - interval '30 days'")
          .value_or("[]");
  const auto due = nlohmann::json::parse(due_json);
  auto curl = new_curl();
  nlohmann::json expire_ids = nlohmann::json::array();
  nlohmann::json errors = nlohmann::json::array();
  int64_t deleted = 0;
  constexpr size_t kPerRequest = 1000;  // the Storage API's limit for one delete
  // Windows of kPerRequest rows: 2,300 due rows make windows starting at 0, 1000 and 2000, the
  // last holding 300.
  for (size_t from = 0; from < due.size(); from += kPerRequest) {
    nlohmann::json prefixes = nlohmann::json::array();
    std::vector<const nlohmann::json*> batch;
    for (size_t i = from; i < std::min(due.size(), from + kPerRequest); ++i) {
      const auto& row = due[i];
      const std::string path = row["path"];
      // rfind at position 0 is a prefix test: "t1/a.jpg" on team t1 goes to the delete request,
      // while "t2/a.jpg" on team t1 skips the API and is only marked expired.
      if (path.rfind(row["team"].get<std::string>() + "/", 0) == 0) {
        prefixes.push_back(path);
        batch.push_back(&row);
      } else {
        expire_ids.push_back(row["id"]);
      }
    }
    // A window whose paths all lie outside their team's folder sends no request.
    if (prefixes.empty()) continue;
    const auto answer = storage_request(curl.get(), "DELETE", flags.at("storage-url") + "/storage/v1/object/stop-proof-photos",
                                        *service_key, {"Content-Type: application/json"},
                                        nlohmann::json{{"prefixes", prefixes}}.dump());
    // Every row of the failed window gets an error entry carrying the same message.
    if (!answer.problem.empty()) {
      for (const auto* row : batch) errors.push_back({{"id", (*row)["id"]}, {"message", answer.problem}});
      continue;
    }
    // Parsed without exceptions: deleted counts the entries of an answered array, and a body that
    // is no array adds nothing while its rows are still marked.
    const auto removed = nlohmann::json::parse(answer.body, nullptr, false);
    if (removed.is_array()) deleted += static_cast<int64_t>(removed.size());
    for (const auto* row : batch) expire_ids.push_back((*row)["id"]);
  }
  // One update for all collected ids, compared as text; "image_expired_at is null" keeps a row
  // expired meanwhile from being counted, and with "[]" nothing changes and the count is 0.
  const std::string expired =
      target
          .run("with done as (update public.map_stop_proof_photos set storage_path = null, image_expired_at = now() "
               "where id in (select json_array_elements_text($1::json)) and image_expired_at is null returning 1) "
               "select count(*) from done",
               {expire_ids.dump()})
          .value_or("0");
  // Printed as one line with keys in alphabetical order, such as
  // {"deleted":3,"errors":[],"expired":4,"scanned":4} when one of four paths lay outside its
  // folder.
  const nlohmann::json result = {{"scanned", due.size()}, {"deleted", deleted},
                                 {"expired", std::stoll(expired)}, {"errors", errors}};
  std::printf("%s\n", result.dump().c_str());
  // Status 1 if any window failed, even when other rows were expired.
  return errors.empty() ? 0 : 1;
}

// Checks the site, the key and the target before writing anything, uploads objects, then copies
// all rows inside one transaction on each side.
int move_site(const std::map<std::string, std::string>& flags) {
  const fs::path data = flags.at("data");
  if (!fs::exists(data / "tovrik.db")) return fail("no tovrik.db in " + data.string());
  db::Connection site(data / "tovrik.db");
  // Only a site at the latest schema version goes on; an older one is told to start tovrik-server
  // once.
  if (db::schema_version(site) != db::latest_schema_version()) {
    return fail("the site's database is at schema version " + std::to_string(db::schema_version(site)) +
                "; start tovrik-server on it once to upgrade it first");
  }
  std::string service_key;
  if (flags.count("storage-url")) {
    const auto key = service_key_from_env();
    if (!key) return fail("--storage-url needs the service key in TOVRIK_SUPABASE_SERVICE_KEY");
    service_key = *key;
  }

  PgConnection target(flags.at("postgres"));
  // to_regclass gives null for a missing table, which run() answers as nullopt.
  if (!target.run("select to_regclass('public.map_teams')::text")) {
    return fail("the target has no map_teams table; apply db/supabase/migrations first");
  }
  // The count comes back as text, so any answer other than "0" stops the move.
  if (target.run("select count(*) from public.map_teams").value_or("0") != "0") {
    return fail("the target already holds teams; move into a project that has only the migrations");
  }

  // Objects first: an upload can be repeated, the rows' one transaction cannot.
  if (!service_key.empty() && upload_objects(data, flags.at("storage-url"), service_key) > 0) {
    return fail("some objects were not moved; no rows were written (run again once fixed)");
  }
  // Without --storage-url objects are only counted and reported while the rows still move; a count
  // that is not an integer is taken as 0.
  if (service_key.empty()) {
    const auto stored = site.scalar("SELECT count(*) FROM server_objects");
    const int64_t objects = stored && std::holds_alternative<int64_t>(*stored) ? std::get<int64_t>(*stored) : 0;
    if (objects > 0) {
      std::printf("objects: %lld not moved (no --storage-url); they stay in %s\n", static_cast<long long>(objects),
                  (data / "objects").string().c_str());
    }
  }

  // Column lists come from the site's own catalog, so copy_table copies the columns the site has.
  const auto catalog = db::Catalog::load(site.handle());
  site.exec("BEGIN");  // one snapshot of the site
  target.run("begin");
  try {
    for (const char* name : kTableOrder) {
      const db::Table* table = catalog->table(name);
      // Each table named in kTableOrder must exist in the site; a missing one aborts and rolls
      // back the whole move.
      if (!table) throw std::runtime_error(std::string("the site has no table ") + name);
      // The location trigger has filled the latest fixes already; the site's own rows replace them.
      if (std::string(name) == "map_truck_locations_latest") target.run("delete from public.map_truck_locations_latest");
      const int64_t copied = copy_table(site, *table, target);
      // The target held no team and its latest-fix table was just emptied, so its count should
      // equal the rows copied; a difference such as 120 copied but 121 there throws and rolls both
      // sides back.
      const std::string there = target.run("select count(*) from public." + quoted(name)).value_or("0");
      if (there != std::to_string(copied)) {
        throw std::runtime_error(std::string(name) + ": " + std::to_string(copied) + " rows copied but " + there +
                                 " in the target");
      }
      std::printf("%s: %lld rows\n", name, static_cast<long long>(copied));
      // Flushed so each table's line appears as it finishes, even when stdout is piped.
      std::fflush(stdout);
    }
    target.run("commit");
  } catch (...) {
    // Sent with PQexec rather than run(), so a failing rollback does not throw and replace the
    // exception rethrown below.
    PQexec(target.conn, "rollback");
    site.exec("ROLLBACK");
    throw;
  }
  // The site only ended its read transaction; it commits after the target's commit succeeded.
  site.exec("COMMIT");
  std::printf("moved; devices sign in again with their team password\n");
  return 0;
}

}  // namespace

// args[0] is the subcommand and the remaining words are "--name value" pairs.
int supabase(const Words& args) {
  // --help counts only as the last word.
  const bool help = !args.empty() && args.back() == "--help";
  if (args.empty() || help || (args[0] != "move" && args[0] != "purge-proof-images")) {
    std::fputs(kUsage, help ? stdout : stderr);
    return help ? 0 : 2;
  }
  std::map<std::string, std::string> flags;
  // "--postgres X --storage-url Y" gives postgres=X and storage-url=Y; a name slot not starting
  // with "--", or a name with no value, fails, and a repeated flag keeps its last value.
  for (size_t i = 1; i < args.size(); i += 2) {
    if (args[i].rfind("--", 0) != 0 || i + 1 >= args.size()) return fail("unexpected argument " + args[i]);
    flags[args[i].substr(2)] = args[i + 1];
  }
  try {
    if (args[0] == "move") {
      if (!flags.count("data") || !flags.count("postgres")) return fail("supabase move needs --data DIR and --postgres CONNINFO");
      return move_site(flags);
    }
    // Anything reaching here is purge-proof-images, since the usage check admits only the two
    // subcommands.
    if (!flags.count("postgres") || !flags.count("storage-url")) {
      return fail("supabase purge-proof-images needs --postgres CONNINFO and --storage-url URL");
    }
    return purge_proof_images(flags);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace tovrik::cli
