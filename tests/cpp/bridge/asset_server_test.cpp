// The pages' loopback server over real sockets: what it answers, to whom, and how long a client
// may take. Any local program and any web page in a browser can reach it.
#include "shell/asset_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tovrik::shell::AssetServer;
using tovrik::shell::ServerLimits;

namespace {

// Binds port 0 on loopback so the kernel picks a free port, reads back which one it was, and
// closes the socket so the server can bind it.
uint16_t free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  return ntohs(addr.sin_port);
}

// A blocking loopback TCP connection that writes raw request text and reads raw answers, so the
// tests see exactly the bytes the server sends.
class Client {
 public:
  explicit Client(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL turns a write to a connection the server already closed into a failed send
  // instead of a SIGPIPE. Returns true only if the whole text went out in one call.
  bool send(const std::string& text) { return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }
  // Everything the server sends until it closes, or until `timeout` passes.
  std::string read_until_closed(std::chrono::milliseconds timeout = 5000ms) {
    std::string out;
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      // A passed deadline or a failed poll sets timed_out_, while a server close makes recv return
      // 0 and leaves it false. The tests use this to tell a closed connection from one still open.
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        timed_out_ = true;
        return out;
      }
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  bool timed_out() const { return timed_out_; }

 private:
  int fd_;
  bool connected_ = false;
  bool timed_out_ = false;
};

// Takes the three digits at offsets 9 to 11, so "HTTP/1.1 421 ..." gives 421. An answer of 12
// bytes or fewer gives 0.
int status_of(const std::string& answer) {
  return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

// Matches a whole header line inside the head, either followed by CRLF or as the head's last line,
// which has no CRLF after it once the blank line is cut off.
bool has_header(const std::string& answer, const std::string& line) {
  const auto head = answer.substr(0, answer.find("\r\n\r\n"));
  return head.find("\r\n" + line + "\r\n") != std::string::npos ||
         head.compare(head.size() - line.size() - 2, std::string::npos, "\r\n" + line) == 0;
}

std::string header_value(const std::string& answer, const std::string& name) {
  const auto head = answer.substr(0, answer.find("\r\n\r\n"));
  const auto at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  // Skips the leading CRLF, the name, and the colon with its space. For \r\nETag: "x", the value
  // starts name.size() + 4 bytes after the match.
  const auto from = at + name.size() + 4;
  return head.substr(from, head.find("\r\n", from) - from);
}

std::string body_of(const std::string& answer) {
  const auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// Each test gets a fresh temporary folder holding a 3000-byte index.html made of 'p' characters,
// so any leaked page text shows up as a 'p' in a body.
class AssetServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tovrik-assets-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    page_ = std::string(3000, 'p');
    std::ofstream(dir_ / "index.html") << page_;
  }
  void TearDown() override {
    server_.reset();
    std::filesystem::remove_all(dir_);
  }
  // An empty path makes the server use its built-in copy, and each call takes a new free port.
  void start(ServerLimits limits = {}, bool embedded = false) {
    server_ = std::make_unique<AssetServer>(embedded ? std::filesystem::path() : dir_, nlohmann::json::object(), limits);
    port_ = free_port();
    ASSERT_EQ(server_->bind(port_), "");
    server_->start();
  }
  std::string ask(const std::string& request) {
    Client c(port_);
    EXPECT_TRUE(c.connected());
    c.send(request);
    return c.read_until_closed();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  std::filesystem::path dir_;
  std::string page_;
  std::unique_ptr<AssetServer> server_;
  uint16_t port_ = 0;
};

}  // namespace

TEST_F(AssetServerTest, AnswersItsOwnHostNamesOnlyWithTheSecurityHeaders) {
  start();
  struct Case {
    std::string host_header;
    int status;
  };
  const std::string port = std::to_string(port_);
  // Host names match without regard to case, but the port must match whole. An extra leading
  // digit, a prefixed host name, a missing port and a missing Host header are all refused.
  const Case cases[] = {
      {"Host: 127.0.0.1:" + port + "\r\n", 200},
      {"Host: localhost:" + port + "\r\n", 200},
      {"Host: LocalHost:" + port + "\r\n", 200},
      {"Host: evil.example:" + port + "\r\n", 421},  // a site that renamed itself to 127.0.0.1
      {"Host: 127.0.0.1\r\n", 421},
      {"Host: 127.0.0.1:1" + port + "\r\n", 421},
      {"Host: x127.0.0.1:" + port + "\r\n", 421},
      {"", 421},
  };
  for (const auto& c : cases) {
    const auto answer = ask("GET /index.html HTTP/1.1\r\n" + c.host_header + "Connection: close\r\n\r\n");
    EXPECT_EQ(status_of(answer), c.status) << c.host_header;
    // The three security headers come with refusals as well as with pages.
    EXPECT_TRUE(has_header(answer, "X-Content-Type-Options: nosniff")) << c.host_header;
    EXPECT_TRUE(has_header(answer, "Content-Security-Policy: frame-ancestors 'self'")) << c.host_header;
    EXPECT_TRUE(has_header(answer, "X-Frame-Options: SAMEORIGIN")) << c.host_header;
    if (c.status == 200) {
      EXPECT_EQ(body_of(answer), page_);
    } else {
      EXPECT_EQ(body_of(answer).find('p'), std::string::npos) << "no page for " << c.host_header;
    }
  }
}

TEST_F(AssetServerTest, OnlyGetAndHeadWithoutABodyAndTheBodyIsNeverRead) {
  start();
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    const auto answer = ask(std::string(method) + " /index.html HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(status_of(answer), 405) << method;
    EXPECT_TRUE(has_header(answer, "Allow: GET, HEAD")) << method;
  }
  const auto head = ask("HEAD /index.html HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_of(head), 200);
  EXPECT_EQ(body_of(head), "");

  // A body announced as 1.5 GB (or chunked) is refused from its head; the answer comes while
  // almost none of it was sent, and the connection ends instead of reading on.
  for (const std::string& framing : {std::string("Content-Length: 1500000000\r\n"), std::string("Transfer-Encoding: chunked\r\n")}) {
    for (const char* method : {"GET", "POST"}) {
      Client c(port_);
      ASSERT_TRUE(c.connected());
      // The head announces a body and 100000 bytes of it follow at once. Answering and closing
      // without reading them means the client sees the close well inside the 3 s wait.
      c.send(std::string(method) + " /index.html HTTP/1.1\r\nHost: " + host() + "\r\n" + framing + "\r\n" + std::string(100000, 'x'));
      const auto answer = c.read_until_closed(3000ms);
      EXPECT_FALSE(c.timed_out()) << method << " " << framing;
      // GET passes the method check and is refused for its body with 413. POST gets 405 for its
      // method even with a body announced.
      EXPECT_EQ(status_of(answer), std::string(method) == "GET" ? 413 : 405) << method << " " << framing;
      EXPECT_TRUE(has_header(answer, "Connection: close")) << method << " " << framing;
    }
  }
}

TEST_F(AssetServerTest, OneRangeIsServedAndManyRangesGetTheWholeFileOnce) {
  start();
  const auto one = ask("GET /index.html HTTP/1.1\r\nHost: " + host() + "\r\nRange: bytes=10-19\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_of(one), 206);
  EXPECT_EQ(body_of(one), page_.substr(10, 10));

  std::string ranges = "bytes=0-";
  // A Range of 1001 parts, each asking for the whole file. More than one range is answered with
  // the whole file once and a plain 200.
  for (int i = 0; i < 1000; ++i) ranges += ",0-";
  const auto many = ask("GET /index.html HTTP/1.1\r\nHost: " + host() + "\r\nRange: " + ranges + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_of(many), 200);
  EXPECT_EQ(body_of(many), page_);
}

// Every use asks again (`no-cache`), so an edit shows at once; an unchanged page costs a 304.
TEST_F(AssetServerTest, UnchangedPagesAnswer304AndEditedOnesANewTag) {
  // Both the folder and the built-in copy must send an ETag and honour If-None-Match. Each round
  // resets the server before start binds a new port.
  for (const bool embedded : {false, true}) {
    start({}, embedded);
    const auto get = [&](const std::string& extra) {
      return ask("GET /index.html HTTP/1.1\r\nHost: " + host() + "\r\n" + extra + "Connection: close\r\n\r\n");
    };
    const auto first = get("");
    EXPECT_EQ(status_of(first), 200);
    EXPECT_TRUE(has_header(first, "Cache-Control: no-cache"));
    const auto tag = header_value(first, "ETag");
    ASSERT_FALSE(tag.empty()) << embedded;
    const auto again = get("If-None-Match: " + tag + "\r\n");
    EXPECT_EQ(status_of(again), 304) << embedded;
    EXPECT_EQ(body_of(again), "");
    // A 304 repeats the tag it matched.
    EXPECT_EQ(header_value(again, "ETag"), tag);
    EXPECT_EQ(status_of(get("If-None-Match: \"stale\"\r\n")), 200);
    server_.reset();
  }

  start();
  const auto tag = header_value(ask("GET /index.html HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n"), "ETag");
  // The tag must change even though the size and the whole-second modification time may both be
  // unchanged, so it cannot rest on those alone.
  std::ofstream(dir_ / "index.html") << std::string(3000, 'q');  // same size, same second
  const auto edited = ask("GET /index.html HTTP/1.1\r\nHost: " + host() + "\r\nIf-None-Match: " + tag + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_of(edited), 200);
  EXPECT_EQ(body_of(edited), std::string(3000, 'q'));
  EXPECT_NE(header_value(edited, "ETag"), tag);
}

TEST_F(AssetServerTest, SlowClientsAreCutOffAndDoNotHoldUpOthers) {
  ServerLimits limits;
  limits.head_timeout = 1000ms;
  limits.idle_timeout = 1000ms;
  // Four threads for eight slow clients: if each slow client held a thread, the ordinary request
  // below could not be served.
  limits.threads = 4;
  start(limits);

  // More trickling clients than threads: each sends a header line now and then, which kept a
  // thread for as long as it liked.
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<Client>(port_));
    slow.back()->send("GET /index.html HTTP/1.1\r\n");
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      // Each round adds a header line to every slow client every 200 ms and never ends a head, so
      // only the 1000 ms head deadline can end these connections.
      for (auto& c : slow) c->send("X-Slow: 1\r\n");
      std::this_thread::sleep_for(200ms);
    }
  });
  // Cut off at the head deadline: the connection ends without a page.
  const auto cut = slow.front()->read_until_closed(5000ms);
  // Not timing out means the server closed the connection within 5 s.
  EXPECT_FALSE(slow.front()->timed_out());
  EXPECT_EQ(body_of(cut).find('p'), std::string::npos);
  // And an ordinary request still gets its page.
  const auto answer = ask("GET /index.html HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_of(answer), 200);
  stop = true;
  trickle.join();

  // A head larger than the cap ends the connection as well.
  Client big(port_);
  // Twenty lines of about 8000 bytes make roughly 160 KB, past the default 64 KiB head cap left in
  // these limits. Sends after the close fail quietly because of MSG_NOSIGNAL.
  big.send("GET /index.html HTTP/1.1\r\nHost: " + host() + "\r\n");
  for (int i = 0; i < 20; ++i) big.send("X-Big: " + std::string(8000, 'b') + "\r\n");
  big.read_until_closed(3000ms);
  EXPECT_FALSE(big.timed_out());
}

// A restart stops the server first: a kept-alive connection of the view must not hold it up
// for its idle time.
TEST_F(AssetServerTest, StoppingDoesNotWaitOutIdleConnections) {
  ServerLimits limits;
  // With an idle timeout of one minute, stopping must not wait it out, so resetting the server is
  // bounded at 30 s.
  limits.idle_timeout = 60000ms;
  start(limits);
  Client kept(port_);
  kept.send("GET /index.html HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  EXPECT_EQ(status_of(kept.read_until_closed(1000ms)), 200);
  // The 1 s read ends by timeout, which shows the kept-alive connection is still open when the
  // server is stopped.
  EXPECT_TRUE(kept.timed_out());  // still open, waiting for the next request
  const auto began = std::chrono::steady_clock::now();
  server_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
}
