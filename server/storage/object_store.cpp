/*
 * Stores object bytes as one file per version and keeps each object's metadata in the
 * server_objects table. put writes and syncs a fresh file named by a new random id. In one
 * database write it then looks up the key, checks upsert and ownership, and points the row at the
 * new id; only after that does it delete the old file or the unused new one. Readers look up the
 * row and then open the file, and retry when an overwrite removed that file in between. remove
 * deletes rows first and files afterwards, list groups keys into folder-like entries, and recover
 * matches the file tree to the table at start.
 */
#include "server/storage/object_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "core/quote.h"
#include "server/db/values.h"

namespace tovrik::server::storage {

namespace {

// Loops because write may accept fewer bytes than asked. An interrupted call is retried, and any
// other error throws.
void write_all(int fd, const std::string& bytes, const std::filesystem::path& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot write " + tovrik::quote_path(path) + ": " + tovrik::os_error_text(errno));
    }
    done += static_cast<size_t>(n);
  }
}

// Makes a newly created or renamed entry in the folder survive a crash. A failure to open the
// folder is ignored.
void sync_dir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Reads a whole file; nothing when it cannot be opened.
std::optional<std::string> slurp(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // End of file, or any error other than EINTR, ends the loop and keeps the bytes read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// The column order must match kColumns, and a NULL team_id becomes an empty string.
StoredObject object_from(db::Statement& s) {
  return StoredObject{s.text_at(0), s.text_at(1), s.text_at(2), s.text_at(3), s.text_at(4),
                      s.int_at(5),  s.text_at(6), s.text_at(7), s.is_null(8) ? "" : s.text_at(8)};
}

constexpr const char* kColumns =
    "id, bucket, name, content_type, cache_control, size, created_at, updated_at, team_id";
// Version files live under <root>/.files, apart from the older <root>/<bucket>/<key> layout that
// recover() moves.
constexpr const char* kFiles = ".files";

}  // namespace

// The first two characters of the id choose a subfolder, so id "3f2a…" lives at
// <root>/.files/3f/3f2a….
std::filesystem::path ObjectStore::file_of(const std::string& id) const {
  return root_ / kFiles / id.substr(0, 2) / id;
}

ObjectStore::PutResult ObjectStore::put(const std::string& bucket, const std::string& key, const std::string& bytes,
                                        const std::string& content_type, const std::string& cache_control,
                                        bool upsert, const std::string& team_id, StoredObject& stored) {
  // Each version gets a new id, so a write never touches the file a reader may be opening.
  const std::string id = db::random_uuid();
  const auto path = file_of(id);
  std::filesystem::create_directories(path.parent_path());
  // O_EXCL makes the call fail instead of overwriting when a file with this id already exists.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + tovrik::quote_path(path) + ": " + tovrik::os_error_text(errno));
  // On a failed write or sync, the half-written file is removed before the error is passed on.
  try {
    write_all(fd, bytes, path);
    if (::fsync(fd) != 0) throw std::runtime_error("cannot sync " + tovrik::quote_path(path));
  } catch (...) {
    ::close(fd);
    std::filesystem::remove(path);
    throw;
  }
  ::close(fd);
  // Syncs the folder so the new file's entry is durable before any row names it.
  sync_dir(path.parent_path());

  PutResult result = PutResult::kStored;
  std::string replaced;
  try {
    db_.write([&](db::Connection& conn) {
      // Resets result and replaced at the start of each run of the lambda, so nothing set by an
      // earlier run carries over.
      result = PutResult::kStored;
      replaced.clear();
      db::Statement old(conn.handle(), "SELECT id, team_id FROM server_objects WHERE bucket = ? AND name = ?");
      old.bind_all({bucket, key});
      if (old.step()) {
        // Returning from the lambda writes no row, and the new file is removed after the write.
        if (!upsert) {
          result = PutResult::kExists;
          return;
        }
        // Ownership is enforced only when both the stored row and the caller have a team. Anyone
        // may overwrite a row without a team.
        if (!old.is_null(1) && !team_id.empty() && old.text_at(1) != team_id) {
          result = PutResult::kNotOwner;
          return;
        }
        replaced = old.text_at(0);
      }
      // coalesce keeps an existing team_id, so an overwrite cannot move an owned object to another
      // team, while an object without a team takes the writer's team.
      db::Statement s(conn.handle(),
                      "INSERT INTO server_objects (bucket, name, id, content_type, cache_control, size, team_id) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (bucket, name) DO UPDATE SET "
                      "id = excluded.id, content_type = excluded.content_type, cache_control = excluded.cache_control, "
                      "size = excluded.size, team_id = coalesce(server_objects.team_id, excluded.team_id), "
                      "updated_at = now_utc() RETURNING " + std::string(kColumns));
      // An empty team_id is stored as NULL.
      s.bind_all({bucket, key, id, content_type, cache_control, static_cast<int64_t>(bytes.size()),
                  team_id.empty() ? db::SqlValue(nullptr) : db::SqlValue(team_id)});
      s.step();
      stored = object_from(s);
    });
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    throw;
  }
  std::error_code ec;
  // Files are removed only after the write: the unused new file when nothing was stored, otherwise
  // the replaced version's file. A removal that fails leaves a file no row names, which recover()
  // deletes.
  if (result != PutResult::kStored) {
    std::filesystem::remove(path, ec);
  } else if (!replaced.empty()) {
    std::filesystem::remove(file_of(replaced), ec);
  }
  return result;
}

