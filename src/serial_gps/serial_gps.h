#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

// The serial GPS reader service behind the host commands list_serial_ports,
// connect_serial_gps, disconnect_serial_gps and is_serial_gps_active.
namespace tovrik::serial_gps {

// Delivers a host event ("serial-gps-position" with a GpsPosition object,
// "serial-gps-disconnected" with null). Called from the reader thread.
using EventSink = std::function<void(const std::string& event, const nlohmann::json& payload)>;

nlohmann::json list_serial_ports();  // array of SerialPortInfo; never fails
// Throws CommandError("Already connected") or CommandError("Failed to open ...").
void connect_serial_gps(const std::string& port_name, uint32_t baud_rate, EventSink emit);
void disconnect_serial_gps();  // never fails
bool is_serial_gps_active();   // never fails

}  // namespace tovrik::serial_gps
