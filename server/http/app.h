#pragma once

#include <functional>
#include <memory>
#include <string>

#include "server/options.h"

namespace tovrik::server::http {

// The running data service: database, objects, jobs and the HTTP listener.
class App {
 public:
  // Opens (and unless told otherwise migrates) the data folder, seeds the demo when asked.
  explicit App(ServerOptions options);
  ~App();

  // Binds; returns the port (useful with port 0). Throws when the address is taken.
  int bind();
  // Serves until stop(); blocks.
  void serve();
  void stop();

  const std::string& anon_key() const;
  int schema_version() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovrik::server::http
