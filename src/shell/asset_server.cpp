/*
 * Builds the loopback page server on top of GuardedServer. A pre-routing handler refuses requests
 * by host, method and body before any route runs. One route returns the settings as fixed JSON.
 * The catch-all route maps the URL to an asset path and serves it from the embedded table or from
 * the given folder, with ETag revalidation. bind records the port that the host check compares
 * against, start then serves on thread_, and stop ends and joins it.
 */
#include "shell/asset_server.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include <httplib.h>

#include "core/quote.h"
#include "core/web_paths.h"
#include "shell/embedded_assets.h"
#include "shell/guarded_server.h"

namespace tovrik::shell {

namespace {

struct Embedded {
  std::string_view body;
  std::string etag;
};
using EmbeddedIndex = std::unordered_map<std::string_view, Embedded>;

const EmbeddedIndex& embedded_index() {
  // Built once, on first use, and only read afterwards; each ETag is computed here once rather
  // than per request.
  static const EmbeddedIndex index = [] {
    EmbeddedIndex map;
    for (const EmbeddedAsset* a = kEmbeddedAssets; a->path != nullptr; ++a) {
      const std::string_view body(reinterpret_cast<const char*>(a->begin), static_cast<size_t>(a->end - a->begin));
      // If a path appears twice, emplace keeps the first entry.
      map.emplace(a->path, Embedded{body, page_etag(body)});
    }
    return map;
  }();
  return index;
}

// Pages are asked for at every use (`no-cache`, so an edited folder shows at once); an unchanged
// one is answered 304 without its body. True when that answer is made.
bool answer_unchanged(const httplib::Request& req, httplib::Response& res, const std::string& etag) {
  res.set_header("ETag", etag);
  // The ETag is set on both answers, so a 304 still carries it.
  if (!etag_matches(req.get_header_value("If-None-Match"), etag)) return false;
  res.status = 304;
  return true;
}

bool read_file(const std::filesystem::path& file, std::string& out) {
  std::error_code ec;
  // Directories and missing files fail here. The folder route then turns them into a redirect or a
  // 404.
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = std::move(ss).str();
  return true;
}

bool is_our_host(const std::string& host, uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  // The host must end in ":<port>" with something before it, so a bare "localhost" or another port
  // is refused. With port 8080, "LocalHost:8080" gives the name "localhost" and is accepted.
  if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  std::string name = host.substr(0, host.size() - suffix.size());
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "127.0.0.1" || name == "localhost";
}

bool has_body(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  // A Content-Length of "0" is allowed. Any other value, or any Transfer-Encoding header, counts
  // as a body.
  return req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0";
}

httplib::Server::HandlerResponse refuse(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_content(text, "text/plain");
  // The connection ends after the refusal, since an unread body would otherwise be parsed as the
  // next request.
  GuardedServer::close_after_answer(res);
  return httplib::Server::HandlerResponse::Handled;
}

}  // namespace

AssetServer::AssetServer(std::filesystem::path assets_dir, nlohmann::json page_config,
                         ServerLimits limits)
    : server_(std::make_unique<GuardedServer>(limits)) {
  // Plain SO_REUSEADDR: restarts rebind at once, a second instance cannot. Close on exec so a
  // restarted process can bind again.
  server_->set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
  });
  httplib::Headers headers;
  for (const auto& [name, value] : page_security_headers()) headers.emplace(name, value);
  server_->set_default_headers(std::move(headers));
  // Before any routing, so a body is never read.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // port_ is read here, and it stays 0 until bind succeeds.
    if (!is_our_host(req.get_header_value("Host"), port_)) return refuse(res, 421, "Misdirected request");
    if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      return refuse(res, 405, "Method not allowed");
    }
    if (has_body(req)) return refuse(res, 413, "Request bodies are not accepted");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Serialized once, so every request gets the same text.
  const std::string config_body = page_config.dump();
  server_->Get("/tovrik-config.json", [config_body](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(config_body, "application/json");
  });
  server_->Get(R"(/.*)", [dir = std::move(assets_dir)](const httplib::Request& req,
                                                        httplib::Response& res) {
    // A path that asset_path_for rejects gets a 400 before any lookup.
    const auto path = asset_path_for(req.path);
    if (!path) {
      res.status = 400;
      res.set_content("Bad path", "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-cache");
    if (dir.empty()) {
      const auto& index = embedded_index();
      auto it = index.find(*path);
      // A path whose "/index.html" is embedded redirects to the form with a trailing slash, so
      // "/login" goes to "/login/".
      if (it == index.end() && index.count(*path + "/index.html") != 0) {
        res.set_redirect(req.path + "/");
        return;
      }
      if (it == index.end()) {
        res.status = 404;
        res.set_content("Not found", "text/plain");
        return;
      }
      if (answer_unchanged(req, res, it->second.etag)) return;
      // The MIME type comes from the mapped asset path, not from the raw request URL.
      res.set_content(it->second.body.data(), it->second.body.size(), mime_type_for(*path).c_str());
      return;
    }
    std::string body;
    // substr(1) drops the leading "/", so the path joins under dir rather than replacing it as an
    // absolute path would.
    const auto file = dir / path->substr(1);
    if (!read_file(file, body)) {
      std::error_code ec;
      if (std::filesystem::is_directory(file, ec)) {
        res.set_redirect(req.path + "/");
        return;
      }
      res.status = 404;
      res.set_content("Not found", "text/plain");
      return;
    }
    // In folder mode the ETag is computed from the file's bytes on each request, so an edited file
    // gets a new tag.
    if (answer_unchanged(req, res, page_etag(body))) return;
    res.set_content(body, mime_type_for(*path).c_str());
  });
}

AssetServer::~AssetServer() { stop(); }

std::string AssetServer::bind(uint16_t port) {
  errno = 0;
  if (!server_->bind_to_port("127.0.0.1", port)) {
    // errno is cleared before the call so a stale value is never reported; if the library leaves
    // none set, the address is reported as in use.
    const int err = errno != 0 ? errno : EADDRINUSE;
    return "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + os_error_text(err);
  }
  port_ = port;
  return {};
}

void AssetServer::start() {
  // listen_after_bind blocks until stop, which is why it runs on thread_.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

void AssetServer::stop() {
  // The server is stopped before the join, because joining alone would wait forever on the
  // listening loop.
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string AssetServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace tovrik::shell
