// Reader sessions over real pseudo-terminals: socat plays the receiver, the service reads the
// other end exactly as it reads a USB adapter.
#include "serial_gps/serial_gps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/command_error.h"
#include "serial_gps/nmea.h"
#include "serial_gps/serial_gps_support.h"
#include "serial_gps/serial_port.h"

using tovrik::CommandError;
using tovrik::serial_gps::connect_serial_gps;
using tovrik::serial_gps::disconnect_serial_gps;
using tovrik::serial_gps::is_serial_gps_active;
using tovrik::serial_gps::NmeaLineHandler;
using tovrik::test::EventRecorder;
using tovrik::test::LogRecorder;
using tovrik::test::SocatReceiver;
using namespace std::chrono_literals;

namespace {

// Event names the session passes to its callback; the tests count and order recorded events by
// these names.
const char* const kPosition = "serial-gps-position";
const char* const kDisconnected = "serial-gps-disconnected";

// Splits a fixture capture into lines that keep their own line endings, so streaming them sends
// the bytes exactly as captured, terminators included.
std::vector<std::string> capture_lines(const std::string& name) {
  return tovrik::test::split_lines_keeping_ends(
      tovrik::test::read_file(tovrik::test::nmea_fixture(name)));
}

// The payload texts the pure handler gives for `lines`, in order.
std::vector<std::string> expected_positions(const std::vector<std::string>& lines) {
  // One handler reads every line in order, so any state it carries from earlier sentences shapes
  // later payloads just as in a session that reads the same lines from the start.
  NmeaLineHandler h;
  std::vector<std::string> out;
  for (const auto& l : lines) {
    // Only lines that yield a position add an entry, and each payload is compared as dumped JSON
    // text, so key order and number formatting must match the session's output.
    if (const auto p = h.handle_line(l)) out.push_back(tovrik::serial_gps::to_json(*p).dump());
  }
  return out;
}

// Writes each line on its own with a 200 µs gap, so the reader sees the capture as a stream of
// separate writes rather than a single burst.
void stream(SocatReceiver& receiver, const std::vector<std::string>& lines) {
  for (const auto& l : lines) {
    receiver.write(l);
    std::this_thread::sleep_for(200us);
  }
}

// Every session test ends with no session running.
class Session : public ::testing::Test {
 protected:
  // Disconnects unconditionally; a disconnect with no session running is shown below to succeed
  // and emit nothing, so tests that already disconnected are unaffected.
  void TearDown() override {
    disconnect_serial_gps();
    EXPECT_FALSE(is_serial_gps_active());
  }
  // Shared recorder that every sink() callback writes into; wait_for, count and positions read it
  // from the test thread while the reader thread appends.
  EventRecorder events;
  // The callback captures this, so it must not run after the fixture is gone; TearDown's
  // disconnect returns only once the reader has ended.
  std::function<void(const std::string&, const nlohmann::ordered_json&)> sink() {
    return [this](const std::string& e, const nlohmann::ordered_json& p) { events(e, p); };
  }
};

}  // namespace

