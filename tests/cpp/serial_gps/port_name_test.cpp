/*
 * Checks which device paths count as serial port names. The usual tty device families, numbered
 * pseudo-terminals and the /dev/serial/by-id and by-path links are accepted. Bare names, other
 * devices, trailing or empty segments, dot segments, control characters, an embedded NUL and upper
 * case are refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "serial_gps/port_name.h"

using tovrik::serial_gps::is_serial_port_name;

TEST(PortName, SerialDevicePathsOnly) {
  for (const char* ok : {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyACM12", "/dev/ttyAMA0", "/dev/pts/3",
                         "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0",
                         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"}) {
    EXPECT_TRUE(is_serial_port_name(ok)) << ok;
  }
  // Built with an explicit length, the string keeps the NUL and the text after it, which the const
  // char* constructor would stop at.
  const std::string refused[] = {
      "", "COM7", "ttyUSB0", "/dev/tty", "/dev/null", "/dev/sda", "/etc/passwd", "/dev/ttyUSB0/",
      "/dev/tty/../sda", "/dev/ttyUSB0/../../etc/passwd", "/dev/serial/../sda", "/dev/serial/",
      "/dev/serial/by-id/../../sda", "/dev/serial//x", "/dev/serial/./by-id/x", "/dev/pts/",
      "/dev/pts/ptmx", "/dev/pts/1/../../sda", "/dev/ttyUSB0\n2026-12-15 [error] forged",
      std::string("/dev/ttyS0\0/etc/passwd", 21), "/dev/ttyS0\x7f", "/proc/self/fd/0", "/DEV/TTYS0",
  };
  for (const auto& name : refused) EXPECT_FALSE(is_serial_port_name(name)) << name;
}
