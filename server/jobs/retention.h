#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "server/db/database.h"
#include "server/storage/object_store.h"

namespace tovrik::server::jobs {

inline constexpr int kProofImageRetentionDays = 30;

// Proof-image retention: every proof row with a storage path, not yet expired, captured at or
// before now - 30 days, loses its image: the object is removed, then the row gets
// storage_path null and image_expired_at now; the row and its admin_note stay. A failure is
// collected and the next row goes on. Confined to one team when `team_id` is given.
// Answers {scanned, deleted, expired, errors: [{id, message}]}.
nlohmann::json purge_expired_proof_images(db::Database& database, storage::ObjectStore& store,
                                          int64_t now_micros, const std::optional<std::string>& team_id,
                                          int retention_days = kProofImageRetentionDays);

}  // namespace tovrik::server::jobs
