#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tovrik {

// What to answer to a `Range` request header for a body of a known size. Ranges are sorted and
// merged where they overlap or touch, so a header listing one range a thousand times costs one
// range; a request still asking for more than `max_ranges` pieces after merging gets the whole
// body (which the standard allows in place of any range answer).
struct ByteRange {
  uint64_t first = 0;  // first byte
  uint64_t length = 0;
};

struct RangePlan {
  enum class Kind { kWhole, kPartial, kUnsatisfiable };
  Kind kind = Kind::kWhole;
  std::vector<ByteRange> ranges;  // kPartial only: sorted, disjoint, not touching
};

// An absent, malformed or non-"bytes" header plans the whole body, as the standard asks.
RangePlan plan_byte_ranges(std::string_view header, uint64_t size, size_t max_ranges = 8);

}  // namespace tovrik
