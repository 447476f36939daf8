#pragma once

#include <httplib.h>

#include "shell/server_limits.h"

namespace tovrik::shell {

// cpp-httplib's server with its connection loop replaced: a deadline on every request head and a
// cap on its size (the library's own loop waits on each read separately, so a client sending a
// byte every few seconds holds a thread for ever), no more than one byte range per request, and a
// way for a handler to end the connection after its answer.
class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(ServerLimits limits = {});

  // Called from a handler: the connection closes once this answer is written, and whatever the
  // client still sends (a refused body) is not read as a next request.
  static void close_after_answer(httplib::Response& res);

 private:
  bool process_and_close_socket(socket_t sock) override;

  ServerLimits limits_;
};

}  // namespace tovrik::shell
