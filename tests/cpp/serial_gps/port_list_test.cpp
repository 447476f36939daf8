// Port listing: the port_type texts, and the listing itself on this machine.
#include "serial_gps/port_list.h"

#include <gtest/gtest.h>

#include "serial_gps/serial_gps.h"
#include "serial_gps/serial_gps_support.h"

using tovrik::serial_gps::PortBus;
using tovrik::serial_gps::PortDescription;
using tovrik::serial_gps::port_type_text;

TEST(PortList, PortTypeTexts) {
  struct Case {
    PortDescription port;
    const char* text;
  };
  // USB texts give vendor and product IDs as four zero-padded lower-case hex digits (0x067B
  // becomes "067b", 0x1 becomes "0001"), then the product name after a space, but only when it is
  // present and non-empty; other buses give just their name.
  const Case cases[] = {
      {{"/dev/ttyUSB0", PortBus::Usb, 0x0403, 0x6001, "FT232R USB UART"},
       "USB (VID:0403 PID:6001 FT232R USB UART)"},
      {{"/dev/ttyUSB1", PortBus::Usb, 0x067B, 0x2303, std::nullopt}, "USB (VID:067b PID:2303)"},
      {{"/dev/ttyACM0", PortBus::Usb, 0x1546, 0x01a7, ""}, "USB (VID:1546 PID:01a7)"},
      {{"/dev/ttyACM1", PortBus::Usb, 0x1, 0x2, "u-blox 7 - GPS/GNSS Receiver"},
       "USB (VID:0001 PID:0002 u-blox 7 - GPS/GNSS Receiver)"},
      {{"/dev/ttyS4", PortBus::Pci, 0, 0, std::nullopt}, "PCI"},
      {{"/dev/rfcomm0", PortBus::Bluetooth, 0, 0, std::nullopt}, "Bluetooth"},
      {{"/dev/ttyS0", PortBus::Unknown, 0, 0, std::nullopt}, "Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(port_type_text(c.port), c.text) << c.port.name;
  // A port's JSON has exactly the keys name and port_type, and port_type holds the same text as
  // port_type_text.
  EXPECT_EQ(tovrik::serial_gps::to_json(cases[0].port).dump(),
            R"js({"name":"/dev/ttyUSB0","port_type":"USB (VID:0403 PID:6001 FT232R USB UART)"})js");
}

TEST(PortList, ListsThePlatformsPortsAndLogsThem) {
  // Swaps in a recording default logger for the test's lifetime, so the info line written by
  // list_serial_ports can be checked.
  tovrik::test::LogRecorder log;
  const auto ports = tovrik::serial_gps::list_serial_ports();
  ASSERT_TRUE(ports.is_array());
  nlohmann::json names = nlohmann::json::array();
  for (const auto& p : ports) {
    ASSERT_TRUE(p.is_object());
    EXPECT_EQ(p.size(), 2u);
    ASSERT_TRUE(p["name"].is_string());
    ASSERT_TRUE(p["port_type"].is_string());
    EXPECT_TRUE(p["port_type"] == "PCI" || p["port_type"] == "Bluetooth" ||
                p["port_type"] == "Unknown" ||
                p["port_type"].get<std::string>().rfind("USB (VID:", 0) == 0)
        << p.dump();
    names.push_back(p["name"]);
  }
  // The logged list is the names in the order the listing returned them, dumped as a JSON array.
  EXPECT_TRUE(log.contains("info list_serial_ports: found " + std::to_string(ports.size()) +
                           " port(s): " + names.dump()));
}

TEST(PortList, PseudoTerminalsAreNotListed) {
  // A pseudo-terminal can be opened by name but is no port of the machine.
  tovrik::test::SocatReceiver receiver;
  for (const auto& p : tovrik::serial_gps::list_serial_ports()) {
    EXPECT_NE(p["name"], receiver.path());
  }
}
