#pragma once

#include <optional>
#include <string>

#include "server/db/connection.h"

namespace tovrik::server::auth {

// Team bearer tokens: 32 random bytes, handed out once; only their SHA-256 is stored.
std::string issue_token(db::Connection& conn, const std::string& team_id);
// The team of a valid token (its team still active), or nothing.
std::optional<std::string> team_for_token(db::Connection& conn, const std::string& token);
void revoke_token(db::Connection& conn, const std::string& token);

std::string sha256_hex(const std::string& text);

}  // namespace tovrik::server::auth
