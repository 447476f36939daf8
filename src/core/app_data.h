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
// $XDG_DATA_HOME/<id>, by default ~/.local/share/<id>. Created with all missing parents, and
// kept private (0700): it holds the team token, the offline verifier, drivers' PIN verifiers
// and customer addresses, so a folder left readable by an older version is tightened.
std::variant<std::filesystem::path, AppDataDirFailure> ensure_app_data_dir();

// The same, failing with the device-file texts "app_data_dir unavailable: ..." and
// "mkdir \"...\": ..." as a CommandError.
std::filesystem::path app_data_dir();

// Creates `dir` and its missing parents with mode 0700. Returns 0 or errno.
int make_directories(const std::filesystem::path& dir);

// make_directories, then takes group and other access off `dir` itself when it has any.
int make_private_directory(const std::filesystem::path& dir);

// Mode of every file the host writes in the application data directory.
inline constexpr unsigned kPrivateFileMode = 0600;

}  // namespace tovrik
