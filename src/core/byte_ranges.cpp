/*
 * Turns a `Range` header into a plan for a body of known size. The header must start with
 * `bytes=`, followed by comma-separated specs of the forms first-last, first- or -suffix. A syntax
 * error anywhere plans the whole body. Specs that fall outside the body are dropped; if every spec
 * is dropped, the plan is unsatisfiable. For example, with size 1000, `bytes=0-99, 50-199, -100`
 * yields {0,100}, {50,150} and {900,100}, which merge into {0,200} and {900,100}.
 */
#include "core/byte_ranges.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace tovrik {

namespace {

// Only spaces and tabs are trimmed.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Accepts only plain decimal digits. A sign, inner space, trailing text or a value that overflows
// 64 bits gives `nullopt`.
std::optional<uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

RangePlan plan_byte_ranges(std::string_view header, uint64_t size, size_t max_ranges) {
  RangePlan whole;
  // A header far longer than any honest client sends is not worth parsing.
  if (header.size() > 8192) return whole;
  header = trim(header);
  constexpr std::string_view kUnit = "bytes=";
  // A bare `bytes=` is too short and plans the whole body.
  if (header.size() <= kUnit.size() || header.substr(0, kUnit.size()) != kUnit) return whole;
  header.remove_prefix(kUnit.size());

  std::vector<ByteRange> wanted;
  bool any_spec = false;
  while (!header.empty()) {
    const size_t comma = header.find(',');
    const std::string_view spec = trim(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    // Empty items such as the middle of `0-1,,2-3` are skipped.
    if (spec.empty()) continue;
    const size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return whole;
    const std::string_view first_text = trim(spec.substr(0, dash));
    const std::string_view last_text = trim(spec.substr(dash + 1));
    const auto first = number(first_text);
    const auto last = number(last_text);
    // Text that is present but not a number voids the whole header, not just this spec.
    if ((!first_text.empty() && !first) || (!last_text.empty() && !last)) return whole;
    // Marks that a well-formed spec was seen. A header whose specs are all dropped then becomes
    // unsatisfiable rather than whole.
    any_spec = true;
    if (!first) {
      if (!last) return whole;
      // Suffix: the final `last` bytes.
      if (*last == 0 || size == 0) continue;
      // A suffix longer than the body is clamped: size 1000 with `-5000` gives {0,1000}.
      const uint64_t n = std::min(*last, size);
      wanted.push_back({size - n, n});
    } else {
      // A reversed range such as `9-3` is a syntax error and plans the whole body.
      if (last && *last < *first) return whole;
      // A start at or past the end is dropped, which can leave the plan unsatisfiable.
      if (*first >= size) continue;
      // The end is clamped to the last byte: size 1000 with `900-5000` gives {900,100}.
      const uint64_t end = last ? std::min(*last, size - 1) : size - 1;
      wanted.push_back({*first, end - *first + 1});
    }
  }
  // For example, `bytes=,` has no spec at all.
  if (!any_spec) return whole;
  if (wanted.empty()) return RangePlan{RangePlan::Kind::kUnsatisfiable, {}};

  std::sort(wanted.begin(), wanted.end(), [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
  std::vector<ByteRange> merged;
  for (const auto& r : wanted) {
    // A range starting exactly at the previous end also merges: {0,100} and {100,50} become
    // {0,150}.
    if (!merged.empty() && r.first <= merged.back().first + merged.back().length) {
      auto& m = merged.back();
      m.length = std::max(m.first + m.length, r.first + r.length) - m.first;
    } else {
      merged.push_back(r);
    }
  }
  if (merged.size() > max_ranges) return whole;
  return RangePlan{RangePlan::Kind::kPartial, std::move(merged)};
}

}  // namespace tovrik
