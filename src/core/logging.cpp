#include "core/logging.h"

#include <memory>
#include <vector>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace tovrik {

void init_logging(const std::filesystem::path& log_dir) {
  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  if (!log_dir.empty()) {
    try {
      sinks.push_back(
          std::make_shared<spdlog::sinks::basic_file_sink_mt>((log_dir / "tovrik.log").string()));
    } catch (const spdlog::spdlog_ex& e) {
      // Keep logging to standard error; the reason is the first record.
      sinks.resize(1);
      auto logger = std::make_shared<spdlog::logger>("tovrik", sinks.begin(), sinks.end());
      logger->warn("log file unavailable: {}", e.what());
    }
  }
  auto logger = std::make_shared<spdlog::logger>("tovrik", sinks.begin(), sinks.end());
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e%z [%l] %v");
  spdlog::set_default_logger(logger);
}

}  // namespace tovrik
