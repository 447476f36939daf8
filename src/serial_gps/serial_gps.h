#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

// The serial GPS reader service behind the host commands list_serial_ports,
// connect_serial_gps, disconnect_serial_gps and is_serial_gps_active.
//
// At most one reader session runs at a time. A session owns its open port and one reader
// thread, which reads NMEA lines (nmea.h) and emits "serial-gps-position" for every accepted RMC
// sentence, and "serial-gps-disconnected" exactly once when the session ends: on disconnect, at
// the end of the stream, or on a read error (an unplugged adapter, a line that is not UTF-8).
//
// Sessions are numbered. The process-wide ACTIVE flag holds the running session's number (0 when
// none), and a reader runs only while ACTIVE holds its own number, so a disconnect followed at
// once by a new connect can never let the old reader run on under the new session's flag, nor
// let it clear that flag when it ends.
namespace tovrik::serial_gps {

// Delivers a host event ("serial-gps-position" with a GpsPosition object, whose keys keep their
// order, "serial-gps-disconnected" with null). Called from the reader thread.
using EventSink =
    std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;

nlohmann::json list_serial_ports();  // array of SerialPortInfo; never fails
// Throws CommandError("Already connected") or CommandError("Failed to open <port>: <reason>").
void connect_serial_gps(const std::string& port_name, uint32_t baud_rate, EventSink emit);
// Never fails. Ends the running session, if any: its reader is woken at once, and this returns
// once the reader has closed the port and emitted "serial-gps-disconnected" (waiting at most a
// few seconds), so a connect that follows finds the port free.
void disconnect_serial_gps();
bool is_serial_gps_active();  // never fails

}  // namespace tovrik::serial_gps
