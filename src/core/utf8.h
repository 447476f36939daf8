#pragma once

#include <cstddef>
#include <string_view>

namespace tovrik {

// Length of the well-formed UTF-8 sequence that starts at `pos`, or 0 when it is malformed
// (overlong forms, surrogates and code points above U+10FFFF are malformed).
size_t utf8_sequence_length(std::string_view text, size_t pos);

bool is_valid_utf8(std::string_view text);

}  // namespace tovrik
