#include "shell/guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tovrik::shell {

namespace {

using Clock = std::chrono::steady_clock;

thread_local bool t_close_after = false;

int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

bool wait_for(int sock, short events, int timeout_ms) {
  pollfd p{sock, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

void address_of(int sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  ip = text;
}

// One connection. Reads are buffered (the library reads a head byte by byte) and, per request,
// bounded in time and in bytes; bytes read ahead stay for the next request of the connection.
class GuardedStream : public httplib::Stream {
 public:
  GuardedStream(int sock, const ServerLimits& limits) : sock_(sock), limits_(limits) {}

  // Waits in short steps, so a server that stops (a restart) does not wait out idle clients.
  template <typename Running>
  bool wait_for_request(Running running) const {
    if (begin_ < end_) return true;
    const auto until = Clock::now() + limits_.idle_timeout;
    while (running()) {
      const int left = millis_until(until);
      if (left == 0) return false;
      if (wait_for(sock_, POLLIN, std::min(left, 100))) return true;
    }
    return false;
  }

  void begin_request() {
    deadline_ = Clock::now() + limits_.head_timeout;
    budget_ = limits_.max_head_bytes;
  }

  // The request ran out of time or bytes: the library answers 400 and would go on reading the
  // rest as the next request.
  bool exhausted() const { return exhausted_; }

  bool is_readable() const override {
    return begin_ < end_ || wait_for(sock_, POLLIN, millis_until(deadline_));
  }

  bool is_writable() const override {
    return wait_for(sock_, POLLOUT, static_cast<int>(limits_.write_timeout.count()));
  }

  ssize_t read(char* ptr, size_t size) override {
    if (budget_ == 0) {
      exhausted_ = true;
      return -1;
    }
    if (begin_ == end_) {
      // Past the deadline even when bytes keep coming: a trickle must not extend it.
      if (Clock::now() >= deadline_ || !wait_for(sock_, POLLIN, millis_until(deadline_))) {
        exhausted_ = true;
        return -1;
      }
      ssize_t n;
      do {
        n = ::recv(sock_, buffer_, sizeof buffer_, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<size_t>(n);
    }
    const size_t n = std::min({size, end_ - begin_, budget_});
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    budget_ -= n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(sock_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(sock_, false, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  int sock_;
  const ServerLimits& limits_;
  Clock::time_point deadline_ = Clock::now();
  size_t budget_ = 0;
  bool exhausted_ = false;
  char buffer_[4096];
  size_t begin_ = 0;
  size_t end_ = 0;
};

// Closes after letting the client read the answer: unread bytes at close() would reset the
// connection and could discard the answer on its way. What it still sends is read and dropped,
// briefly and up to a cap.
void close_gracefully(int sock) {
  ::shutdown(sock, SHUT_WR);
  const auto until = Clock::now() + std::chrono::seconds(1);
  char scratch[16384];
  size_t drained = 0;
  while (drained < (16u << 20) && wait_for(sock, POLLIN, millis_until(until))) {
    const ssize_t n = ::recv(sock, scratch, sizeof scratch, 0);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
  ::close(sock);
}

}  // namespace

GuardedServer::GuardedServer(ServerLimits limits) : limits_(limits) {
  const size_t threads = limits_.threads;
  new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  set_keep_alive_max_count(limits_.requests_per_connection);
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.idle_timeout).count());
}

void GuardedServer::close_after_answer(httplib::Response& res) {
  res.set_header("Connection", "close");
  t_close_after = true;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  GuardedStream stream(sock, limits_);
  bool ok = true;
  t_close_after = false;
  for (size_t served = 0; served < limits_.requests_per_connection; ++served) {
    // The listening socket goes first when the server stops.
    if (!stream.wait_for_request([this] { return svr_sock_ != INVALID_SOCKET; })) break;
    stream.begin_request();
    bool closed = false;
    const bool last = served + 1 == limits_.requests_per_connection;
    ok = process_request(stream, last, closed, [](httplib::Request& req) {
      // Several ranges would be answered as one part each, copies of the file included: a
      // thousand "0-" ranges make a page a thousand times its size. The whole file is allowed
      // in place of any range answer.
      if (req.ranges.size() > 1) req.ranges.clear();
    });
    if (!ok || closed || t_close_after || stream.exhausted()) break;
  }
  if (t_close_after) {
    t_close_after = false;
    close_gracefully(sock);
  } else {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
  }
  return ok;
}

}  // namespace tovrik::shell
