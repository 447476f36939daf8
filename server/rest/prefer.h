/*
 * Holds what parse_prefer read from the Prefer headers; every field keeps its default when the
 * headers say nothing about it.
 */
#pragma once

#include <string>
#include <vector>

namespace tovrik::server::rest {

// The Prefer header(s) of a request.
struct Prefer {
  enum class Return { Default, Minimal, Representation, HeadersOnly } return_kind = Return::Default;
  enum class Resolution { None, Merge, Ignore } resolution = Resolution::None;
  bool count_exact = false;
  bool missing_default = false;
};

Prefer parse_prefer(const std::vector<std::string>& header_values);

}  // namespace tovrik::server::rest
