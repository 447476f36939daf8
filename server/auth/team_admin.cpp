/*
 * Manages team accounts in map_teams: creating, listing, finding, changing passwords and
 * deactivating. Every path normalizes the login name by trimming and lowercasing it before storing
 * or comparing, so case and surrounding spaces never split one team into two. Passwords are stored
 * as verifiers from make_verifier. A password change or a deactivation also removes the team's
 * tokens. require_team turns a missing team into an error for every operation that changes one.
 */
#include "server/auth/team_admin.h"

#include <cctype>
#include <stdexcept>

#include "server/auth/tokens.h"
#include "server/auth/verifier.h"

namespace tovrik::server::auth {

namespace {

TeamRecord read_team(db::Statement& s) {
  // Columns must be in the SELECT lists' order: id, name, login_name, active, password. The last
  // field records only whether a verifier is present.
  return TeamRecord{s.text_at(0), s.text_at(1), s.text_at(2), s.int_at(3) != 0, !s.text_at(4).empty()};
}

void check_password(const std::string& password) {
  // Length is counted in bytes, so a multibyte character counts several times.
  if (password.size() < kMinPasswordLength) {
    throw std::runtime_error("the password must have at least " + std::to_string(kMinPasswordLength) +
                             " characters");
  }
}

TeamRecord require_team(db::Connection& conn, const std::string& login_name) {
  auto team = find_team(conn, login_name);
  if (!team) throw std::runtime_error("no team with login name \"" + normalize_login_name(login_name) + "\"");
  return *team;
}

}  // namespace

// Trims with isspace and lowercases byte by byte. For example, "  Team-A \n" becomes "team-a".
std::string normalize_login_name(const std::string& typed) {
  size_t b = 0, e = typed.size();
  while (b < e && std::isspace(static_cast<unsigned char>(typed[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(typed[e - 1]))) --e;
  std::string out = typed.substr(b, e - b);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

TeamRecord add_team(db::Connection& conn, const std::string& login_name, const std::string& name,
                    const std::string& password) {
  const std::string login = normalize_login_name(login_name);
  // Checked after normalizing, so a name made only of spaces is refused as well.
  if (login.empty()) throw std::runtime_error("the login name is empty");
  check_password(password);
  if (find_team(conn, login)) throw std::runtime_error("a team with login name \"" + login + "\" exists already");
  const std::string id = db::random_uuid();
  db::Statement stmt(conn.handle(),
                     "INSERT INTO map_teams (id, name, login_name, password, active) VALUES (?, ?, ?, ?, 1)");
  // An empty display name falls back to the login name.
  stmt.bind_all({id, name.empty() ? login : name, login, make_verifier(password)});
  stmt.step();
  // Reads the new row back, so the returned record is what the table holds.
  return require_team(conn, login);
}

std::vector<TeamRecord> list_teams(db::Connection& conn) {
  db::Statement s(conn.handle(),
                  "SELECT id, name, login_name, active, password FROM map_teams ORDER BY login_name");
  std::vector<TeamRecord> out;
  while (s.step()) out.push_back(read_team(s));
  return out;
}

std::optional<TeamRecord> find_team(db::Connection& conn, const std::string& login_name) {
  db::Statement s(conn.handle(),
                  "SELECT id, name, login_name, active, password FROM map_teams WHERE login_name = ?");
  s.bind(1, normalize_login_name(login_name));
  if (!s.step()) return std::nullopt;
  return read_team(s);
}

void set_team_password(db::Connection& conn, const std::string& login_name, const std::string& password) {
  check_password(password);
  const TeamRecord team = require_team(conn, login_name);
  db::Statement s(conn.handle(), "UPDATE map_teams SET password = ?, updated_at = now_utc() WHERE id = ?");
  s.bind_all({make_verifier(password), team.id});
  s.step();
  // Whoever signed in with the old password signs in again.
  revoke_team_tokens(conn, team.id);
}

void deactivate_team(db::Connection& conn, const std::string& login_name) {
  const TeamRecord team = require_team(conn, login_name);
  // The row is kept and only marked inactive. The team's rows in server_team_tokens are then
  // deleted, so none of its tokens remain.
  db::Statement s(conn.handle(), "UPDATE map_teams SET active = 0, updated_at = now_utc() WHERE id = ?");
  s.bind(1, team.id);
  s.step();
  db::Statement revoke(conn.handle(), "DELETE FROM server_team_tokens WHERE team_id = ?");
  revoke.bind(1, team.id);
  revoke.step();
}

}  // namespace tovrik::server::auth
