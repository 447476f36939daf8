/*
 * Reads tiles and metadata from an MBTiles SQLite file through a pool of read-only connections,
 * each holding one prepared tile query. A read takes an idle connection or opens a new one, uses
 * it without holding the lock, then returns it. The pool never shrinks, so it grows to the peak
 * number of overlapping reads.
 */
#include "maptiles/mbtiles.h"

#include <sqlite3.h>

#include <mutex>
#include <vector>

namespace tovrik::maptiles {

namespace {

struct Reader {
  sqlite3* db = nullptr;
  sqlite3_stmt* tile = nullptr;
  ~Reader() {
    sqlite3_finalize(tile);
    sqlite3_close(db);
  }
};

// "file:" URI of a path; immutable: the file never changes while served, so no locks are taken.
std::string uri_of(const std::filesystem::path& file) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file:";
  for (unsigned char c : std::filesystem::absolute(file).string()) {
    // Other bytes become %XX, e.g. a space becomes %20, so ? or # in a path cannot end the file
    // part of the URI.
    if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out + "?immutable=1";
}

}  // namespace

struct MbTiles::Pool {
  std::string uri;
  std::mutex mutex;
  std::vector<std::unique_ptr<Reader>> idle;

  std::unique_ptr<Reader> open() const {
    auto r = std::make_unique<Reader>();
    // Each Reader serves one caller at a time between take and give_back, so SQLite's
    // per-connection mutex is turned off.
    if (sqlite3_open_v2(uri.c_str(), &r->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
      throw MbTilesError("cannot open " + uri + ": " + (r->db ? sqlite3_errmsg(r->db) : "out of memory"));
    }
    if (sqlite3_prepare_v3(r->db, "SELECT tile_data FROM tiles WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?", -1,
                           SQLITE_PREPARE_PERSISTENT, &r->tile, nullptr) != SQLITE_OK) {
      throw MbTilesError(uri + " is not an MBTiles file: " + sqlite3_errmsg(r->db));
    }
    return r;
  }
  std::unique_ptr<Reader> take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        auto r = std::move(idle.back());
        idle.pop_back();
        return r;
      }
    }
    return open();
  }
  void give_back(std::unique_ptr<Reader> r) {
    std::lock_guard lock(mutex);
    idle.push_back(std::move(r));
  }
};

MbTiles::MbTiles(const std::filesystem::path& file) : pool_(std::make_unique<Pool>()) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) throw MbTilesError("no tiles file " + file.string());
  pool_->uri = uri_of(file);
  // Opening once here makes an unreadable or non-MBTiles file throw from the constructor, and that
  // connection becomes the first idle one.
  pool_->give_back(pool_->open());
}

MbTiles::~MbTiles() = default;

std::optional<std::string> MbTiles::tile(int z, uint32_t x, uint32_t y) const {
  // z is capped at 30 so the shift fits in 64 bits. At z = 2, n = 4, so an x or y of 4 or more
  // returns none without a query.
  if (z < 0 || z > 30) return std::nullopt;
  const uint64_t n = uint64_t{1} << z;
  if (x >= n || y >= n) return std::nullopt;
  auto r = pool_->take();
  sqlite3_stmt* s = r->tile;
  sqlite3_bind_int(s, 1, z);
  sqlite3_bind_int64(s, 2, x);
  // Stored rows count from the south: with n = 4, XYZ row 0 is stored as row 3.
  sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(n - 1 - y));  // rows count from the south
  std::optional<std::string> out;
  if (sqlite3_step(s) == SQLITE_ROW) {
    const void* data = sqlite3_column_blob(s, 0);
    const int size = sqlite3_column_bytes(s, 0);
    // The blob is copied before sqlite3_reset, which invalidates the blob pointer.
    out.emplace(static_cast<const char*>(data), static_cast<size_t>(size));
  }
  sqlite3_reset(s);
  pool_->give_back(std::move(r));
  return out;
}

nlohmann::json MbTiles::metadata() const {
  auto r = pool_->take();
  nlohmann::json out = nlohmann::json::object();
  sqlite3_stmt* s = nullptr;
  // A missing metadata table yields an empty object, and rows with a NULL name or value are
  // skipped.
  if (sqlite3_prepare_v2(r->db, "SELECT name, value FROM metadata", -1, &s, nullptr) == SQLITE_OK) {
    while (sqlite3_step(s) == SQLITE_ROW) {
      const auto* name = sqlite3_column_text(s, 0);
      const auto* value = sqlite3_column_text(s, 1);
      if (name && value) out[reinterpret_cast<const char*>(name)] = reinterpret_cast<const char*>(value);
    }
  }
  sqlite3_finalize(s);
  pool_->give_back(std::move(r));
  return out;
}

}  // namespace tovrik::maptiles