TEST_F(Session, StreamsACaptureLineByLineAndEmitsItsPositionsInOrder) {
  LogRecorder log;
  SocatReceiver receiver;
  const auto lines = capture_lines("haicom-305N.log");
  const auto expected = expected_positions(lines);
  // Guards the fixture itself: 68 positions, matching the "total RMC: 68" the reader logs when it
  // exits.
  ASSERT_EQ(expected.size(), 68u);

  connect_serial_gps(receiver.path(), 4800, sink());
  EXPECT_TRUE(is_serial_gps_active());
  stream(receiver, lines);
  // Blocks until 68 position events have arrived or wait_for gives up; on failure the message
  // prints how many did arrive.
  ASSERT_TRUE(events.wait_for(kPosition, expected.size())) << events.positions().size();
  EXPECT_EQ(events.positions(), expected);
  // While the port stays open, no disconnected event may appear.
  EXPECT_EQ(events.count(kDisconnected), 0u);

  disconnect_serial_gps();
  EXPECT_FALSE(is_serial_gps_active());
  // disconnect returns once the reader has ended: the event is already there, and last.
  ASSERT_EQ(events.count(kDisconnected), 1u);
  const auto all = events.events();
  EXPECT_EQ(all.back().name, kDisconnected);
  EXPECT_TRUE(all.back().payload.is_null());

  const std::string port = receiver.path();
  // The port path and baud are logged verbatim on connect.
  EXPECT_TRUE(log.contains("info connect_serial_gps: port=" + port + " baud=4800"));
  EXPECT_TRUE(log.contains("info connect_serial_gps: port opened successfully"));
  EXPECT_TRUE(log.contains("info serial_gps: reader thread started for " + port));
  // Coordinates are logged with six decimals; the first RMC sentence of this capture has zero
  // satellites.
  EXPECT_TRUE(log.contains("info serial_gps: RMC #1 lat=-27.210867 lon=153.052328 sats=0"));
  // Only some RMC sentences reach the log, here two of 68, so a long session does not write one
  // line per sentence.
  EXPECT_EQ(log.count_prefix("info serial_gps: RMC #"), 2u);  // #1 and #60
  EXPECT_EQ(log.count_prefix("info serial_gps: RMC #60 "), 1u);
  EXPECT_TRUE(log.contains("info serial_gps: reader thread exiting for " + port +
                           " (total RMC: 68)"));
}

TEST_F(Session, AlreadyConnectedLeavesTheRunningSessionUndisturbed) {
  LogRecorder log;
  SocatReceiver receiver;
  SocatReceiver other;
  const auto lines = capture_lines("nl2008u.log");
  const auto expected = expected_positions(lines);
  // Splits the capture in two so the rejected connects happen mid-stream, between two halves the
  // same session must read.
  const size_t half = lines.size() / 2;

  connect_serial_gps(receiver.path(), 9600, sink());
  stream(receiver, {lines.begin(), lines.begin() + static_cast<long>(half)});
  // The first half begins at the start of the capture, so a fresh handler over it gives exactly
  // what the session has emitted so far.
  const size_t before = expected_positions({lines.begin(), lines.begin() + static_cast<long>(half)}).size();
  ASSERT_GT(before, 0u);
  ASSERT_TRUE(events.wait_for(kPosition, before));

  EventRecorder second;
  // The running port, a second live terminal and a path that cannot exist all get the same answer,
  // so the busy check comes before any name check or open.
  for (const auto& port : {receiver.path(), other.path(), std::string("/nonexistent/tty")}) {
    try {
      // Records into its own recorder, which must stay empty: a rejected connect never installs
      // its callback.
      connect_serial_gps(port, 4800, [&](const std::string& e, const nlohmann::ordered_json& p) {
        second(e, p);
      });
      ADD_FAILURE() << "connect to " << port << " succeeded";
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), "Already connected");
    }
  }
  EXPECT_TRUE(log.contains("warning connect_serial_gps: already connected, rejecting"));
  EXPECT_TRUE(is_serial_gps_active());

  // The running session keeps reading, with its GGA state, and stays the only one.
  stream(receiver, {lines.begin() + static_cast<long>(half), lines.end()});
  // Waiting for the full-capture count and comparing against the one-handler expectation only
  // passes if the session kept its handler state across the rejected connects.
  ASSERT_TRUE(events.wait_for(kPosition, expected.size()));
  EXPECT_EQ(events.positions(), expected);
  EXPECT_EQ(events.count(kDisconnected), 0u);
  EXPECT_TRUE(second.events().empty());
  // Three rejected connects started no reader of their own.
  EXPECT_EQ(log.count_prefix("info serial_gps: reader thread started"), 1u);

  disconnect_serial_gps();
  EXPECT_EQ(events.count(kDisconnected), 1u);
}

