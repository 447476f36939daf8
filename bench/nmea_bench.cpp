// NMEA decoding speed: lines handled per second by the pure line handler, and through the
// reader's buffered line reader over a pipe (system calls included).
//
//   cmake --build build --target nmea_bench && build/bench/nmea_bench
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "serial_gps/nmea.h"
#include "serial_gps/serial_port.h"

namespace {

using tovrik::serial_gps::NmeaLineHandler;

// Reads the file as raw bytes, so CR LF endings survive. A file that cannot be opened throws,
// which ends the run before any benchmark reports.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Splits on '\n' and puts the '\n' back on each piece, since getline drops it; a CR before it
// stays in the line. Text with no final newline still yields its last piece, with a newline added.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line + "\n");
  return out;
}

// Every line of the seven gpsd receiver captures: RMC, GGA, GSV, GSA, VTG, vendor sentences.
const std::string& captures_text() {
  // Built once on the first call and shared by every benchmark after that. The seven files are
  // joined in the listed order, so a file without a final newline runs into the first line of the
  // next file.
  static const std::string text = [] {
    std::string all;
    const auto dir = std::filesystem::path(TOVRIK_SOURCE_DIR) / "tests/fixtures/nmea/gpsd";
    for (const char* name : {"haicom-305N.log", "ch-4711.log", "nl2008u.log", "bu353-glonass.log",
                             "beidou-gb.log", "mtk-3301.log", "firefly-II.log"}) {
      all += read_file(dir / name);
    }
    return all;
  }();
  return text;
}

// "$" + body + "*" + its checksum + CR LF.
std::string sentence(const std::string& body) {
  // NMEA checksum: the XOR of every byte between '$' and '*'. For example, body "AB" gives 0x41 ^
  // 0x42 = 0x03, written as "03".
  unsigned sum = 0;
  for (unsigned char c : body) sum ^= c;
  // XOR of bytes never exceeds 0xFF, so "%02X" always writes exactly two digits, and three bytes
  // hold them plus the terminator.
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", sum);
  return "$" + body + "*" + hex + "\r\n";
}

// One second of a typical receiver at 1 Hz.
const std::vector<std::string> kEpoch = {
    sentence("GNRMC,123519.00,A,4807.03812,N,01131.00045,E,22.412,84.40,230394,,,A"),
    sentence("GNGGA,123519.00,4807.03812,N,01131.00045,E,1,08,0.90,545.4,M,46.9,M,,"),
    sentence("GNGSA,A,3,10,12,15,18,24,25,29,32,,,,,1.62,0.90,1.35"),
    sentence("GPGSV,3,1,11,10,63,137,17,12,32,085,38,15,24,287,41,18,33,236,35"),
    sentence("GPGSV,3,2,11,24,41,058,42,25,52,285,40,29,11,135,28,32,19,315,31"),
    sentence("GPGSV,3,3,11,02,05,188,,20,01,058,,26,07,329,"),
    sentence("GNVTG,84.40,T,,M,22.412,N,41.507,K,A"),
};

// kIsIterationInvariantRate multiplies the value by the iteration count and divides by elapsed
// time. For example, 7 lines per iteration over 1,000,000 iterations in 2 s reports 3.5 million
// lines per second.
void report(benchmark::State& state, size_t lines_per_iteration) {
  state.counters["lines_per_second"] = benchmark::Counter(
      static_cast<double>(lines_per_iteration), benchmark::Counter::kIsIterationInvariantRate);
}

// A new handler is built for each pass, so every pass starts from the initial state; building it
// is timed along with the lines.
void BM_HandleLine_ReceiverCaptures(benchmark::State& state) {
  const auto lines = lines_of(captures_text());
  for (auto _ : state) {
    NmeaLineHandler h;
    // DoNotOptimize keeps the result alive, so the compiler cannot drop the call.
    for (const auto& l : lines) benchmark::DoNotOptimize(h.handle_line(l));
  }
  report(state, lines.size());
}
BENCHMARK(BM_HandleLine_ReceiverCaptures);

void BM_HandleLine_OneHertzEpoch(benchmark::State& state) {
  // One handler serves all iterations, so state kept between lines carries from one epoch into the
  // next, as in a live stream.
  NmeaLineHandler h;
  for (auto _ : state) {
    for (const auto& l : kEpoch) benchmark::DoNotOptimize(h.handle_line(l));
  }
  report(state, kEpoch.size());
}
BENCHMARK(BM_HandleLine_OneHertzEpoch);

void BM_HandleLine_RmcToJson(benchmark::State& state) {
  NmeaLineHandler h;
  for (auto _ : state) {
    const auto p = h.handle_line(kEpoch[0]);
    // An unaccepted sentence would leave the loop timing only the rejection path, so the run stops
    // instead.
    if (!p) throw std::logic_error("the sample RMC was not accepted");
    // dump() is included, so the cost covers producing the JSON text, not only the JSON value.
    benchmark::DoNotOptimize(tovrik::serial_gps::to_json(*p).dump());
  }
  report(state, 1);
}
BENCHMARK(BM_HandleLine_RmcToJson);

// The reader's path: bytes from a file descriptor through the 8192-byte buffered line reader and
// the handler, as the reader thread runs them.
void BM_ReaderPath_Pipe(benchmark::State& state) {
  const std::string& text = captures_text();
  // Counted once, outside the loop, so splitting is never timed.
  const auto line_count = lines_of(text).size();
  for (auto _ : state) {
    // A new pipe is needed every iteration because the writer closes its end to mark the end of
    // input. Creating the pipe and the thread is part of the measured time.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Writing runs in its own thread because a pipe buffer is finite: writing all the captures
    // before reading would block once it filled. A failed or zero-length write ends writing early,
    // and the reader then sees fewer lines.
    std::thread writer([&] {
      size_t off = 0;
      while (off < text.size()) {
        const ssize_t n = ::write(fds[1], text.data() + off, text.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::close(fds[1]);
    });
    tovrik::serial_gps::LineReader reader(fds[0], -1, std::chrono::seconds(2));
    NmeaLineHandler h;
    std::string line;
    // Any status other than Line stops the loop, including the end of input once the writer has
    // closed its end.
    while (reader.read_line(line).status == tovrik::serial_gps::LineReader::Status::Line) {
      benchmark::DoNotOptimize(h.handle_line(line));
    }
    // The writer is joined before the read end is closed, so it never writes into a pipe that has
    // no reader.
    writer.join();
    ::close(fds[0]);
  }
  report(state, line_count);
}
// Microseconds are used because each iteration includes pipe and thread setup, far above the cost
// of one line.
BENCHMARK(BM_ReaderPath_Pipe)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