std::optional<StoredObject> ObjectStore::info(const std::string& bucket, const std::string& key) {
  std::optional<StoredObject> out;
  db_.read([&](db::Connection& conn) {
    db::Statement s(conn.handle(), "SELECT " + std::string(kColumns) + " FROM server_objects WHERE bucket = ? AND name = ?");
    s.bind_all({bucket, key});
    if (s.step()) out = object_from(s);
  });
  return out;
}

std::optional<std::pair<StoredObject, std::string>> ObjectStore::read_object(const std::string& bucket,
                                                                             const std::string& key) {
  // An overwrite may remove the version just looked up before its file is opened; the next
  // look-up then finds the newer one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto o = info(bucket, key);
    if (!o) return std::nullopt;
    // A missing file means the version just looked up was replaced. After five such misses the
    // object is treated as absent.
    if (auto bytes = slurp(file_of(o->id))) return std::make_pair(std::move(*o), std::move(*bytes));
  }
  return std::nullopt;
}

std::optional<std::string> ObjectStore::read(const std::string& bucket, const std::string& key) {
  auto o = read_object(bucket, key);
  if (!o) return std::nullopt;
  return std::move(o->second);
}

std::vector<StoredObject> ObjectStore::remove(const std::string& bucket, const std::vector<std::string>& keys,
                                              const std::string& team_id) {
  std::vector<StoredObject> removed;
  // All keys are deleted in one write, and files are removed only after it, so a failed write
  // deletes no files.
  db_.write([&](db::Connection& conn) {
    removed.clear();
    for (const auto& key : keys) {
      db::Statement s(conn.handle(),
                      "DELETE FROM server_objects WHERE bucket = ? AND name = ? "
                      "AND (?3 = '' OR team_id IS NULL OR team_id = ?3) RETURNING " + std::string(kColumns));
      s.bind_all({bucket, key, team_id});
      if (!s.step()) continue;
      removed.push_back(object_from(s));
      // Steps the statement through to its end before the next key gets its own statement.
      while (s.step()) {
      }
    }
  });
  for (const auto& o : removed) {
    std::error_code ec;
    std::filesystem::remove(file_of(o.id), ec);
  }
  return removed;
}

