// The serial devices `palven --list` prints, on a made-up /dev and /sys.
#include "platform/linux/endpoints/serial_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace palven::linux_serial {
namespace {

namespace fs = std::filesystem;

// Builds a throwaway directory tree holding fake dev and sys folders, fills it with plain files
// and links, and compares what list_serial_devices makes of it with an expected list, order
// included. Each test gets its own tree, removed again in the destructor.
class SerialListTest : public ::testing::Test {
protected:
    SerialListTest() {
        std::string pattern = (fs::temp_directory_path() / "palven-list-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer.
        root = ::mkdtemp(pattern.data());
        fs::create_directories(root / "dev/serial/by-id");
        fs::create_directories(root / "sys/class/tty");
    }
    ~SerialListTest() override { fs::remove_all(root); }

    void device(const std::string& name) { std::ofstream(root / "dev" / name).put('\n'); }
    void uart_type(const std::string& name, int type) {
        fs::create_directories(root / "sys/class/tty" / name);
        std::ofstream(root / "sys/class/tty" / name / "type") << type << "\n";
    }
    // Cuts the root's dev prefix off path and target, since the temporary name differs on each
    // run: root/dev/ttyS0 becomes "/ttyS0".
    std::vector<std::string> listed() {
        std::vector<std::string> lines;
        for (const SerialDevice& d : list_serial_devices((root / "dev").string(), (root / "sys").string())) {
            std::string line = d.path.substr((root / "dev").string().size());
            if (!d.target.empty()) line += " -> " + d.target.substr((root / "dev").string().size());
            lines.push_back(line);
        }
        return lines;
    }

    fs::path root;
};

TEST_F(SerialListTest, names_by_id_first_then_adapters_then_ports_with_a_uart) {
    for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyS1", "ttyS10", "ttyS2", "tty0", "null"})
        device(name);
    // The target is relative to by-id, so two steps up lead to the made-up dev, not the real one.
    fs::create_symlink("../../ttyUSB2", root / "dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0");
    fs::create_symlink("../../ttyACM0", root / "dev/serial/by-id/usb-Board_CDC-if00");
    uart_type("ttyS0", 4);   // a 16550A
    uart_type("ttyS1", 0);   // no UART behind it
    uart_type("ttyS2", 4);
    uart_type("ttyS10", 0);
    // A linked adapter shows up twice, by id and by its own name. Numbers sort by value, so
    // ttyUSB2 precedes ttyUSB10; type 0 drops ttyS1 and ttyS10.
    const std::vector<std::string> expected = {
        "/serial/by-id/usb-Board_CDC-if00 -> /ttyACM0",
        "/serial/by-id/usb-FTDI_FT232R_A1-if00-port0 -> /ttyUSB2",
        "/ttyUSB2",
        "/ttyUSB10",
        "/ttyACM0",
        "/ttyS0",
        "/ttyS2",
    };
    EXPECT_EQ(listed(), expected);
}

TEST_F(SerialListTest, a_machine_without_serial_devices_lists_nothing) {
    device("tty0");
    // The by-id directory itself may be missing, which must give an empty list too.
    fs::remove_all(root / "dev/serial");
    EXPECT_TRUE(listed().empty());
}

}  // namespace
}  // namespace palven::linux_serial
