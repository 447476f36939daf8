#pragma once

#include <stdexcept>
#include <string>

namespace tovrik {

// The one error contract of native commands: a plain text that reaches the page unchanged.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace tovrik
