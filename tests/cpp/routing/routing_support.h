#pragma once
// Small helpers shared by the routing tests: hand-made graphs, the Monaco extract, a temporary
// application data folder and a loopback fake of the two Overpass endpoints.

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "routing/graph/build.h"
#include "routing/graph/routing_graph.h"
#include "routing/osm/osm_xml.h"

namespace routing_test {

using tovrik::routing::graph::Edge;
using tovrik::routing::graph::RoutingGraph;

inline std::filesystem::path fixture(const std::string& relative) {
  return std::filesystem::path(TOVRIK_SOURCE_DIR) / "tests" / "fixtures" / relative;
}

// Nodes at (lat, lon); edges added with add_edge. strings[0] is the empty text.
inline RoutingGraph make_graph(const std::vector<std::pair<double, double>>& nodes,
                               std::vector<std::string> strings = {""}) {
  RoutingGraph g;
  for (auto [lat, lon] : nodes) {
    g.node_lat.push_back(lat);
    g.node_lon.push_back(lon);
  }
  g.adjacency.resize(nodes.size());
  g.strings = std::move(strings);
  return g;
}

inline void add_edge(RoutingGraph& g, uint32_t from, uint32_t to, uint32_t time_ms,
                     uint32_t name = 0, uint32_t ref = 0, uint32_t junction = 0) {
  g.adjacency[from].push_back(Edge{to, time_ms, name, ref, 0, junction});
}

inline const RoutingGraph& monaco_graph() {
  static const RoutingGraph g =
      tovrik::routing::graph::build(tovrik::routing::osm::read_osm_xml(fixture("osm/monaco.osm.gz")));
  return g;
}

// XDG_DATA_HOME pointed at a fresh temporary folder for the lifetime of the object.
class TempDataHome {
 public:
  TempDataHome() {
    char pattern[] = "/tmp/tovrik-routing-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  }
  ~TempDataHome() {
    if (old_) ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> old_;
};

// Both Overpass endpoint paths on one loopback server. Each request takes the next scripted
// answer for its path (the last one repeats); every request is recorded.
class FakeOverpass {
 public:
  struct Answer {
    int status = 200;
    std::string body;
  };
  struct Request {
    std::string path, content_type, body, data_field;
  };

  FakeOverpass() {
    for (const char* path : {"/api/interpreter", "/osm/tools/overpass/api/interpreter"}) {
      server_.Post(path, [this, path](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        requests_.push_back({path, req.get_header_value("Content-Type"), req.body,
                             req.has_param("data") ? req.get_param_value("data") : ""});
        auto& queue = answers_[path];
        Answer a = queue.empty() ? Answer{500, "no answer scripted"} : queue.front();
        if (queue.size() > 1) queue.erase(queue.begin());
        res.status = a.status;
        res.set_content(a.body, "application/json");
      });
    }
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FakeOverpass() {
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void script(const std::string& path, std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answers);
  }
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::vector<Answer>> answers_;
  std::vector<Request> requests_;
};

inline constexpr const char* kPrimary = "/api/interpreter";
inline constexpr const char* kSecondary = "/osm/tools/overpass/api/interpreter";

}  // namespace routing_test
