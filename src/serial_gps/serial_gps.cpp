/*
 * Runs the single serial GPS session. connect_serial_gps checks and opens the port and makes an
 * eventfd. It builds a Session with a fresh number, publishes it in ACTIVE and g_current, and then
 * detaches a thread running run_reader. run_reader loops over lines until it is woken, hits an
 * error or the end, or sees ACTIVE change. It then closes the port, clears ACTIVE only if ACTIVE
 * still holds its number, emits the disconnect event, drops g_current and signals finished.
 * disconnect_serial_gps clears ACTIVE, writes the eventfd and waits for finished, except when it
 * is called on the reader thread itself.
 */
#include "serial_gps/serial_gps.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/command_error.h"
#include "core/quote.h"
#include "serial_gps/nmea.h"
#include "serial_gps/port_list.h"
#include "serial_gps/port_name.h"
#include "serial_gps/serial_port.h"

namespace tovrik::serial_gps {

namespace {

constexpr auto kReadTimeout = std::chrono::seconds(2);
constexpr auto kInvalidWarningInterval = std::chrono::minutes(1);
// Longer than one read timeout, so a reader that somehow missed its wake-up still ends in time.
constexpr auto kDisconnectWait = std::chrono::seconds(3);

// The number of the running session; 0 when no session runs.
std::atomic<uint64_t> ACTIVE{0};
// Only ever incremented, so the first session is 1 and 0 stays free to mean none.
std::atomic<uint64_t> g_last_session{0};

struct Session {
  uint64_t id = 0;
  std::string port_name;
  SerialPort port;
  int wake_fd = -1;  // an eventfd; disconnect writes to it to end a waiting read
  EventSink emit;

  std::mutex mutex;
  std::condition_variable finished_cv;
  // Set by run_reader as its last step, under mutex. disconnect_serial_gps waits for it through
  // finished_cv.
  bool finished = false;

  Session(uint64_t number, std::string name, SerialPort open_port, int wake, EventSink sink)
      : id(number),
        port_name(std::move(name)),
        port(std::move(open_port)),
        wake_fd(wake),
        emit(std::move(sink)) {}
  // The eventfd lives as long as the last shared_ptr, so disconnect can still write to it after
  // the reader has ended.
  ~Session() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

std::mutex g_mutex;
// Guarded by g_mutex. The detached thread's own copy keeps the session alive after this pointer is
// reset.
std::shared_ptr<Session> g_current;  // the newest session while its reader runs

// Lets disconnect_serial_gps notice that it runs inside the reader's own emit callback, where
// waiting for finished would mean waiting on itself.
thread_local const Session* t_reader_session = nullptr;

std::string optional_count(const std::optional<uint32_t>& value) {
  return value ? std::to_string(*value) : std::string("none");
}

// A throwing sink must not end the reader thread, so a failure is only logged.
void emit_ignoring_failure(const Session& s, const std::string& event,
                           const nlohmann::ordered_json& payload) {
  try {
    if (s.emit) s.emit(event, payload);
  } catch (const std::exception& e) {
    spdlog::debug("serial_gps: emitting {} failed: {}", event, e.what());
  }
}

void run_reader(const std::shared_ptr<Session>& s) {
  t_reader_session = s.get();
  spdlog::info("serial_gps: reader thread started for {}", escape_for_log(s->port_name));

  LineReader reader(s->port.fd(), s->wake_fd, kReadTimeout);
  NmeaLineHandler handler;
  uint64_t rmc_count = 0;
  // A cold-booting receiver or a loose connector sends bursts of noise; the session survives
  // them and says so at most once a minute.
  uint64_t invalid_count = 0;
  uint64_t invalid_since_warning = 0;
  std::optional<std::chrono::steady_clock::time_point> last_invalid_warning;
  std::string line;
  bool running = true;
  // Rechecked on every pass, so a session whose number was replaced in ACTIVE stops once its
  // current read returns, within kReadTimeout.
  while (running && ACTIVE.load() == s->id) {
    const auto result = reader.read_line(line);
    switch (result.status) {
      case LineReader::Status::TimedOut:
        break;  // the partly read line is dropped by the next read
      case LineReader::Status::Woken:
        running = false;
        break;
      case LineReader::Status::Error:
        spdlog::warn("serial_gps: read error on {}: {}", escape_for_log(s->port_name), result.error);
        running = false;
        break;
      case LineReader::Status::Invalid: {
        ++invalid_count;
        ++invalid_since_warning;
        const auto now = std::chrono::steady_clock::now();
        // Warns on the first bad line, then at most once per kInvalidWarningInterval, with the
        // count since the last warning.
        if (!last_invalid_warning || now - *last_invalid_warning >= kInvalidWarningInterval) {
          spdlog::warn("serial_gps: dropped {} line(s) that were not valid UTF-8 on {} ({} in all)",
                       invalid_since_warning, escape_for_log(s->port_name), invalid_count);
          last_invalid_warning = now;
          invalid_since_warning = 0;
        }
        break;
      }
      case LineReader::Status::EndOfStream:
        spdlog::warn("serial_gps: EOF on {}", escape_for_log(s->port_name));
        running = false;
        break;
      case LineReader::Status::Line:
        if (ACTIVE.load() != s->id) {  // disconnected while this line was read
          running = false;
          break;
        }
        if (const auto position = handler.handle_line(line)) {
          emit_ignoring_failure(*s, "serial-gps-position", to_json(*position));
          ++rmc_count;
          // Logs the first fix and every 60th fix: #1, #60, #120 and so on.
          if (rmc_count == 1 || rmc_count % 60 == 0) {
            spdlog::info("serial_gps: RMC #{} lat={:.6f} lon={:.6f} sats={}", rmc_count,
                         position->lat, position->lon, optional_count(position->sats));
          }
        }
        break;
    }
  }

  if (invalid_since_warning > 0) {  // the rest of the count, so the log adds up
    spdlog::warn("serial_gps: dropped {} line(s) that were not valid UTF-8 on {} ({} in all)",
                 invalid_since_warning, escape_for_log(s->port_name), invalid_count);
  }
  spdlog::info("serial_gps: reader thread exiting for {} (total RMC: {})", escape_for_log(s->port_name),
               rmc_count);
  // The port is closed before the disconnect event, so a host that reacts to the event can reopen
  // the same device.
  s->port.close();
  uint64_t mine = s->id;
  // If a new connect already stored session 5 while this reader, session 4, was ending, the
  // exchange fails and 5 is left in place.
  ACTIVE.compare_exchange_strong(mine, 0);  // a newer session's number stays
  emit_ignoring_failure(*s, "serial-gps-disconnected", nullptr);
  {
    std::lock_guard lock(g_mutex);
    if (g_current == s) g_current.reset();
  }
  {
    std::lock_guard lock(s->mutex);
    s->finished = true;
  }
  // The predicate in disconnect_serial_gps also covers a notification that comes before that
  // function starts waiting.
  s->finished_cv.notify_all();
}

}  // namespace

nlohmann::json list_serial_ports() {
  std::vector<PortDescription> ports;
  try {
    ports = enumerate_ports();
  } catch (const std::exception& e) {
    spdlog::debug("list_serial_ports: enumeration failed: {}", e.what());
    ports.clear();
  }
  nlohmann::json names = nlohmann::json::array();
  nlohmann::json out = nlohmann::json::array();
  for (const auto& port : ports) {
    names.push_back(port.name);
    out.push_back(to_json(port));
  }
  spdlog::info("list_serial_ports: found {} port(s): {}", ports.size(), names.dump());
  return out;
}

void connect_serial_gps(const std::string& port_name, uint32_t baud_rate, EventSink emit) {
  spdlog::info("connect_serial_gps: port={} baud={}", escape_for_log(port_name), baud_rate);
  // Only ACTIVE is checked, so a reader still winding down after a disconnect cleared ACTIVE does
  // not block a new connect.
  if (ACTIVE.load() != 0) {
    spdlog::warn("connect_serial_gps: already connected, rejecting");
    throw CommandError("Already connected");
  }
  const auto open_failure = [&port_name](const std::string& reason) {
    const std::string text = "Failed to open " + port_name + ": " + reason;
    spdlog::error("connect_serial_gps: {}", escape_for_log(text));
    return CommandError(text);
  };
  // The name is refused before any open, with a fixed reason that says nothing about the file
  // system.
  if (!is_serial_port_name(port_name)) throw open_failure("not a serial port name");

  std::optional<SerialPort> port;
  try {
    port.emplace(SerialPort::open(port_name, baud_rate));
  } catch (const std::runtime_error& e) {
    throw open_failure(e.what());
  }
  // If the eventfd cannot be made, the throw destroys the optional, which closes the port that was
  // just opened.
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) throw open_failure(os_error_text(errno));
  spdlog::info("connect_serial_gps: port opened successfully");

