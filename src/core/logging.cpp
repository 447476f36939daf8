#include "core/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace tovrik {

namespace {

// The log names ports, routes and pages: readable by its owner only, also when an older version
// created it readable by all.
void make_private_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;  // the sink's own open reports the reason
  ::fchmod(fd, 0600);
  ::close(fd);
}

}  // namespace

void init_logging(const std::filesystem::path& log_dir) {
  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  if (!log_dir.empty()) {
    make_private_file(log_dir / "tovrik.log");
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