TEST_F(Session, DisconnectWithNoSessionSucceedsAndEmitsNothing) {
  // With nothing connected, disconnect neither throws nor records anything.
  EXPECT_NO_THROW(disconnect_serial_gps());
  EXPECT_FALSE(is_serial_gps_active());

  // After a session has ended too.
  SocatReceiver receiver;
  // Even a session that read no data ends with exactly one disconnected event.
  connect_serial_gps(receiver.path(), 9600, sink());
  disconnect_serial_gps();
  ASSERT_EQ(events.count(kDisconnected), 1u);
  EXPECT_NO_THROW(disconnect_serial_gps());
  EXPECT_NO_THROW(disconnect_serial_gps());
  // Gives any late or duplicate event time to arrive before counting.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(events.events().size(), 1u);
}

TEST_F(Session, UnpluggingGivesExactlyOneDisconnected) {
  LogRecorder log;
  SocatReceiver receiver;
  const auto lines = capture_lines("ch-4711.log");
  const auto expected = expected_positions(lines);
  connect_serial_gps(receiver.path(), 4800, sink());
  stream(receiver, lines);
  ASSERT_TRUE(events.wait_for(kPosition, expected.size()));

  receiver.close_input();  // socat closes its end of the pseudo-terminal and exits
  // Waits for socat to have exited, so the reader is now facing a hung-up terminal.
  ASSERT_TRUE(receiver.wait_exited());
  // The reader notices the hang-up by itself and sends disconnected without any call from the
  // test.
  ASSERT_TRUE(events.wait_for(kDisconnected, 1));
  // The active flag is cleared by the ending reader, polled because it is set on another thread.
  EXPECT_TRUE(tovrik::test::wait_until([] { return !is_serial_gps_active(); }));
  // Leaves time for a second disconnected event to show up if one were sent.
  std::this_thread::sleep_for(300ms);
  disconnect_serial_gps();  // the page's own disconnect afterwards adds nothing
  EXPECT_EQ(events.count(kDisconnected), 1u);
  EXPECT_EQ(events.positions(), expected);
  // No position follows the disconnected event.
  EXPECT_EQ(events.events().back().name, kDisconnected);
  // A hung-up terminal reads as the end of the stream on Linux (no bytes, no error).
  EXPECT_TRUE(log.contains("warning serial_gps: EOF on " + receiver.path()));
  EXPECT_TRUE(log.contains("info serial_gps: reader thread exiting for " + receiver.path() +
                           " (total RMC: " + std::to_string(expected.size()) + ")"));
}

TEST_F(Session, AMissingPortFailsToOpen) {
  LogRecorder log;
  try {
    // The name has the form of a serial device, so it passes the name check and fails at the open
    // itself.
    connect_serial_gps("/dev/ttyTOVRIKnone", 9600, sink());
    FAIL() << "connected";
  } catch (const CommandError& e) {
    // The message carries the OS error text and number.
    EXPECT_STREQ(e.what(), "Failed to open /dev/ttyTOVRIKnone: No such file or directory (os error 2)");
  }
  EXPECT_FALSE(is_serial_gps_active());
  EXPECT_TRUE(log.contains(
      "error connect_serial_gps: Failed to open /dev/ttyTOVRIKnone: No such file or "
      "directory (os error 2)"));
  std::this_thread::sleep_for(50ms);
  // A failed connect sends no events, not even disconnected.
  EXPECT_TRUE(events.events().empty());
}

