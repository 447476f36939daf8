#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/db/connection.h"

namespace tovrik::server::auth {

// Team bearer tokens: 32 random bytes, handed out once; only their SHA-256 is stored.
std::string issue_token(db::Connection& conn, const std::string& team_id);
// A token lives `lifetime_days` past its last renewal; using it renews it once a day at most.
struct TokenTeam {
  std::string team_id;
  bool due_for_renewal = false;
};
// The team of a valid token (unexpired, its team still active), or nothing.
std::optional<TokenTeam> team_for_token(db::Connection& conn, const std::string& token, int64_t now_micros,
                                        int64_t lifetime_days);
void renew_token(db::Connection& conn, const std::string& token);
void revoke_token(db::Connection& conn, const std::string& token);
// Every token of the team, but `keep` (the one making the change, when given).
void revoke_team_tokens(db::Connection& conn, const std::string& team_id, const std::string& keep = "");

std::string sha256_hex(const std::string& text);

}  // namespace tovrik::server::auth
