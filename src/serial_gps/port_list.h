#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Serial port listing through libserialport.
namespace tovrik::serial_gps {

enum class PortBus { Usb, Pci, Bluetooth, Unknown };

// One listed port: the platform's name and what it is attached to.
struct PortDescription {
  std::string name;
  PortBus bus = PortBus::Unknown;
  int usb_vid = 0;
  int usb_pid = 0;
  std::optional<std::string> usb_product;
};

// The `port_type` text: "USB (VID:0403 PID:6001 FT232R USB UART)", "USB (VID:067b PID:2303)",
// "PCI", "Bluetooth" or "Unknown".
std::string port_type_text(const PortDescription& port);

// {"name": ..., "port_type": ...}
nlohmann::json to_json(const PortDescription& port);

// The ports the platform enumerates, in its order; an empty list when enumeration fails.
std::vector<PortDescription> enumerate_ports();

}  // namespace tovrik::serial_gps
