/*
 * Dispatches each request to the first route whose method and whole-path pattern match, and turns
 * a throwing handler into a JSON 500. Every answer then gets the same finish: CORS headers, byte
 * ranges for a 200 that allows them, and a text/plain type for an untyped body. apply_byte_ranges
 * rewrites status, headers and body in place, so it needs the handler's complete body.
 */
#include "server/http/router.h"

#include <openssl/rand.h>

#include <cstdio>

#include <spdlog/spdlog.h>

#include "core/byte_ranges.h"

namespace tovrik::server::http {

void Router::add(const std::string& method, const std::string& pattern, Handler handler) {
  routes_.push_back(Route{method, std::regex(pattern), std::move(handler)});
}

Response Router::dispatch(Request& req) const {
  Response res;
  // HEAD looks up the GET route; the conditional yields a temporary string whose life the
  // reference extends.
  const std::string& method = req.method == "HEAD" ? std::string("GET") : req.method;
  const Route* found = nullptr;
  for (const auto& route : routes_) {
    // regex_match needs the whole path to match and leaves the capture groups in req.matches for
    // the handler, which is why req is not const here.
    if (route.method == method && std::regex_match(req.path, req.matches, route.pattern)) {
      found = &route;
      break;
    }
  }
  if (!found) {
    res.status = 404;
  } else {
    try {
      found->handler(req, res);
    } catch (const std::exception& e) {
      spdlog::error("request failed: {}", e.what());
      res = Response();
      res.status = 500;
      res.set_content(R"({"code":"XX000","details":null,"hint":null,"message":"internal server error"})",
                      "application/json; charset=utf-8");
    }
  }
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Expose-Headers", "Content-Range, Content-Location, Range-Unit");
  // Runs after the CORS headers and before the default Content-Type is set, so the parts of an
  // untyped body carry no Content-Type line.
  if (res.ranges_allowed && res.status == 200) apply_byte_ranges(req, res);
  if (!res.body.empty() && res.header("Content-Type").empty()) res.set_header("Content-Type", "text/plain");
  return res;
}

void apply_byte_ranges(const Request& req, Response& res) {
  const std::string header = req.get_header_value("Range");
  if (header.empty()) return;
  const uint64_t size = res.body.size();
  const RangePlan plan = plan_byte_ranges(header, size);
  const std::string total = std::to_string(size);
  auto content_range = [&](const ByteRange& r) {
    // The last byte is first + length - 1: first 0 and length 500 of a 1000-byte body give bytes
    // 0-499/1000.
    return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.first + r.length - 1) + "/" + total;
  };
  switch (plan.kind) {
    case RangePlan::Kind::kWhole:
      return;
    case RangePlan::Kind::kUnsatisfiable:
      res.status = 416;
      res.body.clear();
      res.set_header("Content-Range", "bytes */" + total);
      return;
    case RangePlan::Kind::kPartial:
      break;
  }
  res.status = 206;
  if (plan.ranges.size() == 1) {
    const auto& r = plan.ranges.front();
    res.set_header("Content-Range", content_range(r));
    res.body = res.body.substr(r.first, r.length);
    return;
  }
  // Twelve random bytes print as a 24-character hex boundary; hex holds two digits and the
  // terminating NUL.
  unsigned char random[12];
  RAND_bytes(random, sizeof random);
  std::string boundary;
  char hex[3];
  for (unsigned char b : random) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    boundary += hex;
  }
  const std::string type = res.header("Content-Type");
  std::string body;
  for (const auto& r : plan.ranges) {
    body += "--" + boundary + "\r\n";
    if (!type.empty()) body += "Content-Type: " + type + "\r\n";
    body += "Content-Range: " + content_range(r) + "\r\n\r\n";
    body.append(res.body, r.first, r.length);
    body += "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  res.body = std::move(body);
  res.set_header("Content-Type", "multipart/byteranges; boundary=" + boundary);
}

}  // namespace tovrik::server::http
