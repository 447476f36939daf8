// The buffered line reader over a pipe: line assembly, the read timeout, the end of the stream,
// UTF-8 checking and the wake-up descriptor.
#include "serial_gps/serial_port.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using tovrik::serial_gps::LineReader;
using Status = LineReader::Status;
using namespace std::chrono_literals;

namespace {

// Owns both ends of a pipe and closes whichever are still open on destruction; close_writer sets w
// to -1, so calling it before the destructor closes the write end only once.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    if (r >= 0) ::close(r);
    close_writer();
  }
  // Fails the test unless one write call took every byte; it returns void because gtest's ASSERT
  // macros only work in functions that return void.
  void write(const std::string& s) const {
    ASSERT_EQ(::write(w, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  void close_writer() {
    if (w >= 0) ::close(w);
    w = -1;
  }
};

}  // namespace

TEST(LineReader, ReadsLinesWithTheirEndingsAcrossWritesAndBufferFills) {
  Pipe p;
  // The arguments are the descriptor to read, the wake descriptor (-1 where a test needs none),
  // the timeout and the buffer size.
  LineReader reader(p.r, -1, 1000ms, 16);  // a tiny buffer: lines span several fills
  // The first write ends inside the second sentence, so its "$GP" must be held and joined with the
  // next write; each line keeps its "\r\n", and the lone "\n" at the end comes back as a line of
  // its own.
  p.write("$GPGGA,1,2,3,4,5,6*00\r\n$GP");
  p.write("RMC,short\r\n\n");
  std::string line;
  EXPECT_EQ(reader.read_line(line).status, Status::Line);
  EXPECT_EQ(line, "$GPGGA,1,2,3,4,5,6*00\r\n");
  EXPECT_EQ(reader.read_line(line).status, Status::Line);
  EXPECT_EQ(line, "$GPRMC,short\r\n");
  EXPECT_EQ(reader.read_line(line).status, Status::Line);
  EXPECT_EQ(line, "\n");
}

TEST(LineReader, ALineLongerThanTheBufferIsReadWhole) {
  Pipe p;
  LineReader reader(p.r, -1, 1000ms);
  const std::string long_line = "$" + std::string(20000, 'x') + "\n";
  // The writer runs on its own thread, so the reader drains the pipe while the 20002-byte line and
  // the one after it go in.
  std::thread writer([&] { p.write(long_line + "$next\n"); });
  std::string line;
  EXPECT_EQ(reader.read_line(line).status, Status::Line);
  EXPECT_EQ(line, long_line);
  EXPECT_EQ(reader.read_line(line).status, Status::Line);
  EXPECT_EQ(line, "$next\n");
  writer.join();
}

TEST(LineReader, ATimeoutDropsThePartLineAndReadingGoesOn) {
  Pipe p;
  LineReader reader(p.r, -1, 100ms);
  std::string line;
  p.write("$GPRMC,123519,A,48");
  const auto start = std::chrono::steady_clock::now();
  // After 100 ms with no new byte the read gives up and hands over the unfinished text in line,
  // but the reader discards it, so the next read starts with the bytes written afterwards.
  EXPECT_EQ(reader.read_line(line).status, Status::TimedOut);
  // Leaves 10 ms of slack below the 100 ms timeout.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
  EXPECT_EQ(line, "$GPRMC,123519,A,48");  // what came before the silence
  p.write("07.038,N\n$GPGGA\n");
  EXPECT_EQ(reader.read_line(line).status, Status::Line);
  EXPECT_EQ(line, "07.038,N\n");  // the part before the timeout is gone
  EXPECT_EQ(reader.read_line(line).status, Status::Line);
  EXPECT_EQ(line, "$GPGGA\n");
  // With nothing buffered, a read times out with an empty line.
  EXPECT_EQ(reader.read_line(line).status, Status::TimedOut);
  EXPECT_EQ(line, "");
}

TEST(LineReader, SlowBytesDoNotTimeOutALine) {
  // The line takes twice the timeout to arrive, but no gap between its bytes reaches it.
  Pipe p;
  LineReader reader(p.r, -1, 600ms);
  const std::string text = "$GPGGA,1,2\n";
  std::thread writer([&] {
    for (char c : text) {
      p.write(std::string(1, c));
      // Eleven bytes 110 ms apart take about 1.2 s in all, while each gap stays well under the 600
      // ms timeout.
      std::this_thread::sleep_for(110ms);
    }
  });
  std::string line;
  EXPECT_EQ(reader.read_line(line).status, Status::Line);
  EXPECT_EQ(line, text);
  writer.join();
}

TEST(LineReader, TheEndOfTheStreamGivesTheLastUnfinishedLineThenEnd) {
  Pipe p;
  LineReader reader(p.r, -1, 1000ms);
  p.write("$A\n$B");
  // Closing the only write end makes the reader see the end of the stream once the buffered bytes
  // are used up.
  p.close_writer();
  std::string line;
  EXPECT_EQ(reader.read_line(line).status, Status::Line);
  EXPECT_EQ(line, "$A\n");
  EXPECT_EQ(reader.read_line(line).status, Status::Line);
  // The unfinished "$B" comes back as a line without an ending before the end is reported, and a
  // further read reports the end again.
  EXPECT_EQ(line, "$B");
  EXPECT_EQ(reader.read_line(line).status, Status::EndOfStream);
  EXPECT_EQ(reader.read_line(line).status, Status::EndOfStream);
}

TEST(LineReader, ALineThatIsNotUtf8IsInvalidAndTheNextLineReadsOn) {
  Pipe p;
  LineReader reader(p.r, -1, 100ms);
  std::string line;
  // Three lines: a two-byte UTF-8 sequence, a 0xFF byte, which never occurs in UTF-8, and a plain
  // line; the bad line is skipped whole and reading resumes at the line after it.
  p.write("$GP\xC3\xA9\n$GP\xFF,1\n$GPB\n");
  EXPECT_EQ(reader.read_line(line).status, Status::Line);  // é is fine
  EXPECT_EQ(reader.read_line(line).status, Status::Invalid);
  EXPECT_EQ(reader.read_line(line).status, Status::Line);
  EXPECT_EQ(line, "$GPB\n");
  // A bad part line that times out is a timeout, not an error.
  p.write("$GP\xFF");
  EXPECT_EQ(reader.read_line(line).status, Status::TimedOut);
}

TEST(LineReader, TheWakeDescriptorEndsAWaitingReadAtOnce) {
  Pipe p;
  // A non-blocking eventfd; writing the 8-byte counter value 1 makes it readable, which read_line
  // must notice while it waits on the pipe.
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(wake, 0);
  LineReader reader(p.r, wake, 10s);
  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    const uint64_t one = 1;
    ASSERT_EQ(::write(wake, &one, sizeof one), 8);
  });
  std::string line;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(reader.read_line(line).status, Status::Woken);
  // A result far under the 10 s timeout shows that the wake-up, not the timeout, ended the read.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  waker.join();
  ::close(wake);
}

TEST(LineReader, AClosedDescriptorIsAReadError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // fds[0] is already closed, so the reader's first read on it fails, and the result carries a
  // non-empty error text.
  LineReader reader(fds[0], -1, 100ms);
  std::string line;
  const auto r = reader.read_line(line);
  EXPECT_EQ(r.status, Status::Error);
  EXPECT_FALSE(r.error.empty());
  ::close(fds[1]);
}
