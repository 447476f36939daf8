#pragma once

#include <string_view>

namespace tovrik::serial_gps {

// Whether `name` may be opened as a GPS port: a terminal device under /dev/tty*, a udev link
// under /dev/serial/ or a pseudo-terminal under /dev/pts/. The name comes from shared truck
// data, so anything else (other files, "..", control characters) is refused before the file
// system is asked, and an error never tells whether some other file exists.
bool is_serial_port_name(std::string_view name);

}  // namespace tovrik::serial_gps
