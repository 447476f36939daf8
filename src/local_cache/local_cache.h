#pragma once

#include <optional>
#include <string>

// The three device files kept in the application data directory. Their contents are opaque
// text: never parsed, validated or rewritten here. Failures are CommandErrors carrying the
// texts the pages rely on ("write \"<path>\": <reason>" and so on).
namespace tovrik::local_cache {

std::optional<std::string> read_team_session();  // null for every failure
void write_team_session(const std::string& json);
void clear_team_session();  // also removes the launcher cache (sign-out)

std::optional<std::string> read_launcher_cache();  // null for every failure
void write_launcher_cache(const std::string& json);

std::string read_location_buffer();  // empty text when there is no file
void append_location_buffer(const std::string& json_line);
void clear_location_buffer();

}  // namespace tovrik::local_cache
