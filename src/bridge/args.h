#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovrik::bridge {

// Decodes one command's named arguments. A missing key or a value of the wrong type throws a
// CommandError naming the command and the key, before the command runs.
class Args {
 public:
  Args(std::string_view command, const nlohmann::json& args);

  std::string text(const char* key) const;
  uint32_t u32(const char* key) const;
  int32_t i32(const char* key) const;
  double number(const char* key) const;
  // Absent and null both mean "not given".
  std::optional<double> optional_number(const char* key) const;

 private:
  const nlohmann::json& require(const char* key) const;
  [[noreturn]] void wrong_type(const char* key, const char* expected) const;

  std::string command_;
  const nlohmann::json& args_;
};

}  // namespace tovrik::bridge
