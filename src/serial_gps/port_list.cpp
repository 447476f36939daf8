/*
 * Lists serial ports through libserialport and describes each one as a name plus a type text for
 * the host. enumerate_ports sorts each port by its transport. For USB ports it reads the ids and
 * the product name, and for native ports it asks sysfs whether the device sits on PCI. to_json
 * then pairs the name with the text that port_type_text builds from those fields.
 */
#include "serial_gps/port_list.h"

#include <libserialport.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace tovrik::serial_gps {

namespace {

// libserialport reports built-in and expansion-card ports alike as "native"; sysfs tells
// whether the device sits on the PCI bus (/sys/class/tty/ttyS4/device/subsystem -> .../pci).
bool is_pci_device(const std::string& port_name) {
  // Only the last path component is kept, so "/dev/ttyS4" is looked up as /sys/class/tty/ttyS4.
  const std::string tty = std::filesystem::path(port_name).filename().string();
  std::error_code ec;
  const auto target =
      std::filesystem::read_symlink(std::filesystem::path("/sys/class/tty") / tty / "device" /
                                        "subsystem",
                                    ec);
  // Any failure to read the link, such as a missing device entry or a file that is not a link,
  // counts as not PCI.
  return !ec && target.filename() == "pci";
}

}  // namespace

std::string port_type_text(const PortDescription& port) {
  switch (port.bus) {
    case PortBus::Usb: {
      char ids[32];
      // Masking to 16 bits keeps each id at four hex digits, so the 17 characters of "VID:xxxx
      // PID:xxxx" fit the 32-byte buffer; a vid of 0x403 prints as "0403".
      std::snprintf(ids, sizeof ids, "VID:%04x PID:%04x", port.usb_vid & 0xFFFF,
                    port.usb_pid & 0xFFFF);
      std::string text = std::string("USB (") + ids;
      // An absent or empty product name adds nothing, which gives "USB (VID:067b PID:2303)".
      if (port.usb_product && !port.usb_product->empty()) text += " " + *port.usb_product;
      return text + ")";
    }
    case PortBus::Pci:
      return "PCI";
    case PortBus::Bluetooth:
      return "Bluetooth";
    case PortBus::Unknown:
      break;
  }
  return "Unknown";
}

nlohmann::json to_json(const PortDescription& port) {
  return {{"name", port.name}, {"port_type", port_type_text(port)}};
}

std::vector<PortDescription> enumerate_ports() {
  std::vector<PortDescription> out;
  sp_port** list = nullptr;
  // A failed listing returns an empty vector rather than throwing, and only a list that was
  // actually obtained is freed.
  if (sp_list_ports(&list) != SP_OK || list == nullptr) return out;
  for (sp_port** it = list; *it != nullptr; ++it) {
    const char* name = sp_get_port_name(*it);
    // Ports without a name are skipped rather than listed with an empty name.
    if (name == nullptr) continue;
    PortDescription d;
    d.name = name;
    switch (sp_get_port_transport(*it)) {
      case SP_TRANSPORT_USB: {
        int vid = 0, pid = 0;
        // If the ids cannot be read, the port stays Unknown instead of showing zero ids.
        if (sp_get_port_usb_vid_pid(*it, &vid, &pid) == SP_OK) {
          d.bus = PortBus::Usb;
          d.usb_vid = vid;
          d.usb_pid = pid;
          if (const char* product = sp_get_port_usb_product(*it)) d.usb_product = product;
        }
        break;
      }
      case SP_TRANSPORT_BLUETOOTH:
        d.bus = PortBus::Bluetooth;
        break;
      case SP_TRANSPORT_NATIVE:
        // Native ports that are not on the PCI bus keep the default Unknown.
        if (is_pci_device(d.name)) d.bus = PortBus::Pci;
        break;
    }
    out.push_back(std::move(d));
  }
  // Each name was copied into its PortDescription, so the library's list can be freed before
  // returning.
  sp_free_port_list(list);
  return out;
}

}  // namespace tovrik::serial_gps