// Port names come from shared truck data: a name outside the serial device paths is refused
// before the file system is asked (the same answer whether the file exists or not), and a line
// feed in it cannot forge a log record.
TEST_F(Session, ANameOutsideTheSerialDevicesIsRefusedUnopened) {
  LogRecorder log;
  // The last name is refused even though it begins with a serial device path.
  for (const std::string name : {"/dev/null", "/etc/passwd", "/etc/no-such-file", "/dev/ttyS0/../../etc/passwd"}) {
    try {
      connect_serial_gps(name, 9600, sink());
      FAIL() << "connected to " << name;
    } catch (const CommandError& e) {
      EXPECT_EQ(std::string(e.what()), "Failed to open " + name + ": not a serial port name");
    }
  }
  // A port name carrying a line feed followed by text shaped like a log record.
  const std::string forged = "/dev/ttyUSB0\n2026-12-15T10:00:00.000+0000 [error] forged";
  EXPECT_THROW(connect_serial_gps(forged, 9600, sink()), CommandError);
  // The line feed is logged as the two characters backslash and n, so the name stays inside one
  // record.
  EXPECT_TRUE(log.contains("info connect_serial_gps: port=/dev/ttyUSB0\\n2026-12-15T10:00:00.000+0000 "
                           "[error] forged baud=9600"));
  EXPECT_TRUE(log.contains("error connect_serial_gps: Failed to open /dev/ttyUSB0\\n2026-12-15T10:00:00."
                           "000+0000 [error] forged: not a serial port name"));
  // No recorded log line contains a raw line feed.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  EXPECT_FALSE(is_serial_gps_active());
  EXPECT_TRUE(events.events().empty());
}

TEST_F(Session, DisconnectThenAnImmediateConnectNeverLetsTheOldReaderRunOn) {
  SocatReceiver first;
  SocatReceiver second;
  EventRecorder old_events;
  connect_serial_gps(first.path(), 9600, [&](const std::string& e, const nlohmann::ordered_json& p) {
    old_events(e, p);
  });
  disconnect_serial_gps();
  // The new session starts on a different terminal straight after the old one was told to stop.
  connect_serial_gps(second.path(), 9600, sink());  // at once
  EXPECT_TRUE(is_serial_gps_active());

  // The old session has ended with its own single event and reads nothing more.
  first.write("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n");
  second.write("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n");
  ASSERT_TRUE(events.wait_for(kPosition, 1));
  // Gives the old reader time to emit anything stray before the counts are checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(old_events.count(kDisconnected), 1u);
  EXPECT_EQ(old_events.count(kPosition), 0u);
  EXPECT_TRUE(is_serial_gps_active());  // the old reader did not clear the new session's flag
  EXPECT_EQ(events.count(kDisconnected), 0u);

  disconnect_serial_gps();
  // The new session's disconnect reaches only its own recorder; the old callback still has just
  // its one event.
  EXPECT_EQ(events.count(kDisconnected), 1u);
  EXPECT_EQ(old_events.count(kDisconnected), 1u);
}

TEST_F(Session, TheSamePortCanBeOpenedAgainRightAfterADisconnect) {
  SocatReceiver receiver;
  for (int round = 0; round < 5; ++round) {
    // Reopens the same terminal each round; counts grow by one per round because every round
    // records into the same fixture recorder.
    connect_serial_gps(receiver.path(), 9600, sink());
    receiver.write("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n");
    ASSERT_TRUE(events.wait_for(kPosition, static_cast<size_t>(round + 1)));
    disconnect_serial_gps();
    ASSERT_EQ(events.count(kDisconnected), static_cast<size_t>(round + 1));
  }
}

