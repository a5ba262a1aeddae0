// The serial devices present on this machine, for `palven --list`.
#pragma once

#include <string>
#include <vector>

namespace palven::linux_serial {

struct SerialDevice {
    std::string path;    // what to give palven, e.g. "/dev/serial/by-id/usb-...-port0"
    std::string target;  // the device a by-id name points at, else empty
};

// The /dev/serial/by-id names with the devices they point at, then the
// ttyUSB*, ttyACM* and ttyS* devices, each group in natural order (ttyS2
// before ttyS10). A ttyS port counts only when a UART answers behind it
// (the kernel names one for every possible port). The roots are "/dev" and
// "/sys" but for tests.
std::vector<SerialDevice> list_serial_devices(const std::string& dev_root = "/dev",
                                              const std::string& sys_root = "/sys");

}  // namespace palven::linux_serial
