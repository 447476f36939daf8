/*
 * Turns an ApiError into PostgREST's JSON error body and builds the common 400, 403 and 401
 * errors.
 */
#include "server/rest/api_error.h"

#include <nlohmann/json.hpp>

namespace tovrik::server::rest {

std::string ApiError::body() const {
  // ordered_json keeps insertion order, so keys come out as code, details, hint, message; invalid
  // UTF-8 becomes a replacement character instead of throwing.
  nlohmann::ordered_json j;
  j["code"] = code;
  j["details"] = details ? nlohmann::ordered_json(*details) : nlohmann::ordered_json(nullptr);
  j["hint"] = hint ? nlohmann::ordered_json(*hint) : nlohmann::ordered_json(nullptr);
  j["message"] = message;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ApiError parse_error(const std::string& what, const std::string& details) {
  // The message holds literal quote marks around the 'failed to parse' text; empty details become
  // null.
  return ApiError(400, "PGRST100", "\"failed to parse " + what + "\"",
                  details.empty() ? std::nullopt : std::optional<std::string>(details));
}

ApiError permission_denied(const std::string& table) {
  return ApiError(403, "42501", "permission denied for table " + table);
}

ApiError no_token(const std::string& table) {
  return ApiError(401, "42501", "permission denied for table " + table, std::nullopt,
                  "Sign in to a team and send its token in the x-team-token header.");
}

}  // namespace tovrik::server::rest
