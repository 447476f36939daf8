// tovrik-cli nmea-decode: the same positions the reader emits, one JSON object per line.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "serial_gps/nmea.h"
#include "serial_gps/serial_gps_support.h"

namespace {

// The child's exit status (-1 when popen fails or the child did not exit normally) and everything
// it wrote to standard output.
struct Run {
  int status;
  std::string out;
};

Run run(const std::string& shell_command) {
  Run r{-1, {}};
  // popen runs the text through the shell, so quotes and redirections in each command are the
  // shell's; the loop reads to end of file before pclose waits for the child.
  FILE* p = ::popen(shell_command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// TOVRIK_BINARY_DIR is a macro defined outside this file; the single quotes put around kCli in
// each command keep a path with spaces whole.
const std::string kCli = std::string(TOVRIK_BINARY_DIR) + "/tovrik-cli";

// A fresh handler per capture, fed each line with its "\n", produces the output the CLI must match
// byte for byte; the handler keeps GGA values from one line to the next, so a handler shared
// across captures would change the result.
std::string expected_output(const std::string& capture) {
  tovrik::serial_gps::NmeaLineHandler h;
  std::string out;
  for (const auto& line : tovrik::test::split_lines_keeping_ends(
           tovrik::test::read_file(tovrik::test::nmea_fixture(capture)))) {
    if (const auto p = h.handle_line(line)) out += tovrik::serial_gps::to_json(*p).dump() + "\n";
  }
  return out;
}

}  // namespace

// Each capture goes in as a file argument, on standard input and as "-" with standard input; the
// three outputs must match, and only the file run's exit status is checked.
TEST(NmeaDecodeCli, PrintsOnePositionPerLineForAFileAndForStandardInput) {
  for (const char* capture : {"haicom-305N.log", "ch-4711.log", "firefly-II.log"}) {
    const std::string file = tovrik::test::nmea_fixture(capture).string();
    const auto from_file = run("'" + kCli + "' nmea-decode '" + file + "'");
    EXPECT_EQ(from_file.status, 0);
    EXPECT_EQ(from_file.out, expected_output(capture)) << capture;
    const auto from_stdin = run("'" + kCli + "' nmea-decode < '" + file + "'");
    EXPECT_EQ(from_stdin.out, from_file.out);
    const auto dash = run("'" + kCli + "' nmea-decode - < '" + file + "'");
    EXPECT_EQ(dash.out, from_file.out);
  }
}

// printf repeats its format for each argument, giving a GGA line and then an RMC line, each ending
// in "\r\n"; the GGA's values go into the single position, and accuracy 3.6 is 4 times its HDOP of
// 0.9.
TEST(NmeaDecodeCli, ThePublishedExampleWithKeysInOrder) {
  const auto r = run("printf '%s\\r\\n' '$GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*59' "
                     "'$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A' | '" +
                     kCli + "' nmea-decode");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\"lat\":48.1173,\"lon\":11.516666666666667,\"speed_mps\":11.5235456,\"heading\":84.4,"
            "\"accuracy\":3.6,\"altitude\":545.4,\"sats\":8,\"hdop\":0.9,\"fix_quality\":1}\n");
}

// The shell applies redirections left to right: standard error goes to the pipe, then standard
// output goes to /dev/null, so r.out holds only the message; the "\377" and "\200 noise" lines are
// the two dropped, and the exit status stays 0.
TEST(NmeaDecodeCli, DropsLinesThatAreNotUtf8AsTheReaderDoesAndReadsOn) {
  const auto r = run("printf '%s\\n\\377\\n\\200 noise\\n%s\\n' "
                     "'$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A' "
                     "'$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A' | '" +
                     kCli + "' nmea-decode 2>&1 >/dev/null");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "tovrik-cli: dropped 2 line(s) that were not valid UTF-8\n");
  // Only standard output this time: one JSON line for each of the two RMC sentences on either side
  // of the bad line.
  const auto positions = run("printf '%s\\n\\377\\n%s\\n' "
                             "'$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A' "
                             "'$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A' | '" +
                             kCli + "' nmea-decode 2>/dev/null");
  EXPECT_EQ(std::count(positions.out.begin(), positions.out.end(), '\n'), 2);
}

TEST(NmeaDecodeCli, UsageAndMissingFile) {
  // Exit status 1 for a file that cannot be read, 2 for more than one argument, and 0 for --help,
  // whose usage text goes to standard output.
  EXPECT_EQ(run("'" + kCli + "' nmea-decode /nonexistent/file.log 2>/dev/null").status, 1);
  EXPECT_EQ(run("'" + kCli + "' nmea-decode a b 2>/dev/null").status, 2);
  const auto help = run("'" + kCli + "' nmea-decode --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: tovrik-cli nmea-decode [FILE]"), std::string::npos);
}
