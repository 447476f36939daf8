#pragma once
// Helpers for the serial GPS tests: fixture files, a socat pseudo-terminal standing in for a
// receiver, an event recorder and a log recorder.

#include "temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

extern char** environ;

namespace tovrik::test {

inline std::filesystem::path nmea_fixture(const std::string& name) {
  return std::filesystem::path(TOVRIK_SOURCE_DIR) / "tests/fixtures/nmea/gpsd" / name;
}

inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The lines of a text, each with its "\n" (the last one too, when the text ends with one).
inline std::vector<std::string> split_lines_keeping_ends(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    const size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class TempDir : public tovrik_test::TempDir {
 public:
  TempDir() : tovrik_test::TempDir("tovrik-gps") {}
};

// A receiver on a pseudo-terminal: `socat -u STDIN PTY,rawer,link=<dir>/gps`. What the test
// writes comes out of the pseudo-terminal named by path(); closing the input makes socat close
// the pseudo-terminal, which the reader sees as an unplugged adapter.
class SocatReceiver {
 public:
  SocatReceiver() {
    link_ = dir_.path() / "gps";
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    const std::string address = "PTY,rawer,link=" + link_.string();
    std::vector<std::string> args = {"socat", "-u", "STDIN", address};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, "socat", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[0]);
    input_ = pipe_fds[1];
    if (rc != 0) {
      ::close(input_);
      throw std::runtime_error("cannot start socat (is it installed?)");
    }
    if (!wait_until([&] { return std::filesystem::exists(link_); })) {
      throw std::runtime_error("socat did not create " + link_.string());
    }
    device_ = std::filesystem::canonical(link_).string();  // the link goes when socat ends
  }
  ~SocatReceiver() {
    close_input();
    if (pid_ > 0) {
      if (!wait_until([&] { return reaped(); }, std::chrono::seconds(3))) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
  }
  SocatReceiver(const SocatReceiver&) = delete;
  SocatReceiver& operator=(const SocatReceiver&) = delete;

  // The pseudo-terminal a reader opens, /dev/pts/N (the host opens serial device paths only,
  // not the link socat made).
  std::string path() const { return device_; }

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(input_, bytes.data(), bytes.size());
      if (n <= 0) throw std::runtime_error("writing to socat failed");
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Ends socat's input: it closes the pseudo-terminal and exits.
  void close_input() {
    if (input_ >= 0) {
      ::close(input_);
      input_ = -1;
    }
  }

  bool wait_exited(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return wait_until([&] { return reaped(); }, timeout);
  }

 private:
  bool reaped() {
    if (pid_ <= 0) return true;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    return pid_ <= 0;
  }

  TempDir dir_;
  std::filesystem::path link_;
  std::string device_;
  pid_t pid_ = -1;
  int input_ = -1;
};

// Records the events a reader emits, from any thread.
class EventRecorder {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json payload;
  };

  void operator()(const std::string& name, const nlohmann::ordered_json& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({name, payload});
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  size_t count(const std::string& name) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& e : events_) n += e.name == name ? 1 : 0;
    return n;
  }
  std::vector<std::string> positions() const {  // payload texts of "serial-gps-position"
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (e.name == "serial-gps-position") out.push_back(e.payload.dump());
    }
    return out;
  }
  bool wait_for(const std::string& name, size_t n,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return wait_until([&] { return count(name) >= n; }, timeout);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Makes spdlog's default logger record "<level> <message>" lines for the test to read.
class LogRecorder {
 public:
  LogRecorder() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
    sink_->set_pattern("%l %v");
    auto logger = std::make_shared<spdlog::logger>("test", sink_);
    logger->set_level(spdlog::level::info);
    previous_ = spdlog::default_logger();
    spdlog::set_default_logger(logger);
  }
  ~LogRecorder() { spdlog::set_default_logger(previous_); }

  std::vector<std::string> lines() const {
    auto out = sink_->last_formatted();
    for (auto& l : out) {
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    }
    return out;
  }
  bool contains(const std::string& line) const {
    for (const auto& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }
  size_t count_prefix(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& l : lines()) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace tovrik::test
