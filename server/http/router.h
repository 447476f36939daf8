#pragma once

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "server/http/message.h"

namespace tovrik::server::http {

using Handler = std::function<void(const Request&, Response&)>;

// Routes by method and a regular expression over the decoded path; the first match wins.
// HEAD runs the GET route and answers its headers only.
class Router {
 public:
  void add(const std::string& method, const std::string& pattern, Handler handler);
  // The full answer: the handler's, or 404; a throwing handler is a 500 with the PostgREST
  // body. Adds the headers every answer carries and serves byte ranges where allowed.
  Response dispatch(Request& req) const;

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  std::vector<Route> routes_;
};

// Serves the request's `Range` over a body that allows it: one range as 206 with
// Content-Range, several (merged, capped) as multipart/byteranges, none satisfiable as 416.
void apply_byte_ranges(const Request& req, Response& res);

}  // namespace tovrik::server::http
