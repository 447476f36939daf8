#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace tovrik {

// Why the application data directory could not be had.
struct AppDataDirFailure {
  enum class Kind { Unavailable, Mkdir };
  Kind kind;
  std::filesystem::path path;  // the directory that could not be created (Mkdir only)
  std::string reason;          // the operating system's text
};

// The per-user data folder joined with the application identifier: on Linux
// $XDG_DATA_HOME/<id>, by default ~/.local/share/<id>. Created with all missing parents
// (mode 0777 before the umask).
std::variant<std::filesystem::path, AppDataDirFailure> ensure_app_data_dir();

// The same, failing with the device-file texts "app_data_dir unavailable: ..." and
// "mkdir \"...\": ..." as a CommandError.
std::filesystem::path app_data_dir();

// Creates `dir` and its missing parents with mode 0777 before the umask. Returns 0 or errno.
int make_directories(const std::filesystem::path& dir);

}  // namespace tovrik
