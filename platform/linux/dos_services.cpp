// The DOS services of the real machine: the console's text output, the
// environment, the program's directory, child programs and the program's end.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/linux_machine.h"
#include "platform/linux/program_terminal.h"

namespace palven {

void LinuxMachine::display_string(const char* text) {
    const char* end = std::strchr(text, '$');
    const size_t length = end ? static_cast<size_t>(end - text) : std::strlen(text);
    if (console_open_) {
        render(true);
        frontend_.close();
        console_open_ = false;
    }
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(STDOUT_FILENO, text + done, length - done);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) done += static_cast<size_t>(n);
    }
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

int LinuxMachine::exec_program(const char* path) {
    if (path == nullptr || path[0] == 0) return pc::dos_file_not_found;
    if (console_open_) {
        render(true);
        frontend_.suspend();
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
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    if (console_open_) frontend_.resume();
    housekeeping(true);
    return result;
}

void LinuxMachine::terminate(int exit_code) {
    if (console_open_) {
        render(true);
        frontend_.close();
        console_open_ = false;
    }
    hub_.stop();
    hub_.report();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(exit_code);
}

}  // namespace palven
