#include "server/storage/object_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "core/quote.h"
#include "server/db/values.h"

namespace tovrik::server::storage {

namespace {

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

void sync_dir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

StoredObject read_object(db::Statement& s) {
  return StoredObject{s.text_at(0), s.text_at(1), s.text_at(2), s.text_at(3),
                      s.text_at(4), s.int_at(5),  s.text_at(6), s.text_at(7)};
}

constexpr const char* kColumns =
    "id, bucket, name, content_type, cache_control, size, created_at, updated_at";

}  // namespace

std::filesystem::path ObjectStore::path_of(const std::string& bucket, const std::string& key) const {
  return root_ / bucket / key;
}

bool ObjectStore::put(const std::string& bucket, const std::string& key, const std::string& bytes,
                      const std::string& content_type, const std::string& cache_control, bool upsert,
                      StoredObject& stored) {
  bool written = false;
  db_.write([&](db::Connection& conn) {
    if (!upsert && conn.scalar("SELECT 1 FROM server_objects WHERE bucket = ? AND name = ?", {bucket, key})) {
      return;
    }
    const auto path = path_of(bucket, key);
    std::filesystem::create_directories(path.parent_path());
    const auto tmp = path.parent_path() / (".tmp-" + db::random_uuid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + tovrik::quote_path(tmp) + ": " + tovrik::os_error_text(errno));
    try {
      write_all(fd, bytes, tmp);
      if (::fsync(fd) != 0) throw std::runtime_error("cannot sync " + tovrik::quote_path(tmp));
    } catch (...) {
      ::close(fd);
      std::filesystem::remove(tmp);
      throw;
    }
    ::close(fd);
    std::filesystem::rename(tmp, path);
    sync_dir(path.parent_path());
    db::Statement s(conn.handle(),
                    "INSERT INTO server_objects (bucket, name, content_type, cache_control, size) "
                    "VALUES (?, ?, ?, ?, ?) ON CONFLICT (bucket, name) DO UPDATE SET "
                    "content_type = excluded.content_type, cache_control = excluded.cache_control, "
                    "size = excluded.size, updated_at = now_utc() RETURNING " + std::string(kColumns));
    s.bind_all({bucket, key, content_type, cache_control, static_cast<int64_t>(bytes.size())});
    s.step();
    stored = read_object(s);
    written = true;
  });
  return written;
}

std::optional<StoredObject> ObjectStore::info(const std::string& bucket, const std::string& key) {
  std::optional<StoredObject> out;
  db_.read([&](db::Connection& conn) {
    db::Statement s(conn.handle(), "SELECT " + std::string(kColumns) + " FROM server_objects WHERE bucket = ? AND name = ?");
    s.bind_all({bucket, key});
    if (s.step()) out = read_object(s);
  });
  return out;
}

std::optional<std::string> ObjectStore::read(const std::string& bucket, const std::string& key) {
  if (!info(bucket, key)) return std::nullopt;
  std::ifstream in(path_of(bucket, key), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return std::move(ss).str();
}

std::vector<StoredObject> ObjectStore::remove(const std::string& bucket, const std::vector<std::string>& keys) {
  std::vector<StoredObject> removed;
  db_.write([&](db::Connection& conn) {
    for (const auto& key : keys) {
      db::Statement s(conn.handle(), "DELETE FROM server_objects WHERE bucket = ? AND name = ? RETURNING " +
                                         std::string(kColumns));
      s.bind_all({bucket, key});
      if (!s.step()) continue;
      removed.push_back(read_object(s));
      while (s.step()) {
      }
      std::error_code ec;
      std::filesystem::remove(path_of(bucket, key), ec);
    }
  });
  return removed;
}

nlohmann::json ObjectStore::list(const std::string& bucket, const std::string& prefix, int64_t limit,
                                 int64_t offset, const std::string& search, bool descending) {
  std::string base = prefix;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string lead = base.empty() ? "" : base + "/";
  std::map<std::string, nlohmann::json> entries;
  db_.read([&](db::Connection& conn) {
    db::Statement s(conn.handle(), "SELECT " + std::string(kColumns) +
                                       " FROM server_objects WHERE bucket = ? AND substr(name, 1, ?) = ?");
    s.bind_all({bucket, static_cast<int64_t>(lead.size()), lead});
    while (s.step()) {
      const StoredObject o = read_object(s);
      const std::string rest = o.name.substr(lead.size());
      const size_t slash = rest.find('/');
      const std::string entry = rest.substr(0, slash);
      if (!search.empty() && entry.find(search) == std::string::npos) continue;
      if (slash != std::string::npos) {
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
  std::vector<nlohmann::json> sorted;
  for (auto& [_, v] : entries) sorted.push_back(std::move(v));
  if (descending) std::reverse(sorted.begin(), sorted.end());
  nlohmann::json out = nlohmann::json::array();
  for (int64_t i = offset; i < static_cast<int64_t>(sorted.size()) && i < offset + limit; ++i) {
    out.push_back(sorted[static_cast<size_t>(i)]);
  }
  return out;
}

}  // namespace tovrik::server::storage
