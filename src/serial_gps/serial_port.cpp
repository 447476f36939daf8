/*
 * Opens a serial device in raw mode at any baud rate and reads it line by line. SerialPort owns
 * the descriptor, and only one object ever closes it. LineReader polls that descriptor together
 * with an optional wake descriptor and refills a fixed buffer through fill. read_line cuts lines
 * at "\n" and checks each finished line for UTF-8.
 */
#include "serial_gps/serial_port.h"

// termios2 (any baud rate through BOTHER) comes from the kernel headers; glibc's <termios.h>
// declares a different struct termios, so it stays out of this file.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/quote.h"
#include "core/utf8.h"

namespace tovrik::serial_gps {

namespace {

[[noreturn]] void fail_with_errno(int fd) {
  // errno is saved first because close may overwrite it.
  const int err = errno;
  if (fd >= 0) ::close(fd);
  throw std::runtime_error(os_error_text(err));
}

}  // namespace

SerialPort SerialPort::open(const std::string& name, uint32_t baud) {
  // O_NOCTTY keeps the device from becoming the controlling terminal. O_NONBLOCK lets read return
  // EAGAIN instead of waiting.
  const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail_with_errno(-1);
  // Exclusive use, so a second program on the same port fails to open it instead of taking
  // half of its sentences. Not every device supports it; that is no reason to fail.
  ::ioctl(fd, TIOCEXCL);

  struct termios2 tio {};
  if (::ioctl(fd, TCGETS2, &tio) != 0) fail_with_errno(fd);
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // CBAUD and its input copy are cleared so that BOTHER applies and c_ispeed and c_ospeed carry
  // the rate as a plain number, such as 4800 or 9600.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD |
                                        (CBAUD << IBSHIFT));
  tio.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = baud;
  tio.c_ospeed = baud;
  // With VMIN and VTIME at 0, read returns at once with whatever is there; all waiting is done by
  // poll in LineReader::fill.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::ioctl(fd, TCSETS2, &tio) != 0) fail_with_errno(fd);
  return SerialPort(fd);
}

// The moved-from object is left holding -1, so its destructor closes nothing.
SerialPort::SerialPort(SerialPort&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

SerialPort::~SerialPort() { close(); }

void SerialPort::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

LineReader::LineReader(int fd, int wake_fd, std::chrono::milliseconds timeout, size_t buffer_size)
    : fd_(fd), wake_fd_(wake_fd), timeout_(timeout), buffer_(buffer_size == 0 ? 1 : buffer_size) {}

LineReader::Fill LineReader::fill(std::string& error) {
  while (true) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // With wake_fd_ set to -1, only the port is polled.
    const nfds_t count = wake_fd_ >= 0 ? 2 : 1;
    const int ready = ::poll(fds, count, static_cast<int>(timeout_.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      error = os_error_text(errno);
      return Fill::Error;
    }
    if (ready == 0) return Fill::TimedOut;
    // The wake descriptor is checked before data, so a disconnect wins even when bytes are
    // waiting.
    if (count == 2 && fds[1].revents != 0) return Fill::Woken;
    // A closed descriptor shows up as POLLNVAL rather than as a poll failure, so it is turned into
    // EBADF here.
    if (fds[0].revents & POLLNVAL) {
      error = os_error_text(EBADF);
      return Fill::Error;
    }
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n > 0) {
      begin_ = 0;
      end_ = static_cast<size_t>(n);
      return Fill::Data;
    }
    if (n == 0) return Fill::EndOfStream;
    // EAGAIN can follow a poll wake-up on the non-blocking port; the loop then polls again with
    // the full timeout.
    if (errno == EINTR || errno == EAGAIN) continue;
    error = os_error_text(errno);
    return Fill::Error;
  }
}

LineReader::Result LineReader::read_line(std::string& line) {
  line.clear();
  const auto finished = [&line]() -> Result {
    if (!is_valid_utf8(line)) return {Status::Invalid, {}};
    return {Status::Line, {}};
  };
  while (true) {
    if (begin_ == end_) {
      std::string error;
      switch (fill(error)) {
        case Fill::Data:
          break;
        case Fill::TimedOut:
          return {Status::TimedOut, {}};
        case Fill::Woken:
          return {Status::Woken, {}};
        case Fill::Error:
          return {Status::Error, std::move(error)};
        case Fill::EndOfStream:
          if (line.empty()) return {Status::EndOfStream, {}};
          return finished();  // the last line had no "\n"; the next read reports the end
      }
    }
    const char* start = buffer_.data() + begin_;
    const void* nl = std::memchr(start, '\n', end_ - begin_);
    if (nl != nullptr) {
      // len includes the "\n". With "$GPRMC...\n$GP" buffered, the line ends after the newline and
      // begin_ moves to the "$" that follows it.
      const size_t len = static_cast<size_t>(static_cast<const char*>(nl) - start) + 1;
      line.append(start, len);
      begin_ += len;
      return finished();
    }
    // With no newline yet, all the buffered bytes are taken and the loop refills, so one line can
    // span several reads.
    line.append(start, end_ - begin_);
    begin_ = end_;
  }
}

}  // namespace tovrik::serial_gps
