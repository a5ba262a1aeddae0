/*
 * Lets a thread sleep until a missing path may exist again, by polling an inotify watch on its
 * directory together with the caller's eventfd.
 */
#include "platform/linux/endpoints/device_watch.h"

#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace palven::linux_serial {

DeviceWatch::DeviceWatch(const std::string& path) {
    const size_t slash = path.rfind('/');
    // The parent is watched because inotify cannot watch a path that does not exist yet:
    // "/dev/ttyUSB0" gives "/dev", "/ttyS0" gives "/" and "ttyS0" gives ".".
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd_ < 0) return;
    // A device node or a symlink made, moved in, or given new permissions.
    if (::inotify_add_watch(inotify_fd_, directory.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) < 0) {
        ::close(inotify_fd_);
        inotify_fd_ = -1;
    }
}

DeviceWatch::~DeviceWatch() {
    if (inotify_fd_ >= 0) ::close(inotify_fd_);
}

void DeviceWatch::wait(int wake_fd) {
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, inotify_fd_ >= 0 ? 2 : 1, slow_poll_ms);
    if (ready <= 0) return;
    if (fds[0].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t r = ::read(wake_fd, &count, sizeof count);
    }
    if (inotify_fd_ >= 0 && (fds[1].revents & POLLIN)) {
        // Which name it was does not matter: the caller looks at its path.
        alignas(inotify_event) char events[4096];
        // Drains the queue until the non-blocking read fails with EAGAIN; events left behind would
        // make the next poll return at once.
        while (::read(inotify_fd_, events, sizeof events) > 0) {
        }
    }
}

bool path_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace palven::linux_serial
