/*
 * Finds and creates the per-user data directory with owner-only access. `ensure_app_data_dir`
 * takes `XDG_DATA_HOME` when it is an absolute path, otherwise `HOME/.local/share`. It creates the
 * directory for `kAppId` under that base through `make_private_directory` and returns any failure
 * as a value. `app_data_dir` turns that failure into one of two `CommandError` texts.
 * `make_directories` recurses up to the first existing ancestor and then creates each level on the
 * way back down.
 */
#include "core/app_data.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "core/command_error.h"
#include "core/quote.h"
#include "tovrik/version.h"

namespace tovrik {

namespace {

// An empty variable counts as unset.
const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : nullptr;
}

}  // namespace

int make_directories(const std::filesystem::path& dir) {
  struct stat st{};
  // An existing directory is left as it is and returns 0. An existing non-directory gives
  // `ENOTDIR`.
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  const auto parent = dir.parent_path();
  // Recursion stops at an empty parent (a relative single name) and at the root, whose parent is
  // itself.
  if (!parent.empty() && parent != dir) {
    if (const int err = make_directories(parent); err != 0) return err;
  }
  // `EEXIST` is tolerated in case the directory appeared between `stat` and `mkdir`. The effective
  // mode is 0700 less the process umask.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

int make_private_directory(const std::filesystem::path& dir) {
  if (const int err = make_directories(dir); err != 0) return err;
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return errno;
  // Masking with 07700 keeps the owner and special bits and drops group and other; for example,
  // 0755 becomes 0700. A directory already private is not touched.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), st.st_mode & 07700) != 0) return errno;
  return 0;
}

std::variant<std::filesystem::path, AppDataDirFailure> ensure_app_data_dir() {
  std::filesystem::path base;
  // A relative `XDG_DATA_HOME` is ignored and falls through to `HOME`.
  if (const char* xdg = non_empty_env("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = non_empty_env("HOME")) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return AppDataDirFailure{AppDataDirFailure::Kind::Unavailable, {},
                             "neither XDG_DATA_HOME nor HOME is set"};
  }
  const auto dir = base / kAppId;
  if (const int err = make_private_directory(dir); err != 0) {
    return AppDataDirFailure{AppDataDirFailure::Kind::Mkdir, dir, os_error_text(err)};
  }
  return dir;
}

std::filesystem::path app_data_dir() {
  auto result = ensure_app_data_dir();
  // `Unavailable` carries no path, so it gets its own text; `Mkdir` quotes the directory it could
  // not create.
  if (auto* failure = std::get_if<AppDataDirFailure>(&result)) {
    if (failure->kind == AppDataDirFailure::Kind::Unavailable) {
      throw CommandError("app_data_dir unavailable: " + failure->reason);
    }
    throw CommandError("mkdir " + quote_path(failure->path) + ": " + failure->reason);
  }
  return std::get<std::filesystem::path>(result);
}

}  // namespace tovrik
