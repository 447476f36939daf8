/*
 * Finds the proof photos captured at or before the cutoff whose image has not yet expired, then
 * handles each row on its own. It removes the stored object when the path belongs to the row's
 * team, and marks the row expired in a separate write. All due rows are read in one read call
 * first, so a failure on one row is recorded and the remaining rows still run.
 */
#include "server/jobs/retention.h"

#include "server/db/values.h"
#include "server/storage/object_key.h"

namespace tovrik::server::jobs {

nlohmann::json purge_expired_proof_images(db::Database& database, storage::ObjectStore& store,
                                          int64_t now_micros, const std::optional<std::string>& team_id,
                                          int retention_days) {
  // Retention in microseconds: 30 days is 30 × 86,400 × 1,000,000 = 2,592,000,000,000, subtracted
  // from now.
  const std::string cutoff =
      db::format_storage_timestamp(now_micros - int64_t{retention_days} * 86400LL * 1000000LL);
  const std::string now = db::format_storage_timestamp(now_micros);
  struct Due {
    std::string id, team_id, path;
  };
  std::vector<Due> due;
  database.read([&](db::Connection& conn) {
    db::Statement s(conn.handle(),
                    "SELECT id, team_id, storage_path FROM map_stop_proof_photos "
                    "WHERE storage_path IS NOT NULL AND image_expired_at IS NULL AND captured_at <= ? "
                    "AND (?2 IS NULL OR team_id = ?2) ORDER BY captured_at");
    s.bind_all({cutoff, team_id ? db::SqlValue(*team_id) : db::SqlValue(nullptr)});
    while (s.step()) due.push_back({s.text_at(0), s.text_at(1), s.text_at(2)});
  });
  nlohmann::json errors = nlohmann::json::array();
  int64_t deleted = 0, expired = 0;
  for (const auto& row : due) {
    try {
      // Only an object under the row's own team folder is removed; a path that points
      // elsewhere expires the row without touching another team's object.
      const auto key = storage::checked_object_key(row.path);
      if (key && storage::first_segment(*key) == row.team_id) {
        // If remove throws, the update below is skipped and the row stays due for the next run.
        if (!store.remove(storage::kStopProofPhotos, {*key}, row.team_id).empty()) ++deleted;
      }
      database.write([&](db::Connection& conn) {
        db::Statement u(conn.handle(),
                        "UPDATE map_stop_proof_photos SET storage_path = NULL, image_expired_at = ? "
                        "WHERE id = ? AND image_expired_at IS NULL");
        u.bind_all({now, row.id});
        u.step();
        expired += conn.changes();
      });
    } catch (const std::exception& e) {
      errors.push_back({{"id", row.id}, {"message", e.what()}});
    }
  }
  return {{"scanned", due.size()}, {"deleted", deleted}, {"expired", expired}, {"errors", errors}};
}

}  // namespace tovrik::server::jobs
