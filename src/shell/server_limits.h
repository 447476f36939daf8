#pragma once

#include <chrono>
#include <cstddef>

namespace tovrik::shell {

// Limits of the pages' loopback server. Requests carry no body here, so a request is its head.
struct ServerLimits {
  std::chrono::milliseconds idle_timeout{5000};   // waiting for the next request on a connection
  std::chrono::milliseconds head_timeout{10000};  // from a request's first byte to its end
  std::chrono::milliseconds write_timeout{10000};
  size_t max_head_bytes = 64 * 1024;
  size_t requests_per_connection = 100;
  size_t threads = 32;
};

}  // namespace tovrik::shell