nlohmann::json ObjectStore::list(const std::string& bucket, const std::string& prefix, int64_t limit,
                                 int64_t offset, const std::string& search, bool descending) {
  // Trailing slashes are dropped, so "a/" and "a" list the same folder. lead becomes "a/", or
  // stays empty at the bucket root.
  std::string base = prefix;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string lead = base.empty() ? "" : base + "/";
  std::map<std::string, nlohmann::json> entries;
  db_.read([&](db::Connection& conn) {
    db::Statement s(conn.handle(), "SELECT " + std::string(kColumns) +
                                       " FROM server_objects WHERE bucket = ? AND substr(name, 1, ?) = ?");
    s.bind_all({bucket, static_cast<int64_t>(lead.size()), lead});
    while (s.step()) {
      const StoredObject o = object_from(s);
      // Example: with lead "a/", the name "a/b/c.jpg" gives the folder entry "b", and "a/d.jpg"
      // gives the file entry "d.jpg".
      const std::string rest = o.name.substr(lead.size());
      const size_t slash = rest.find('/');
      const std::string entry = rest.substr(0, slash);
      // search is a case-sensitive substring test on the entry name, not on the full key.
      if (!search.empty() && entry.find(search) == std::string::npos) continue;
      if (slash != std::string::npos) {
        // emplace never replaces an existing entry, while the file branch assigns with []. When a
        // file and a folder share a name, the file's entry is kept whichever row comes first.
        entries.emplace(entry, nlohmann::json{{"name", entry}, {"id", nullptr}, {"updated_at", nullptr},
                                              {"created_at", nullptr}, {"last_accessed_at", nullptr},
                                              {"metadata", nullptr}});
      } else {
        entries[entry] = nlohmann::json{
            {"name", entry},
            {"id", o.id},
            {"updated_at", db::wire_timestamp(o.updated_at)},
            {"created_at", db::wire_timestamp(o.created_at)},
            {"last_accessed_at", db::wire_timestamp(o.updated_at)},
            {"metadata", {{"size", o.size}, {"mimetype", o.content_type}, {"cacheControl", o.cache_control}}}};
      }
    }
  });
  // std::map gives the entries in ascending byte order of name, and descending just reverses that
  // order.
  std::vector<nlohmann::json> sorted;
  for (auto& [_, v] : entries) sorted.push_back(std::move(v));
  if (descending) std::reverse(sorted.begin(), sorted.end());
  nlohmann::json out = nlohmann::json::array();
  // offset and limit page through the sorted entries. An offset past the end gives an empty array.
  for (int64_t i = offset; i < static_cast<int64_t>(sorted.size()) && i < offset + limit; ++i) {
    out.push_back(sorted[static_cast<size_t>(i)]);
  }
  return out;
}

size_t ObjectStore::recover() {
  namespace fs = std::filesystem;
  struct Row {
    std::string id, bucket, name;
  };
  std::vector<Row> rows;
  db_.read([&](db::Connection& conn) {
    db::Statement s(conn.handle(), "SELECT id, bucket, name FROM server_objects");
    while (s.step()) rows.push_back({s.text_at(0), s.text_at(1), s.text_at(2)});
  });
  // named collects the version file of every row. Any other file found under root below is
  // deleted.
  std::set<fs::path> named;
  for (const auto& r : rows) {
    const auto file = file_of(r.id);
    named.insert(file);
    std::error_code ec;
    // A row whose version file exists needs no work. Otherwise a file at the older
    // <root>/<bucket>/<name> path is moved into place.
    if (fs::exists(file, ec)) continue;
    const auto legacy = root_ / r.bucket / r.name;
    if (fs::is_regular_file(legacy, ec)) {
      fs::create_directories(file.parent_path());
      fs::rename(legacy, file);
      sync_dir(file.parent_path());
    } else {
      spdlog::warn("object {}/{} has no file", r.bucket, r.name);
    }
  }
  size_t removed = 0;
  std::error_code ec;
  std::vector<fs::path> dirs;
  // An error ends the walk instead of throwing. Folders are only collected here and are handled
  // after the walk.
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec)) {
      dirs.push_back(it->path());
    } else if (!named.count(it->path())) {
      std::error_code rec;
      // Files moved above are no longer at their old paths. Anything else, such as a replaced
      // version's file left by a crash, is deleted and counted.
      if (fs::remove(it->path(), rec)) ++removed;
    }
  }
  // Folders of the older layout emptied above go too, deepest first.
  std::sort(dirs.rbegin(), dirs.rend());
  for (const auto& d : dirs) {
    std::error_code rec;
    // The xy folders directly under .files are skipped, so they stay even when empty.
    if (d.parent_path() != root_ / kFiles) fs::remove(d, rec);  // removes only when empty
  }
  if (removed) spdlog::info("objects: removed {} files that no object names", removed);
  return removed;
}

}  // namespace tovrik::server::storage
