#include "serial_gps/serial_gps.h"

#include <atomic>

#include "core/command_error.h"

namespace tovrik::serial_gps {

namespace {
std::atomic<bool> ACTIVE{false};
}

nlohmann::json list_serial_ports() { return nlohmann::json::array(); }

void connect_serial_gps(const std::string& port_name, uint32_t /*baud_rate*/, EventSink /*emit*/) {
  throw CommandError("Failed to open " + port_name + ": serial reader not available");
}

void disconnect_serial_gps() { ACTIVE = false; }

bool is_serial_gps_active() { return ACTIVE.load(); }

}  // namespace tovrik::serial_gps