TEST_F(Session, LineNoiseIsDroppedAndCountedWithOneWarningAndTheSessionReadsOn) {
  LogRecorder log;
  SocatReceiver receiver;
  connect_serial_gps(receiver.path(), 9600, sink());
  receiver.write("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n");
  // A burst of noise, as from a receiver at the wrong baud rate, between sentences.
  receiver.write("$GP\xFF\xFE garbage at the wrong baud rate\r\n\x80\x81\r\n\xC3\r\n");
  receiver.write("$GPRMC,123520,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*60\r\n");
  ASSERT_TRUE(events.wait_for(kPosition, 2));
  EXPECT_TRUE(is_serial_gps_active());
  EXPECT_EQ(events.count(kDisconnected), 0u);
  // The first dropped line is warned about at once, with the running total in brackets.
  EXPECT_TRUE(log.contains("warning serial_gps: dropped 1 line(s) that were not valid UTF-8 on " +
                           receiver.path() + " (1 in all)"));
  // The rest of the burst fell inside the same minute: no second warning.
  EXPECT_FALSE(log.contains("(2 in all)"));
  EXPECT_FALSE(log.contains("(3 in all)"));
  disconnect_serial_gps();
  // Disconnect reports the two lines held back since the last warning: 1 warned plus 2 pending
  // gives 3 in all.
  EXPECT_TRUE(log.contains("warning serial_gps: dropped 2 line(s) that were not valid UTF-8 on " +
                           receiver.path() + " (3 in all)"));
}

TEST_F(Session, APartLineFollowedByTwoSecondsOfSilenceIsDropped) {
  SocatReceiver receiver;
  connect_serial_gps(receiver.path(), 9600, sink());
  // Half a sentence with no line ending.
  receiver.write("$GPRMC,123519,A,4807.038,N,01131.000,");
  // Silence past the read timeout: the partial line is thrown away, not joined to what follows.
  std::this_thread::sleep_for(3000ms);  // the read times out: the session goes on
  EXPECT_TRUE(is_serial_gps_active());
  // The rest of the first sentence arrives without its start and yields no position.
  receiver.write("E,022.4,084.4,230394,003.1,W*6A\r\n");
  // This sentence has no checksum and still yields a position.
  receiver.write("$GPRMC,123520,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W\r\n");
  ASSERT_TRUE(events.wait_for(kPosition, 1));
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(events.count(kPosition), 1u);  // only the second sentence
  EXPECT_EQ(events.count(kDisconnected), 0u);
}

TEST_F(Session, DisconnectFromTheEventHandlerItselfEndsTheSession) {
  SocatReceiver receiver;
  connect_serial_gps(receiver.path(), 9600,
                     [this](const std::string& e, const nlohmann::ordered_json& p) {
                       events(e, p);
                       // Disconnects from inside the reader's own callback; the session must still
                       // end and send its disconnected event.
                       if (e == kPosition) disconnect_serial_gps();
                     });
  receiver.write("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n");
  receiver.write("$GPRMC,123520,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W\r\n");
  ASSERT_TRUE(events.wait_for(kDisconnected, 1));
  // The second sentence is not delivered once the disconnect has been asked for.
  EXPECT_EQ(events.count(kPosition), 1u);
  EXPECT_FALSE(is_serial_gps_active());
}

TEST_F(Session, AFailingEventHandlerIsIgnored) {
  SocatReceiver receiver;
  connect_serial_gps(receiver.path(), 9600,
                     [this](const std::string& e, const nlohmann::ordered_json& p) {
                       events(e, p);
                       // Every call throws, including for the disconnected event.
                       throw std::runtime_error("page gone");
                     });
  receiver.write("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n");
  receiver.write("$GPRMC,123520,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W\r\n");
  // Both positions still arrive: a throw from the callback does not stop the reader.
  ASSERT_TRUE(events.wait_for(kPosition, 2));
  EXPECT_TRUE(is_serial_gps_active());
  disconnect_serial_gps();
  // The disconnected event is still delivered exactly once even though its callback throws.
  EXPECT_EQ(events.count(kDisconnected), 1u);
}

TEST(SerialPort, OpensAPseudoTerminalAtCommonAndUnusualBaudRates) {
  SocatReceiver receiver;
  // 250000 is not one of the usual rates and must open as well.
  for (uint32_t baud : {4800u, 9600u, 38400u, 115200u, 250000u}) {
    EXPECT_NO_THROW({
      auto port = tovrik::serial_gps::SerialPort::open(receiver.path(), baud);
      EXPECT_GE(port.fd(), 0);
    }) << baud;
  }
}
