#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "routing/commands.h"

namespace tovrik::bridge {

// The answer to one call: a JSON value, or a plain error text.
struct Outcome {
  bool ok = true;
  nlohmann::ordered_json value;  // objects keep the member order their command wrote
  std::string error;

  static Outcome success(nlohmann::ordered_json v) { return {true, std::move(v), {}}; }
  static Outcome failure(std::string text) { return {false, nullptr, std::move(text)}; }
};

using Reply = std::function<void(Outcome)>;
// Payloads are ordered JSON, so objects reach the pages with their keys in the order written.
using EventSink =
    std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;

// What the commands need from the window shell.
struct HostServices {
  EventSink emit;                // thread-safe: the shell delivers events on its own thread
  std::function<void()> restart;  // ends the process and starts it again
  routing::OverpassHosts overpass;
  uint64_t max_graph_bytes = routing::graph::kDefaultMaxGraphFileBytes;  // routing_graph_max_bytes
};

// Matches a call against the command surface, decodes its arguments and runs it. Short
// commands answer before dispatch returns; the routing commands and the updater run on their
// own threads and answer from there (the shell moves the answer to the UI thread).
class Dispatcher {
 public:
  explicit Dispatcher(HostServices services);

  void dispatch(const std::string& command, const nlohmann::json& args, Reply reply);

  static bool is_known(const std::string& command);

 private:
  HostServices services_;
};

}  // namespace tovrik::bridge
