/*
 * Downloads OpenStreetMap road data from two Overpass endpoints with libcurl, over several rounds.
 * fetch_osm_data builds the form body once, then each round waits its delay and tries both
 * endpoints in order, returning the first parsed answer. attempt reuses one curl handle, resetting
 * its options per POST. It collects the body and status reason through callbacks that share a
 * Transfer, and turns transport, HTTP and parse failures into text; the last of these ends up in
 * the thrown CommandError.
 */
#include "routing/osm/fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/command_error.h"
#include "routing/osm/parse.h"

namespace tovrik::routing::osm {

namespace {

// The standard reason phrase of a status code, as the failure text shows it.
const char* reason_phrase(long code) {
  // Only these codes have a fixed phrase; others fall back to the server's own text.
  switch (code) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return nullptr;
  }
}

struct Transfer {
  std::string body;
  std::string status_reason;  // from the last status line seen
  bool head_done = false;     // the final answer head has arrived
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Returning the full byte count tells curl the data was taken; any other value aborts the
  // transfer.
  t->body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // Each status line starts a new head, so interim answers and redirects clear the flag until
    // their blank line ends it.
    t->head_done = false;
    // "HTTP/1.1 429 Too Many Requests\r\n"
    auto rest = line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
    // Example: the line above leaves "429 Too Many Requests\r\n" after the first space, then "Too
    // Many Requests" once past the code and stripped; "HTTP/2 429\r\n" has no second space and
    // yields empty text.
    const auto space = rest.find(' ');
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
    t->status_reason = std::string(rest);
  } else if (line == "\r\n" || line == "\n") {
    t->head_done = true;
  }
  return size * count;
}

void global_init() {
  static std::once_flag once;
  // curl_global_init is not thread-safe, so it runs once per process.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string form_body(CURL* curl, const std::string& query) {
  // The query becomes the URL-encoded value of a data form field; if escaping fails, the body is
  // "data=" alone.
  char* escaped = curl_easy_escape(curl, query.data(), static_cast<int>(query.size()));
  std::string body = "data=";
  if (escaped != nullptr) {
    body += escaped;
    curl_free(escaped);
  }
  return body;
}

// One POST to one endpoint: the data, or the attempt's error text.
struct Attempt {
  std::optional<OsmData> data;
  std::string error;
};

Attempt attempt(CURL* curl, const std::string& endpoint, const std::string& body,
                std::chrono::seconds timeout) {
  Transfer t;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  // An empty Expect header stops curl waiting for a 100 Continue before sending the body.
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Expect:"));
  // The handle serves every attempt, so options from the previous one are cleared first.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, endpoint.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
  // Timeouts would otherwise use signals, which do not mix with threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // gzip halves a large answer
  // Mirrors move; follow them like any HTTP client would, but only to http(s).
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);

  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  const std::string reason = error_buffer[0] != 0 ? error_buffer : curl_easy_strerror(rc);
  // A transport failure counts as a request error unless a full head with a status arrived; in
  // that case the status decides below.
  if (rc != CURLE_OK && (!t.head_done || status == 0)) {
    return {std::nullopt, "Request error from " + endpoint + ": " + reason};
  }
  if (status < 200 || status > 299) {
    const char* canonical = reason_phrase(status);
    // The table's phrase wins over the server's, e.g. for HTTP/2 answers, which carry none.
    std::string phrase = canonical != nullptr ? canonical : t.status_reason;
    std::string text = "HTTP " + std::to_string(status);
    if (!phrase.empty()) text += " " + phrase;
    return {std::nullopt, text + " from " + endpoint};
  }
  // A 2xx head with a failed transfer means the body broke off, so it is reported as a parse
  // error.
  if (rc != CURLE_OK) return {std::nullopt, "Parse error from " + endpoint + ": " + reason};
  try {
    return {parse(t.body), {}};
  } catch (const DecodeError& e) {
    return {std::nullopt, "Parse error from " + endpoint + ": " + e.what()};
  }
}

}  // namespace

OsmData fetch_osm_data(const BoundingBox& box, const FetchOptions& options) {
  const std::string query = overpass_query(box);
  global_init();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) throw CommandError("HTTP client error: curl_easy_init failed");
  const std::string body = form_body(curl.get(), query);
  const std::array<std::string, 2> endpoints = {options.primary_host + kPrimaryPath,
                                                options.secondary_host + kSecondaryPath};

  std::string last_error;
  for (int round = 0; round < kRounds; ++round) {
    // Round 0 has no delay by default, so the first round starts at once.
    const auto delay = options.round_delays[static_cast<size_t>(round)];
    if (delay.count() > 0) {
      if (options.wait) options.wait(delay);
      else std::this_thread::sleep_for(delay);
    }
    // Each round tries both endpoints in order, six attempts in all, and the first success ends
    // the fetch.
    for (const auto& endpoint : endpoints) {
      spdlog::info("Overpass request to {} (round {})", endpoint, round + 1);
      Attempt a = attempt(curl.get(), endpoint, body, options.request_timeout);
      if (a.data) {
        spdlog::info("Overpass answer from {}: {} nodes, {} ways", endpoint, a.data->nodes.size(),
                     a.data->ways.size());
        return std::move(*a.data);
      }
      spdlog::info("Overpass attempt failed: {}", a.error);
      last_error = std::move(a.error);
    }
  }
  throw CommandError("All Overpass endpoints failed after " + std::to_string(kRounds) +
                     " attempts: " + last_error);
}

}  // namespace tovrik::routing::osm
