#pragma once

#include <filesystem>

namespace tovrik {

// The logging facility: level Info (Error, Warn and Info pass), to standard error and, when
// `log_dir` is not empty, to <log_dir>/tovrik.log (mode 0600). Use spdlog's default logger
// afterwards.
void init_logging(const std::filesystem::path& log_dir);

}  // namespace tovrik
