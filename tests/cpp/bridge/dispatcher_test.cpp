/*
 * Drives the command dispatcher through a helper that captures the outcome its callback hands
 * back. The tests check that arguments are refused per key before any command runs, that whole
 * numbers are accepted up to the signed 32-bit limits, and that command names must match exactly.
 * They also check that the file commands answer through the same outcome. Tests that touch files
 * first set up a TempDataHome, so their files land in a throwaway folder.
 */
#include "bridge/dispatcher.h"

#include <gtest/gtest.h>

#include "bridge/temp_data_home.h"

using nlohmann::json;
using tovrik::bridge::Dispatcher;
using tovrik::bridge::Outcome;

namespace {

// The outcome starts as a failure, so a callback that never fires shows up as "no answer"; it is
// read as soon as dispatch returns, so only an answer given during the call is seen.
Outcome call(Dispatcher& d, const std::string& command, const json& args) {
  Outcome result = Outcome::failure("no answer");
  d.dispatch(command, args, [&](Outcome o) { result = std::move(o); });
  return result;
}

}  // namespace

TEST(Dispatcher, RejectsBadArgumentsBeforeRunningNamingCommandAndKey) {
  TempDataHome home;
  Dispatcher d({});
  struct Case {
    const char* command;
    json args;
    const char* key;
  };
  // Each case breaks one key: 4294967296 is one past the unsigned 32-bit maximum, and 2147483648
  // and -2147483649 sit one past each end of the signed 32-bit range; fractions, negatives,
  // strings, null, arrays and missing keys are refused too.
  const Case cases[] = {
      {"connect_serial_gps", {{"portName", "/dev/ttyS0"}, {"baudRate", 9600.5}}, "baudRate"},
      {"connect_serial_gps", {{"portName", "/dev/ttyS0"}, {"baudRate", -1}}, "baudRate"},
      {"connect_serial_gps", {{"portName", "/dev/ttyS0"}, {"baudRate", 4294967296LL}}, "baudRate"},
      {"connect_serial_gps", {{"portName", "/dev/ttyS0"}, {"baudRate", "9600"}}, "baudRate"},
      {"connect_serial_gps", {{"baudRate", 9600}}, "portName"},
      {"connect_serial_gps", {{"portName", 5}, {"baudRate", 9600}}, "portName"},
      {"has_routing_graph", {{"routeNumber", 2147483648LL}}, "routeNumber"},
      {"has_routing_graph", {{"routeNumber", -2147483649LL}}, "routeNumber"},
      {"has_routing_graph", json::object(), "routeNumber"},
      {"build_routing_graph", {{"routeNumber", 1}, {"south", 1}, {"west", 1}, {"north", "2"}, {"east", 2}}, "north"},
      {"compute_local_route", {{"routeNumber", 1}, {"fromLat", 1}, {"fromLon", 1}, {"toLat", 1}}, "toLon"},
      {"compute_local_route",
       {{"routeNumber", 1}, {"fromLat", 1}, {"fromLon", 1}, {"toLat", 1}, {"toLon", 1}, {"fromBearingDeg", "north"}},
       "fromBearingDeg"},
      {"write_team_session", json::object(), "json"},
      {"write_launcher_cache", {{"json", nullptr}}, "json"},
      {"append_location_buffer", {{"jsonLine", json::array()}}, "jsonLine"},
  };
  for (const auto& c : cases) {
    const Outcome o = call(d, c.command, c.args);
    EXPECT_FALSE(o.ok) << c.command << " " << c.args.dump();
    EXPECT_NE(o.error.find(c.command), std::string::npos) << o.error;
    EXPECT_NE(o.error.find(c.key), std::string::npos) << o.error;
  }
  // Neither write nor connect ran: no session file exists and the serial session is still
  // inactive.
  EXPECT_FALSE(std::filesystem::exists(home.app_dir() / "team-session.json"));
  EXPECT_EQ(call(d, "is_serial_gps_active", json::object()).value, false);
}

TEST(Dispatcher, AcceptsWholeNumbersAtTheLimits) {
  TempDataHome home;
  Dispatcher d({});
  EXPECT_TRUE(call(d, "has_routing_graph", {{"routeNumber", 2147483647}}).ok);
  EXPECT_TRUE(call(d, "has_routing_graph", {{"routeNumber", -2147483648LL}}).ok);
  // 7.0 counts as a whole number, and a route with no graph built in a fresh data home answers
  // false rather than failing.
  EXPECT_TRUE(call(d, "has_routing_graph", {{"routeNumber", 7.0}}).ok);
  EXPECT_EQ(call(d, "has_routing_graph", {{"routeNumber", 7}}).value, false);
}

TEST(Dispatcher, UnknownCommandsNeverReachNativeCode) {
  Dispatcher d({});
  // The trailing space makes the name unknown: names are matched as given, not trimmed.
  const Outcome o = call(d, "read_team_session ", json::object());
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "unknown command read_team_session ");
}

TEST(Dispatcher, DeviceFileCommandsAnswerThroughTheSurface) {
  TempDataHome home;
  Dispatcher d({});
  // Null arguments are accepted by a command that takes no keys, and a missing session file reads
  // as null while a missing buffer reads as empty text.
  EXPECT_EQ(call(d, "read_team_session", nullptr).value, nullptr);
  EXPECT_TRUE(call(d, "write_team_session", {{"json", "{\"x\":1}"}}).ok);
  EXPECT_EQ(call(d, "read_team_session", json::object()).value, "{\"x\":1}");
  EXPECT_EQ(call(d, "read_location_buffer", json::object()).value, "");
}
