/*
 * Reads Prefer header values into one Prefer. Each value is split on commas, each token is trimmed
 * and matched exactly, and a later token overrides an earlier one of its kind, across values too.
 */
#include "server/rest/prefer.h"

#include <cctype>

namespace tovrik::server::rest {

namespace {

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

}  // namespace

Prefer parse_prefer(const std::vector<std::string>& header_values) {
  Prefer p;
  for (const auto& header : header_values) {
    size_t start = 0;
    for (;;) {
      const size_t end = header.find(',', start);
      // 'return=minimal, return=representation' ends as Representation; empty or unknown tokens,
      // such as the empty one from 'a,,b', match nothing and are skipped.
      const std::string token = trim(header.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (token == "return=minimal") p.return_kind = Prefer::Return::Minimal;
      else if (token == "return=representation") p.return_kind = Prefer::Return::Representation;
      else if (token == "return=headers-only") p.return_kind = Prefer::Return::HeadersOnly;
      else if (token == "resolution=merge-duplicates") p.resolution = Prefer::Resolution::Merge;
      else if (token == "resolution=ignore-duplicates") p.resolution = Prefer::Resolution::Ignore;
      else if (token == "count=exact" || token == "count=planned" || token == "count=estimated") p.count_exact = true;
      else if (token == "missing=default") p.missing_default = true;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return p;
}

}  // namespace tovrik::server::rest