  // The pre-increment gives each session a new number, even while an earlier session is still
  // ending.
  auto session = std::make_shared<Session>(++g_last_session, port_name, std::move(*port), wake_fd,
                                           std::move(emit));
  // ACTIVE is set before the thread starts, so the reader's loop condition holds on its first
  // check.
  ACTIVE.store(session->id);
  {
    std::lock_guard lock(g_mutex);
    g_current = session;
  }
  try {
    // The lambda holds its own shared_ptr, which keeps the session alive after g_current is reset.
    std::thread([session] { run_reader(session); }).detach();
  } catch (const std::system_error& e) {
    // If the thread cannot start, the flag and g_current are undone. The session then dies with
    // the last reference, which closes both the port and the eventfd.
    uint64_t mine = session->id;
    ACTIVE.compare_exchange_strong(mine, 0);
    {
      std::lock_guard lock(g_mutex);
      if (g_current == session) g_current.reset();
    }
    throw open_failure(std::string("cannot start the reader: ") + e.what());
  }
}

void disconnect_serial_gps() {
  // ACTIVE is cleared first. A line that is being read is then dropped by the check in run_reader,
  // and the loop ends at its next check even without the wake-up.
  ACTIVE.store(0);
  std::shared_ptr<Session> s;
  {
    std::lock_guard lock(g_mutex);
    s = g_current;
  }
  if (!s) return;
  const uint64_t one = 1;
  // Any nonzero count makes the eventfd readable, which LineReader::fill reports as Woken.
  [[maybe_unused]] const ssize_t written = ::write(s->wake_fd, &one, sizeof one);
  if (t_reader_session == s.get()) return;  // called from the reader's own event handler
  std::unique_lock lock(s->mutex);
  // Waits at most kDisconnectWait. On timeout it returns anyway, and the reader finishes on its
  // own.
  s->finished_cv.wait_for(lock, kDisconnectWait, [&s] { return s->finished; });
}

bool is_serial_gps_active() { return ACTIVE.load() != 0; }

}  // namespace tovrik::serial_gps
