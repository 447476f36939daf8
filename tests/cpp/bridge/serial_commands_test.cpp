// The four serial commands and the two events through the dispatcher, with a socat
// pseudo-terminal as the receiver.
#include <gtest/gtest.h>

#include "bridge/dispatcher.h"
#include "serial_gps/serial_gps_support.h"

using nlohmann::json;
using tovrik::bridge::Dispatcher;
using tovrik::bridge::HostServices;
using tovrik::bridge::Outcome;
using tovrik::test::EventRecorder;
using tovrik::test::SocatReceiver;

namespace {

// Same capture as the dispatcher test, with empty-object arguments by default; only answers given
// before dispatch returns are seen.
Outcome call(Dispatcher& d, const std::string& command, const json& args = json::object()) {
  Outcome result = Outcome::failure("no answer");
  d.dispatch(command, args, [&](Outcome o) { result = std::move(o); });
  return result;
}

}  // namespace

TEST(SerialCommands, ListConnectEventsDisconnect) {
  EventRecorder events;
  HostServices services;
  // Events the dispatcher emits go to the recorder, which the test later waits on and counts.
  services.emit = [&](const std::string& e, const nlohmann::ordered_json& p) { events(e, p); };
  Dispatcher d(services);
  SocatReceiver receiver;

  const Outcome listed = call(d, "list_serial_ports");
  ASSERT_TRUE(listed.ok);
  // Only the shape is checked, since the ports present depend on the machine.
  EXPECT_TRUE(listed.value.is_array());

  EXPECT_EQ(call(d, "is_serial_gps_active").value, false);
  const Outcome connected =
      call(d, "connect_serial_gps", {{"portName", receiver.path()}, {"baudRate", 4800}});
  ASSERT_TRUE(connected.ok) << connected.error;
  EXPECT_TRUE(connected.value.is_null());
  EXPECT_EQ(call(d, "is_serial_gps_active").value, true);

  const Outcome again =
      call(d, "connect_serial_gps", {{"portName", receiver.path()}, {"baudRate", 4800}});
  EXPECT_FALSE(again.ok);
  // A second connect is refused while the first session is open.
  EXPECT_EQ(again.error, "Already connected");

  // GGA gives altitude, satellites, HDOP and fix quality, and RMC gives speed and heading; lat
  // 4807.038 N becomes 48 + 7.038 / 60 = 48.1173, lon 01131.000 E becomes 11 + 31 / 60, and 22.4
  // knots shows as 11.5235456.
  receiver.write("$GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*59\r\n");
  receiver.write("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n");
  ASSERT_TRUE(events.wait_for("serial-gps-position", 1));
  // The payload reaches the shell with its keys in wire order.
  EXPECT_EQ(events.positions().front(),
            R"({"lat":48.1173,"lon":11.516666666666667,"speed_mps":11.5235456,"heading":84.4,)"
            R"("accuracy":3.6,"altitude":545.4,"sats":8,"hdop":0.9,"fix_quality":1})");

  const Outcome disconnected = call(d, "disconnect_serial_gps");
  EXPECT_TRUE(disconnected.ok);
  EXPECT_TRUE(disconnected.value.is_null());
  // Disconnecting emits the disconnected event exactly once; the second disconnect, with no
  // session, succeeds without a further event.
  EXPECT_EQ(events.count("serial-gps-disconnected"), 1u);
  EXPECT_EQ(call(d, "is_serial_gps_active").value, false);
  EXPECT_TRUE(call(d, "disconnect_serial_gps").ok);  // with no session
  EXPECT_EQ(events.count("serial-gps-disconnected"), 1u);
}

TEST(SerialCommands, OpenFailureTextAndBadBaudRejectedBeforeAnyPortIsTouched) {
  EventRecorder events;
  HostServices services;
  services.emit = [&](const std::string& e, const nlohmann::ordered_json& p) { events(e, p); };
  Dispatcher d(services);
  const Outcome missing =
      call(d, "connect_serial_gps", {{"portName", "/dev/tovrik-missing"}, {"baudRate", 9600}});
  EXPECT_FALSE(missing.ok);
  // Only the start of the failure text, naming the port, is checked; the rest is left open.
  EXPECT_EQ(missing.error.rfind("Failed to open /dev/tovrik-missing: ", 0), 0u) << missing.error;

  // A receiver that exists, but the call is refused before the port is opened.
  SocatReceiver receiver;
  // Each bad baud is refused on the key name and leaves no session, even though the receiver
  // exists and could be opened.
  for (const json& baud : {json(9600.5), json(-1), json("9600")}) {
    const Outcome bad =
        call(d, "connect_serial_gps", {{"portName", receiver.path()}, {"baudRate", baud}});
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("baudRate"), std::string::npos) << bad.error;
    EXPECT_EQ(call(d, "is_serial_gps_active").value, false);
  }
  // Neither the failed open nor the refused connects emitted any event.
  EXPECT_TRUE(events.events().empty());
}
