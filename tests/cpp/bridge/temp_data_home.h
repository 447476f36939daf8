/*
 * Gives each test its own data home by pointing XDG_DATA_HOME at a new temporary folder, then
 * restores the previous value and deletes the folder on destruction.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

// Points XDG_DATA_HOME at a fresh temporary folder for one test and restores it afterwards.
class TempDataHome {
 public:
  TempDataHome() {
    char tmpl[] = "/tmp/tovrik-test-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  ~TempDataHome() {
    if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    // Owner rights come back first so removal can enter folders; error codes keep the destructor
    // from throwing.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path app_dir() const { return root_ / "app.tovrik.desktop"; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> saved_;
};
