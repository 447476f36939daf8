#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Serial port I/O through POSIX termios: opening a port (a USB or built-in serial device, or a
// pseudo-terminal) and reading it line by line with a read timeout.
namespace tovrik::serial_gps {

// An open serial port; closes it when destroyed.
class SerialPort {
 public:
  // Opens `name` for reading and writing with `baud` bits per second, 8 data bits, no parity,
  // one stop bit, no flow control, raw input, and exclusive use (TIOCEXCL). Throws
  // std::runtime_error with the platform's reason ("No such file or directory", ...).
  static SerialPort open(const std::string& name, uint32_t baud);

  SerialPort(SerialPort&& other) noexcept;
  SerialPort& operator=(SerialPort&& other) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  int fd() const { return fd_; }
  void close();

 private:
  explicit SerialPort(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Reads lines from a file descriptor through a buffer of fixed size, the way a buffered reader
// reads a stream: each read waits at most `timeout` for bytes to arrive, and a second descriptor
// (`wake_fd`, or -1) ends a waiting read at once when it becomes readable.
class LineReader {
 public:
  static constexpr size_t kBufferSize = 8192;

  enum class Status {
    Line,         // `line` holds a line with its "\n", or the last unfinished line at the end
    TimedOut,     // no byte for `timeout`; `line` holds what was read of the line so far
    EndOfStream,  // no more bytes
    Invalid,      // a finished line that is not valid UTF-8 (line noise); `line` holds it
    Error,        // a read error; `error` says which
    Woken,        // `wake_fd` became readable
  };
  struct Result {
    Status status;
    std::string error;
  };

  LineReader(int fd, int wake_fd, std::chrono::milliseconds timeout,
             size_t buffer_size = kBufferSize);

  // Empties `line`, then reads up to and including the next "\n".
  Result read_line(std::string& line);

 private:
  enum class Fill { Data, TimedOut, EndOfStream, Error, Woken };
  Fill fill(std::string& error);

  int fd_;
  int wake_fd_;
  std::chrono::milliseconds timeout_;
  std::vector<char> buffer_;
  size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
  size_t end_ = 0;
};

}  // namespace tovrik::serial_gps
