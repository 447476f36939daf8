#pragma once

#include <string>

#include "server/db/connection.h"

namespace tovrik::server::db {

// Values the server makes once per data folder and keeps: the project's anonymous key and the
// secret that signs storage URLs.
std::string meta_value(Connection& conn, const std::string& key);
void set_meta_value(Connection& conn, const std::string& key, const std::string& value);

// Makes the anonymous key and the signing secret on first start; returns {anon key, secret}.
std::pair<std::string, std::string> ensure_keys(Connection& conn);

}  // namespace tovrik::server::db
