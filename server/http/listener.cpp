/*
 * Accepts TCP connections and drives each one as a Session that reads an HTTP/1.1 request head,
 * may let the `early` hook answer it, reads the body, and posts the complete request to the worker
 * pool. The answer comes back onto the connection's strand to be written, and then the session
 * either waits for the next request or closes. Impl holds what the listener and every session
 * share: limits, handlers, io_context, acceptor, worker pool, the live connection count and the
 * stopped flag. Sessions keep a shared_ptr to Impl, so it stays alive until the last connection
 * ends. bind must come before run.
 */
#include "server/http/listener.h"

#include <fcntl.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <spdlog/spdlog.h>

namespace tovrik::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

struct Listener::Impl : std::enable_shared_from_this<Listener::Impl> {
  ListenerLimits limits;
  Handle handle;
  Early early;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  asio::thread_pool workers;
  // Raised in the Session constructor and lowered in its destructor; accept compares it with
  // max_connections.
  std::atomic<size_t> connections{0};
  // Set once by stop. After that, accept no longer re-arms and send no longer keeps connections
  // alive.
  std::atomic<bool> stopped{false};

  Impl(ListenerLimits l, Handle h, Early e)
      : limits(l), handle(std::move(h)), early(std::move(e)), workers(static_cast<size_t>(std::max(l.workers, 1))) {}

  void accept();
};

namespace {

// Each session runs on its own strand, from make_strand in accept. Its handlers therefore touch
// its members one at a time, and every callback captures `self`, which keeps the session alive
// while an operation is pending.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Listener::Impl> owner)
      : stream_(std::move(socket)), owner_(std::move(owner)) {
    ++owner_->connections;
  }
  ~Session() { --owner_->connections; }

  void start() { read_head(true); }

 private:
  using Parser = bhttp::request_parser<bhttp::string_body>;

  // `true` starts a new request with a fresh parser and the idle timeout. `false` continues the
  // same head under the fixed head deadline, so a client that drips bytes cannot keep extending
  // it.
  void read_head(bool first_byte_pending) {
    if (first_byte_pending) {
      parser_.emplace();
      parser_->header_limit(static_cast<std::uint32_t>(owner_->limits.max_head_bytes));
      parser_->body_limit(owner_->limits.max_body_bytes);
      stream_.expires_after(owner_->limits.idle_timeout);
    } else {
      stream_.expires_at(head_deadline_);
    }
    bhttp::async_read_some(stream_, buffer_, *parser_,
                           [self = shared_from_this(), first_byte_pending](beast::error_code ec, size_t) {
                             self->on_head(ec, first_byte_pending);
                           });
  }

  void on_head(beast::error_code ec, bool was_first) {
    if (ec) return fail(ec);
    // The deadline starts when the first read finishes. With head_timeout 10s, a head whose first
    // bytes arrive at t=0 must be complete by t=10, however many reads it takes.
    if (was_first) head_deadline_ = std::chrono::steady_clock::now() + owner_->limits.head_timeout;
    // async_read_some returns after any amount of data, so the read repeats until the parser has
    // the whole head.
    if (!parser_->is_header_done()) return read_head(false);

    request_ = std::make_shared<Request>();
    const auto& msg = parser_->get();
    request_->method = std::string(msg.method_string());
    request_->target = std::string(msg.target());
    const size_t q = request_->target.find('?');
    // The path is decoded without turning '+' into a space; only the query parameters get that.
    request_->path = decode_url(std::string_view(request_->target).substr(0, q), false);
    if (q != std::string::npos) request_->params = parse_query(std::string_view(request_->target).substr(q + 1));
    for (const auto& field : msg) request_->headers.emplace(std::string(field.name_string()), std::string(field.value()));
    keep_alive_ = msg.keep_alive();

    if (owner_->early) {
      // The body is still unread, so the answer abandons the connection.
      if (auto answer = owner_->early(*request_)) return send(std::move(*answer), true);
    }
    // The parser is already done when the head announces no body.
    if (parser_->is_done()) return dispatch();
    if (beast::iequals(msg[bhttp::field::expect], "100-continue")) {
      // Static, so the buffer outlives the asynchronous write.
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(owner_->limits.write_timeout);
      return asio::async_write(stream_, asio::buffer(kContinue),
                               [self = shared_from_this()](beast::error_code wec, size_t) {
                                 if (wec) return self->close();
                                 self->read_body();
                               });
    }
    read_body();
  }

