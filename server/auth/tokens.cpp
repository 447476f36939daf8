/*
 * Issues, checks, renews and revokes team bearer tokens. Each token is stored by the lowercase hex
 * SHA-256 of its whole text, prefix included. issue_token returns the plain token; every other
 * call hashes the caller's token again and matches on that hash.
 */
#include "server/auth/tokens.h"

#include "server/db/values.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

namespace tovrik::server::auth {

std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  char buf[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    out += buf;
  }
  return out;
}

std::string issue_token(db::Connection& conn, const std::string& team_id) {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  // The prefix plus 64 hex digits makes 68 characters, well under the 200 that team_for_token
  // accepts.
  std::string token = "tvk_";
  char buf[3];
  for (unsigned char b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    token += buf;
  }
  db::Statement stmt(conn.handle(), "INSERT INTO server_team_tokens (token_hash, team_id) VALUES (?, ?)");
  stmt.bind_all({sha256_hex(token), team_id});
  stmt.step();
  return token;
}

// Tokens record when they were issued or last renewed in `created_at`.
std::optional<TokenTeam> team_for_token(db::Connection& conn, const std::string& token, int64_t now_micros,
                                        int64_t lifetime_days) {
  // Oversized input is turned away before it is hashed or queried.
  if (token.empty() || token.size() > 200) return std::nullopt;
  constexpr int64_t kDay = 86400LL * 1000000LL;
  auto s = conn.cached(
      "SELECT t.team_id, t.created_at < ? FROM server_team_tokens t JOIN map_teams m ON m.id = t.team_id "
      "WHERE t.token_hash = ? AND m.active = 1 AND t.created_at > ?");
  // The first bound marks a token as due if it was last renewed over a day ago; the third drops
  // expired tokens. With a 30-day lifetime, a token renewed 3 days ago is valid and due, and one
  // renewed 10 hours ago is valid but not due.
  s->bind_all({db::format_storage_timestamp(now_micros - kDay), sha256_hex(token),
               db::format_storage_timestamp(now_micros - lifetime_days * kDay)});
  if (!s->step() || s->is_null(0)) return std::nullopt;
  return TokenTeam{s->text_at(0), s->int_at(1) != 0};
}

void renew_token(db::Connection& conn, const std::string& token) {
  auto stmt = conn.cached("UPDATE server_team_tokens SET created_at = now_utc() WHERE token_hash = ?");
  stmt->bind(1, sha256_hex(token));
  stmt->step();
}

void revoke_team_tokens(db::Connection& conn, const std::string& team_id, const std::string& keep) {
  db::Statement stmt(conn.handle(), "DELETE FROM server_team_tokens WHERE team_id = ? AND token_hash <> ?");
  // keep is hashed like any token, so callers pass the plain token, not its hash.
  stmt.bind_all({team_id, keep.empty() ? std::string() : sha256_hex(keep)});
  stmt.step();
}

void revoke_token(db::Connection& conn, const std::string& token) {
  db::Statement stmt(conn.handle(), "DELETE FROM server_team_tokens WHERE token_hash = ?");
  stmt.bind(1, sha256_hex(token));
  stmt.step();
}

}  // namespace tovrik::server::auth
