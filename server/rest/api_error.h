#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace tovrik::server::rest {

// The one error contract of the REST and RPC layer: an HTTP status and PostgREST's error body
// {code, message, details, hint}.
struct ApiError : std::runtime_error {
  ApiError(int status_, std::string code_, std::string message_,
           std::optional<std::string> details_ = std::nullopt,
           std::optional<std::string> hint_ = std::nullopt)
      : std::runtime_error(message_),
        status(status_),
        code(std::move(code_)),
        message(std::move(message_)),
        details(std::move(details_)),
        hint(std::move(hint_)) {}

  int status;
  std::string code;
  std::string message;
  std::optional<std::string> details;
  std::optional<std::string> hint;

  std::string body() const;
};

ApiError parse_error(const std::string& what, const std::string& details = "");
ApiError permission_denied(const std::string& table);
ApiError no_token(const std::string& table);

}  // namespace tovrik::server::rest
