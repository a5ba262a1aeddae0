/*
 * Lists serial devices by scanning a device directory and, for ttyS ports, asking sysfs or the
 * driver whether hardware stands behind the name. Each group is sorted by itself and appended in
 * turn, so the groups never mix. An adapter with a by-id link can appear twice, under the link and
 * under its own name.
 */
#include "platform/linux/endpoints/serial_list.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace palven::linux_serial {
namespace {

namespace fs = std::filesystem;

// "ttyS2" before "ttyS10": the digits at the end compare as a number.
bool natural_less(const std::string& a, const std::string& b) {
    // Splits "ttyS10" into {"ttyS", 10}. A name without final digits gets -1 and so sorts before
    // the same name with 0.
    auto split = [](const std::string& s) {
        size_t digits = s.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1]))) --digits;
        const std::string_view number = std::string_view(s).substr(digits);
        return std::pair{s.substr(0, digits), number.empty() ? -1L : std::strtol(s.c_str() + digits, nullptr, 10)};
    };
    return split(a) < split(b);
}

std::vector<std::string> names_in(const fs::path& directory, std::string_view prefix) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code given, a directory that is missing yields an empty list instead of an
    // exception.
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
    }
    std::sort(names.begin(), names.end(), natural_less);
    return names;
}

// The kernel's sysfs says which UART it found behind a port (0: none); where
// it does not say, the port's own driver is asked.
bool uart_answers(const fs::path& device, const fs::path& sys_root) {
    std::ifstream type(sys_root / "class/tty" / device.filename() / "type");
    int uart_type = -1;
    if (type >> uart_type) return uart_type != 0;
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming the controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    serial_struct info{};
    const bool answers = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return answers;
}

}  // namespace

std::vector<SerialDevice> list_serial_devices(const std::string& dev_root, const std::string& sys_root) {
    std::vector<SerialDevice> found;
    const fs::path dev(dev_root);
    const fs::path by_id = dev / "serial/by-id";
    for (const std::string& name : names_in(by_id, "")) {
        std::error_code error;
        const fs::path link = by_id / name;
        fs::path target = fs::read_symlink(link, error);
        if (error) continue;
        // A target of "../../ttyUSB0" in /dev/serial/by-id becomes "/dev/ttyUSB0". This works on
        // the text alone, so a dangling link is listed too.
        if (target.is_relative()) target = (by_id / target).lexically_normal();
        found.push_back({link.string(), target.string()});
    }
    for (const std::string_view prefix : {"ttyUSB", "ttyACM"}) {
        for (const std::string& name : names_in(dev, prefix)) found.push_back({(dev / name).string(), ""});
    }
    for (const std::string& name : names_in(dev, "ttyS")) {
        const fs::path device = dev / name;
        if (uart_answers(device, sys_root)) found.push_back({device.string(), ""});
    }
    return found;
}

}  // namespace palven::linux_serial
