#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/db/database.h"

namespace tovrik::server::storage {

struct StoredObject {
  std::string id;
  std::string bucket;
  std::string name;
  std::string content_type;
  std::string cache_control;
  int64_t size = 0;
  std::string created_at;
  std::string updated_at;
};

// Objects as files under <data>/objects/<bucket>/<key> with their metadata in the database.
// Keys must have passed checked_object_key. A write lands in a temporary file that is synced
// and renamed, so a reader never sees half an object and an acknowledged one survives a crash.
class ObjectStore {
 public:
  ObjectStore(db::Database& database, std::filesystem::path root) : db_(database), root_(std::move(root)) {}

  // False when the object exists and `upsert` is false.
  bool put(const std::string& bucket, const std::string& key, const std::string& bytes,
           const std::string& content_type, const std::string& cache_control, bool upsert,
           StoredObject& stored);
  std::optional<StoredObject> info(const std::string& bucket, const std::string& key);
  std::optional<std::string> read(const std::string& bucket, const std::string& key);
  // Removes the objects that exist; returns those removed.
  std::vector<StoredObject> remove(const std::string& bucket, const std::vector<std::string>& keys);
  // Supabase's list: the entries directly under `prefix` (folders as entries without id).
  nlohmann::json list(const std::string& bucket, const std::string& prefix, int64_t limit, int64_t offset,
                      const std::string& search, bool descending);

  std::filesystem::path path_of(const std::string& bucket, const std::string& key) const;

 private:
  db::Database& db_;
  std::filesystem::path root_;
};

}  // namespace tovrik::server::storage