  void read_body() {
    stream_.expires_after(owner_->limits.body_timeout);
    bhttp::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->fail(ec);
      self->dispatch();
    });
  }

  void dispatch() {
    request_->body = std::move(parser_->get().body());
    // The handler may run on a worker for any length of time, so no timer runs while it works.
    stream_.expires_never();
    asio::post(owner_->workers, [self = shared_from_this()] {
      Response res = self->owner_->handle(*self->request_);
      // The response returns to the stream's strand, so send never runs alongside another
      // operation of this session.
      asio::dispatch(self->stream_.get_executor(),
                     [self, res = std::move(res)]() mutable { self->send(std::move(res), false); });
    });
  }

  // Errors while reading: a head or body over its limit gets its status; a timeout, a hang-up
  // or garbage closes the connection.
  void fail(beast::error_code ec) {
    if (ec == bhttp::error::header_limit) return send(plain(431, "Request header fields too large"), true);
    if (ec == bhttp::error::body_limit) return send(plain(413, "Payload too large"), true);
    // Any other HTTP parse error counts as malformed, but end_of_stream and partial_message mean
    // the client hung up, so those just close.
    const bool malformed = ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
                           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
    if (malformed) return send(plain(400, "Bad request"), true);
    close();
  }

  static Response plain(int status, const std::string& text) {
    Response r;
    r.status = status;
    r.set_content(text, "text/plain");
    r.set_header("Access-Control-Allow-Origin", "*");
    return r;
  }

  // `abandon`: the rest of this request is not read, so the connection ends after the answer.
  void send(Response res, bool abandon) {
    // A HEAD answer keeps its real Content-Length but sends no body; the serializer is split so
    // that only the header is written.
    const bool head = request_ && request_->method == "HEAD";
    const bool keep = keep_alive_ && !abandon && !owner_->stopped;
    auto msg = std::make_shared<bhttp::response<bhttp::string_body>>();
    msg->result(static_cast<unsigned>(res.status));
    msg->version(11);
    for (const auto& [k, v] : res.headers) msg->insert(k, v);
    const size_t length = res.body.size();
    if (!head) msg->body() = std::move(res.body);
    msg->keep_alive(keep);
    if (head) {
      msg->set(bhttp::field::content_length, std::to_string(length));
    } else if (res.status != 204 && res.status != 304 && !(res.status >= 100 && res.status < 200)) {
      msg->content_length(length);
    }
    stream_.expires_after(owner_->limits.write_timeout);
    auto serializer = std::make_shared<bhttp::response_serializer<bhttp::string_body>>(*msg);
    if (head) serializer->split(true);
    // `msg` and `serializer` are captured so they live until the write finishes.
    auto done = [self = shared_from_this(), msg, serializer, keep, abandon](beast::error_code ec, size_t) {
      if (ec) return self->close();
      if (!keep) return abandon ? self->linger() : self->close();
      // Bytes of a pipelined next request stay in buffer_ and feed the next parser.
      self->request_.reset();
      self->read_head(true);
    };
    if (head) {
      bhttp::async_write_header(stream_, *serializer, std::move(done));
    } else {
      bhttp::async_write(stream_, *serializer, std::move(done));
    }
  }

  // After answering a request whose body was not read, stop sending and drain a little, so the
  // client reads the answer instead of a reset.
  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::chrono::seconds(2));
    drain_ = std::make_shared<std::array<char, 16384>>();
    drain_more();
  }

  void drain_more() {
    stream_.async_read_some(asio::buffer(*drain_), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->drained_ += n;
      // Draining stops on any error, after 64 MiB, or when the 2-second timer closes the stream.
      if (ec || self->drained_ > 64 * 1024 * 1024) return self->close();
      self->drain_more();
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  std::shared_ptr<Listener::Impl> owner_;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::shared_ptr<Request> request_;
  std::chrono::steady_clock::time_point head_deadline_;
  bool keep_alive_ = true;
  std::shared_ptr<std::array<char, 16384>> drain_;
  size_t drained_ = 0;
};

}  // namespace

void Listener::Impl::accept() {
  // Each accepted socket gets its own strand.
  acceptor.async_accept(asio::make_strand(ioc), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (self->stopped) return;
    if (!ec) {
      ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
      if (self->connections.load() >= self->limits.max_connections) {
        beast::error_code ignored;
        // Over the limit, the connection is closed at once, unanswered.
        socket.close(ignored);
      } else {
        socket.set_option(tcp::no_delay(true), ec);
        std::make_shared<Session>(std::move(socket), self)->start();
      }
    } else if (ec == asio::error::no_descriptors) {
      spdlog::warn("out of file descriptors; not accepting for a moment");
      // This sleep blocks the network thread it runs on.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Re-armed after every outcome except a stop, including errors other than no_descriptors.
    self->accept();
  });
}

Listener::Listener(ListenerLimits limits, Handle handle, Early early)
    : impl_(std::make_shared<Impl>(limits, std::move(handle), std::move(early))) {}

Listener::~Listener() {
  stop();
  // Waits for handlers already running on the workers to finish.
  impl_->workers.join();
}

int Listener::bind(const std::string& host, int port) {
  beast::error_code ec;
  // "localhost" is mapped by hand; any other name is not resolved and fails here.
  const auto address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
  if (ec) throw std::runtime_error("cannot listen on " + host + ": not an IP address");
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  auto& a = impl_->acceptor;
  a.open(endpoint.protocol(), ec);
  // Plain SO_REUSEADDR: a restart rebinds at once, a second server on the port fails.
  if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) ::fcntl(a.native_handle(), F_SETFD, FD_CLOEXEC);
  if (!ec) a.bind(endpoint, ec);
  if (!ec) a.listen(4096, ec);
  if (ec) {
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) +
                             " (in use, or not an address of this machine)");
  }
  // With port 0 this is the port the system chose.
  return a.local_endpoint().port();
}

void Listener::run() {
  impl_->accept();
  std::vector<std::thread> threads;
  // io_threads counts the calling thread. With io_threads 2, one extra thread starts and the
  // caller runs the second.
  for (int i = 1; i < std::max(impl_->limits.io_threads, 1); ++i) threads.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  for (auto& t : threads) t.join();
}

void Listener::stop() {
  // exchange makes repeated calls harmless, so the destructor can call stop after an explicit
  // stop.
  if (impl_->stopped.exchange(true)) return;
  asio::post(impl_->ioc, [impl = impl_] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
  });
  impl_->ioc.stop();
}

}  // namespace tovrik::server::http
