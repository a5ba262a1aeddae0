// The DOS services of the real machine: the console's text output, the
// environment, the program's directory, child programs and the program's end.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/linux_machine.h"
#include "platform/linux/signals.h"
#include "platform/linux/endpoints/program_terminal.h"

namespace palven {

void LinuxMachine::display_string(const char* text) {
    const char* end = std::strchr(text, '$');
    const size_t length = end ? static_cast<size_t>(end - text) : std::strlen(text);
    if (length > 0) display_line_open_ = text[length - 1] != '\n';
    if (frontend_open_) {
        render(Frontend::Moment::forced);
        frontend_->close();
        frontend_open_ = false;
    }
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(STDOUT_FILENO, text + done, length - done);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) done += static_cast<size_t>(n);
    }
}

// One open(2) that neither waits for a FIFO's other end nor, for writing,
// follows a link; then only a regular file is kept.
int LinuxMachine::open_host_file(const std::string& path, HostOpen how, std::FILE*& stream) {
    stream = nullptr;
    int flags = O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;
    switch (how) {
    case HostOpen::read: flags = (flags & ~O_NOFOLLOW) | O_RDONLY; break;
    case HostOpen::update: flags |= O_RDWR; break;
    case HostOpen::append: flags |= O_WRONLY | O_APPEND; break;
    case HostOpen::append_update: flags |= O_RDWR | O_APPEND; break;
    case HostOpen::create: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case HostOpen::create_new: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    }
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        const int error_number = errno;
        // A FIFO without a reader (ENXIO) and a link not followed (ELOOP)
        // are names that are no regular file, not faults of the host.
        errno = error_number == ENXIO || (error_number == ELOOP && (flags & O_NOFOLLOW)) ? 0 : error_number;
        return dos_error(error_number);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = 0;  // no error of the host's: the name is no regular file
        return how == HostOpen::read ? 0 : pc::dos_access_denied;
    }
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    stream = ::fdopen(fd, how == HostOpen::create_new ? "wb" : stdio_mode(how));
    if (!stream) {
        const int error_number = errno;
        ::close(fd);
        errno = error_number;
        return dos_error(error_number);
    }
    return 0;
}

int LinuxMachine::sync_host_file(std::FILE* stream) {
    if (std::fflush(stream) != 0 || ::fsync(::fileno(stream)) != 0) return pc::dos_write_fault;
    return 0;
}

std::string LinuxMachine::program_directory() { return linux_serial::executable_directory(); }

const char* LinuxMachine::get_environment(const char* name) {
    if (std::strcmp(name, "COMSPEC") == 0) {
        // DOS always holds a command interpreter here; Linux names it SHELL.
        const char* c = std::getenv("COMSPEC");
        if (!c || !*c) c = std::getenv("SHELL");
        if (!c || !*c) c = "/bin/sh";
        comspec_ = c;
        return comspec_.c_str();
    }
    return std::getenv(name);
}

namespace {

// How long a child program that was told to end gets before palven goes.
constexpr int child_end_grace_ms = 1000;

bool reaped(pid_t child) {
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(child, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    return got != 0;  // ended, or not ours to wait for
}

}  // namespace

void LinuxMachine::wait_for_child(int child) {
    // The child's end and the main flow's wake-up (a signal) in one poll.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    while (!reaped(child)) {
        if (linux_signals::end_requested() != 0) {
            // Its terminal is about to be taken from it: as a hang-up would.
            ::kill(child, SIGHUP);
            ::kill(child, SIGCONT);
            for (int waited = 0; waited < child_end_grace_ms && !reaped(child); waited += 10) {
                pollfd gone{pidfd, POLLIN, 0};
                ::poll(&gone, pidfd >= 0 ? 1 : 0, 10);
            }
            break;
        }
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {pidfd, POLLIN, 0}};
        ::poll(fds, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 20);
        uint64_t count = 0;
        [[maybe_unused]] ssize_t r = ::read(wake_fd_, &count, sizeof count);
    }
    if (pidfd >= 0) ::close(pidfd);
}

int LinuxMachine::exec_program(const char* path) {
    if (path == nullptr || path[0] == 0) return pc::dos_file_not_found;
    if (frontend_open_) {
        render(Frontend::Moment::forced);
        frontend_->suspend();
    }
    struct sigaction ignore {}, old_int {}, old_quit {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    int result = 0;
    const pid_t child = ::fork();
    if (child == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        char* const argv[] = {const_cast<char*>(path), nullptr};
        ::execvp(path, argv);
        _exit(127);
    }
    if (child < 0) {
        result = pc::dos_file_not_found;
    } else {
        wait_for_child(child);
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    if (frontend_open_) frontend_->resume();
    housekeeping();
    return result;
}

void LinuxMachine::terminate(int exit_code) {
    if (frontend_open_) {
        render(Frontend::Moment::forced);
        frontend_->close();
        frontend_open_ = false;
    }
    hub_.stop();
    // The console's last text ends its line, so what follows starts a line.
    if (display_line_open_) {
        [[maybe_unused]] ssize_t r = ::write(STDOUT_FILENO, "\n", 1);
    }
    hub_.report();
    std::fflush(stdout);
    if (!leaving_message().empty()) std::fprintf(stderr, "%s\n", leaving_message().c_str());
    std::fflush(stderr);
    _exit(exit_code);
}

}  // namespace palven
