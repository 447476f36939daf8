#include "local_cache/local_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/app_data.h"
#include "core/command_error.h"
#include "core/quote.h"
#include "core/utf8.h"

namespace tovrik::local_cache {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTeamSession = "team-session.json";
constexpr const char* kLauncherCache = "launcher-cache.json";
constexpr const char* kLocationBuffer = "location-buffer.ndjson";

// The team session carries a sign-in token, the launcher cache PIN verifiers and addresses, the
// location buffer where trucks were: only the owner may read any of them. A file left readable
// by an older version is tightened at its next write.
constexpr mode_t kMode = kPrivateFileMode;

CommandError step_error(const char* step, const fs::path& path, int err) {
  return CommandError(std::string(step) + " " + quote_path(path) + ": " + os_error_text(err));
}

// Reads the whole file; returns errno (0 on success). EILSEQ when it is not UTF-8.
int read_utf8_file(const fs::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  out.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return is_valid_utf8(out) ? 0 : EILSEQ;
}

int write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

std::optional<std::string> read_whole_or_null(const char* name) {
  try {
    std::string text;
    if (read_utf8_file(app_data_dir() / name, text) != 0) return std::nullopt;
    return text;
  } catch (const CommandError&) {
    return std::nullopt;
  }
}

void write_whole(const char* name, const std::string& text) {
  const fs::path path = app_data_dir() / name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kMode);
  if (fd < 0) throw step_error("write", path, errno);
  int err = 0;
  if (::fchmod(fd, kMode) != 0) err = errno;
  if (err == 0) err = write_all(fd, text);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) throw step_error("write", path, err);
}

void clear(const char* name) {
  const fs::path path = app_data_dir() / name;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (::unlink(path.c_str()) != 0) throw step_error("remove", path, errno);
}

}  // namespace

std::optional<std::string> read_team_session() { return read_whole_or_null(kTeamSession); }

void write_team_session(const std::string& json) { write_whole(kTeamSession, json); }

// Sign-out: the launcher cache holds the team's drivers, their PIN verifiers and customer
// addresses, so it leaves with the session; the next team starts without it.
void clear_team_session() {
  clear(kTeamSession);
  clear(kLauncherCache);
}

std::optional<std::string> read_launcher_cache() { return read_whole_or_null(kLauncherCache); }

void write_launcher_cache(const std::string& json) { write_whole(kLauncherCache, json); }

std::string read_location_buffer() {
  const fs::path path = app_data_dir() / kLocationBuffer;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return {};
  std::string text;
  if (const int err = read_utf8_file(path, text); err != 0) throw step_error("read", path, err);
  return text;
}

void append_location_buffer(const std::string& json_line) {
  const fs::path path = app_data_dir() / kLocationBuffer;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kMode);
  if (fd < 0) throw step_error("open", path, errno);
  std::string line = json_line;
  if (line.empty() || line.back() != '\n') line += '\n';
  int err = ::fchmod(fd, kMode) != 0 ? errno : 0;
  if (err == 0) err = write_all(fd, line);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) throw step_error("write", path, err);
}

void clear_location_buffer() { clear(kLocationBuffer); }

}  // namespace tovrik::local_cache
