#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/db/database.h"

namespace tovrik::server::storage {

struct StoredObject {
  std::string id;  // new with every version of the object
  std::string bucket;
  std::string name;
  std::string content_type;
  std::string cache_control;
  int64_t size = 0;
  std::string created_at;
  std::string updated_at;
  std::string team_id;  // empty for objects stored before objects recorded their team
};

// Objects with their metadata in the database and their bytes in immutable files named by the
// version id (<root>/.files/<xy>/<id>). A write lands in a fresh file that is synced before the
// metadata row is switched to it in one commit; the file it replaced is removed only after that
// commit. A crash at any point leaves either the old or the new version whole, and at worst a
// file no row names, which recover() removes at the next start. Keys must have passed
// checked_object_key.
class ObjectStore {
 public:
  ObjectStore(db::Database& database, std::filesystem::path root) : db_(database), root_(std::move(root)) {}

  enum class PutResult { kStored, kExists, kNotOwner };
  // kExists when the object exists and `upsert` is false; kNotOwner when another team's
  // object sits at the key.
  PutResult put(const std::string& bucket, const std::string& key, const std::string& bytes,
                const std::string& content_type, const std::string& cache_control, bool upsert,
                const std::string& team_id, StoredObject& stored);
  std::optional<StoredObject> info(const std::string& bucket, const std::string& key);
  // The object's metadata and bytes of one version.
  std::optional<std::pair<StoredObject, std::string>> read_object(const std::string& bucket, const std::string& key);
  std::optional<std::string> read(const std::string& bucket, const std::string& key);
  // Removes those of the objects that exist and that `team_id` may remove (its own, or those
  // recorded without a team); an empty team_id removes any. Returns those removed.
  std::vector<StoredObject> remove(const std::string& bucket, const std::vector<std::string>& keys,
                                   const std::string& team_id);
  // Supabase's list: the entries directly under `prefix` (folders as entries without id).
  nlohmann::json list(const std::string& bucket, const std::string& prefix, int64_t limit, int64_t offset,
                      const std::string& search, bool descending);

  // At start, before serving: moves objects from the older layout (<root>/<bucket>/<key>) to
  // their version files and removes every file no row names. Answers how many it removed.
  size_t recover();

  std::filesystem::path file_of(const std::string& id) const;

 private:
  db::Database& db_;
  std::filesystem::path root_;
};

}  // namespace tovrik::server::storage
