#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tovrik {

// A text in double quotes with quotes, backslashes and control characters escaped, the way
// paths are shown inside error texts. Bytes that are not UTF-8 are shown as \xNN.
std::string quote_text(std::string_view text);
std::string quote_path(const std::filesystem::path& path);

// The same escapes without the quotes, for outside text inside a log line: an ordinary name
// reads unchanged, and a line feed in it cannot start a forged record.
std::string escape_for_log(std::string_view text);

// The operating system's text for an errno value.
std::string os_error_text(int errno_value);

}  // namespace tovrik
