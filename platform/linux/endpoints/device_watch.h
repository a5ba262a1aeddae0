// Waiting for a serial device's path to exist again: a USB adapter pulled
// and plugged back, a board not yet plugged in.
#pragma once

#include <string>

namespace palven::linux_serial {

class DeviceWatch {
public:
    // The slowest the watch looks without a word from the kernel: a path
    // that comes back without an event (a symlink's target) is seen this late.
    static constexpr int slow_poll_ms = 1000;

    // Watches the directory that holds the path (inotify); without inotify
    // the slow poll alone.
    explicit DeviceWatch(const std::string& path);
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // Sleeps until something appeared or changed in that directory, wake_fd
    // (an eventfd) is signalled, or slow_poll_ms passed. The caller then
    // tries to open the path.
    void wait(int wake_fd);

private:
    int inotify_fd_ = -1;
};

// Whether the path names something (a dangling symlink names nothing).
bool path_exists(const std::string& path);

}  // namespace palven::linux_serial
