#pragma once

#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace tovrik::server::http {

// Header names compare without case, as HTTP asks.
struct Caseless {
  bool operator()(const std::string& a, const std::string& b) const;
};

struct FormPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

// One parsed request as the handlers see it: the path percent-decoded, the query split into
// decoded parameters, the body complete.
struct Request {
  std::string method;
  std::string target;  // as sent, undecoded
  std::string path;    // decoded
  std::multimap<std::string, std::string> params;
  std::multimap<std::string, std::string, Caseless> headers;
  std::string body;
  std::smatch matches;  // the route's groups, over `path`

  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
  std::string get_header_value(const std::string& name, size_t index = 0) const;
  size_t get_header_value_count(const std::string& name) const { return headers.count(name); }
  std::string get_param_value(const std::string& name) const;
  bool is_multipart_form_data() const;
  // The parts of a multipart/form-data body (empty when it is not one, or malformed).
  std::multimap<std::string, FormPart> form_parts() const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool ranges_allowed = false;  // byte ranges apply to this body (files and objects)

  void set_header(const std::string& name, const std::string& value);
  std::string header(const std::string& name) const;
  void set_content(std::string content, const std::string& type);
  void set_redirect(const std::string& location);
};

// Percent-decoding; `plus_is_space` for query parameters.
std::string decode_url(std::string_view text, bool plus_is_space);
std::multimap<std::string, std::string> parse_query(std::string_view query);

}  // namespace tovrik::server::http
