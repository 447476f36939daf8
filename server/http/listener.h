#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/http/message.h"

namespace tovrik::server::http {

// What one connection may cost. A connection waiting for its next request holds a socket and a
// few kilobytes, never a thread.
struct ListenerLimits {
  size_t max_connections = 10000;
  size_t max_head_bytes = 16 * 1024;
  uint64_t max_body_bytes = 50ULL * 1024 * 1024;  // while it streams, chunked too
  std::chrono::seconds idle_timeout{75};          // waiting for the next request
  std::chrono::seconds head_timeout{10};          // from its first byte to the end of its head
  std::chrono::seconds body_timeout{60};
  std::chrono::seconds write_timeout{60};
  int io_threads = 2;
  int workers = 16;  // request work (database, files) runs here, off the network threads
};

// The event-driven HTTP/1.1 listener: a few network threads carry every connection; complete
// requests go to the worker threads and their answers back to the network.
class Listener {
 public:
  // `handle` answers a complete request on a worker. `early` sees a request's head before its
  // body is read and may answer it at once (the body is then never read).
  using Handle = std::function<Response(Request&)>;
  using Early = std::function<std::optional<Response>(const Request&)>;

  Listener(ListenerLimits limits, Handle handle, Early early);
  ~Listener();

  // Throws when the address cannot be bound; returns the port.
  int bind(const std::string& host, int port);
  // Serves until stop(); blocks.
  void run();
  void stop();

  struct Impl;  // shared with the connections, which may outlive a stop

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tovrik::server::http
