#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/db/connection.h"

namespace tovrik::server::auth {

struct TeamRecord {
  std::string id;
  std::string name;
  std::string login_name;
  bool active = true;
  bool has_password = false;
};

// Team administration for the operator tool and the demo seed. Login names are trimmed and
// lower-cased; passwords become verifiers here and are never stored as typed.
std::string normalize_login_name(const std::string& typed);
// Throws std::runtime_error with a plain text on a bad name, a short password or a duplicate.
TeamRecord add_team(db::Connection& conn, const std::string& login_name, const std::string& name,
                    const std::string& password);
std::vector<TeamRecord> list_teams(db::Connection& conn);
std::optional<TeamRecord> find_team(db::Connection& conn, const std::string& login_name);
void set_team_password(db::Connection& conn, const std::string& login_name, const std::string& password);
// Deactivating also revokes the team's tokens.
void deactivate_team(db::Connection& conn, const std::string& login_name);

inline constexpr size_t kMinPasswordLength = 4;

}  // namespace tovrik::server::auth
