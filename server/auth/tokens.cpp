#include "server/auth/tokens.h"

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

std::optional<std::string> team_for_token(db::Connection& conn, const std::string& token) {
  if (token.empty() || token.size() > 200) return std::nullopt;
  auto v = conn.scalar(
      "SELECT t.team_id FROM server_team_tokens t JOIN map_teams m ON m.id = t.team_id "
      "WHERE t.token_hash = ? AND m.active = 1",
      {sha256_hex(token)});
  if (!v || !std::holds_alternative<std::string>(*v)) return std::nullopt;
  return std::get<std::string>(*v);
}

void revoke_token(db::Connection& conn, const std::string& token) {
  db::Statement stmt(conn.handle(), "DELETE FROM server_team_tokens WHERE token_hash = ?");
  stmt.bind(1, sha256_hex(token));
  stmt.step();
}

}  // namespace tovrik::server::auth
