// A local program on the slave side of a new pseudo-terminal (exec:).
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include "platform/linux/endpoints/kinds.h"

extern char** environ;

namespace palven::linux_serial {
namespace {

using Clock = std::chrono::steady_clock;

// How long a program gets to end after its terminal hung up before it is killed.
constexpr std::chrono::milliseconds hangup_grace{500};
// How long a program that closed its terminal gets to end before it is
// reported as still running.
constexpr std::chrono::milliseconds exit_grace{200};
constexpr unsigned short program_rows = 24;
constexpr unsigned short program_columns = 80;

// A program on the slave side of a new pty; the master is the port.
class ProgramEndpoint final : public DescriptorEndpoint {
public:
    ProgramEndpoint(int master, std::string name, pid_t child)
        : DescriptorEndpoint(master, std::move(name)), child_(child) {}

    ~ProgramEndpoint() override {
        // Closing the master hangs up the program's terminal, which sends it SIGHUP.
        ::close(fd_);
        fd_ = -1;
        std::lock_guard<std::mutex> hold(child_lock_);
        if (reap(WNOHANG)) return;
        ::kill(-child_, SIGHUP);
        ::kill(child_, SIGHUP);
        const auto give_up = Clock::now() + hangup_grace;
        while (Clock::now() < give_up) {
            if (reap(WNOHANG)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(-child_, SIGKILL);
        ::kill(child_, SIGKILL);
        reap(0);
    }

    // Speed and framing are stored in the slave's termios, where the program
    // (and `stty`) can read them; a pty forces 8 bits without parity.
    void apply_line(uint16_t divisor, uint8_t line_control) override {
        apply_line_settings(fd_, divisor, line_control);
    }

    // The master reads EIO once no process has the slave open any more.
    ssize_t read_some(uint8_t* buffer, size_t length) override {
        const ssize_t got = ::read(fd_, buffer, length);
        if (got < 0 && errno == EIO) {
            note_gone(closed_text());
            return 0;
        }
        if (got < 0 && !is_transient(errno)) note_gone(error_text(errno));
        return got;
    }

    std::string gone_reason() const override {
        std::string reason = DescriptorEndpoint::gone_reason();
        if (reason.empty()) return reason;
        // The terminal closes as the program exits, a moment before it can be reaped.
        std::lock_guard<std::mutex> hold(child_lock_);
        const auto give_up = Clock::now() + exit_grace;
        while (!reap(WNOHANG) && Clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ended_ ? ended_text_ : reason;
    }

protected:
    std::string closed_text() const override { return "the program closed its terminal"; }

private:
    // True once the child is reaped (or was reaped by someone else).
    bool reap(int options) const {
        if (ended_) return true;
        int status = 0;
        pid_t got;
        do {
            got = ::waitpid(child_, &status, options);
        } while (got < 0 && errno == EINTR);
        if (got == 0) return false;
        ended_ = true;
        if (got < 0) {
            ended_text_ = "the program ended";
        } else if (WIFEXITED(status)) {
            ended_text_ = "the program ended with exit status " + std::to_string(WEXITSTATUS(status));
        } else if (WIFSIGNALED(status)) {
            ended_text_ = std::string("the program was ended by signal ") + ::strsignal(WTERMSIG(status));
        } else {
            ended_text_ = "the program ended";
        }
        return true;
    }

    pid_t child_;
    mutable std::mutex child_lock_;
    mutable bool ended_ = false;
    mutable std::string ended_text_;
};

// The locale categories other than LC_CTYPE.
constexpr const char* other_locale_categories[] = {
    "LC_COLLATE", "LC_MESSAGES", "LC_MONETARY", "LC_NUMERIC",     "LC_TIME",          "LC_PAPER",
    "LC_NAME",    "LC_ADDRESS",  "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION",
};

// The user's environment with palven's terminal (TERM, TERMINFO_DIRS,
// COLORTERM: the user's terminal may have more colours than palven) and
// without the window size of the user's terminal, which is not the
// program's. For a code page 437 host LC_CTYPE is C, so that programs send
// ASCII (and DEC graphics for lines); LC_ALL would override it, so its value
// goes to every other category instead.
std::vector<std::string> program_environment(HostCharset charset, const ProgramTerminal& terminal) {
    const bool ascii = charset == HostCharset::cp437;
    std::string all;
    for (char** each = environ; each != nullptr && *each != nullptr; ++each) {
        const std::string_view entry(*each);
        if (ascii && entry.starts_with("LC_ALL=")) all = entry.substr(7);
    }
    std::vector<std::string> variables;
    for (char** each = environ; each != nullptr && *each != nullptr; ++each) {
        const std::string_view entry(*each);
        if (entry.starts_with("TERM=") || entry.starts_with("TERMINFO_DIRS=") || entry.starts_with("COLORTERM=") ||
            entry.starts_with("COLUMNS=") || entry.starts_with("LINES="))
            continue;
        // With LC_ALL set the other LC_ variables never counted.
        if (ascii && (entry.starts_with("LC_ALL=") || entry.starts_with("LC_CTYPE=") ||
                      (!all.empty() && entry.starts_with("LC_"))))
            continue;
        variables.emplace_back(entry);
    }
    for (std::string& variable : terminal_variables(terminal, terminfo_folder(), ::getenv("TERMINFO_DIRS")))
        variables.push_back(std::move(variable));
    if (ascii) {
        if (!all.empty())
            for (const char* category : other_locale_categories) variables.push_back(std::string(category) + "=" + all);
        variables.emplace_back("LC_CTYPE=C");
    }
    return variables;
}

// Between fork and exec: only async-signal-safe calls. Reports a failure
// through `report` and never returns.
[[noreturn]] void start_program(int slave, int report, char* const argv[], char* const envp[]) {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals would stay ignored across exec.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (const int signal_number : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD, SIGTSTP,
                                    SIGTTIN, SIGTTOU, SIGWINCH, SIGALRM, SIGUSR1, SIGUSR2})
        ::sigaction(signal_number, &standard, nullptr);

    int failure = 0;
    if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) < 0) failure = errno;
    // A copy above 2 first, in case the slave itself landed on 0, 1 or 2.
    const int terminal = failure == 0 ? ::fcntl(slave, F_DUPFD, 3) : -1;
    if (failure == 0 && terminal < 0) failure = errno;
    if (failure == 0) {
        for (int standard_fd = 0; standard_fd <= 2; ++standard_fd)
            if (::dup2(terminal, standard_fd) < 0) failure = errno;
        ::close(terminal);
    }
    if (failure == 0) {
        ::execve("/bin/sh", argv, envp);
        failure = errno;
    }
    (void)!::write(report, &failure, sizeof failure);
    ::_exit(127);
}

}  // namespace

std::unique_ptr<Endpoint> open_program(const std::string& wiring, const std::string& command,
                                       HostCharset charset, const ProgramTerminal& terminal, std::string& error) {
    if (command.empty()) {
        error = "no command after exec:";
        return nullptr;
    }
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        error = error_text(errno);
        return nullptr;
    }
    std::array<char, 128> slave_name{};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, slave_name.data(), slave_name.size()) != 0) {
        error = error_text(errno);
        ::close(master);
        return nullptr;
    }
    const int slave = ::open(slave_name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        error = error_text(errno);
        ::close(master);
        return nullptr;
    }
    // The slave keeps the kernel's standard line settings (echo, line
    // editing, CR-LF out): the program expects a terminal, and bytes cross
    // the master untouched.
    const winsize window{program_rows, program_columns, 0, 0};
    (void)::ioctl(master, TIOCSWINSZ, &window);

    // Everything exec needs is built before fork: the child may only make
    // async-signal-safe calls, and another thread may hold the allocator's lock.
    std::vector<std::string> environment = program_environment(charset, terminal);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string shell = "/bin/sh";
    std::string dash_c = "-c";
    std::string command_text = command;
    std::array<char*, 4> argv{shell.data(), dash_c.data(), command_text.data(), nullptr};

    // Closed on exec: reading end-of-file from it means the program started.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = error_text(errno);
        ::close(slave);
        ::close(master);
        return nullptr;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        ::close(master);
        start_program(slave, report[1], argv.data(), envp.data());
    }
    const int fork_failure = errno;
    ::close(report[1]);
    ::close(slave);
    if (child < 0) {
        ::close(report[0]);
        ::close(master);
        error = error_text(fork_failure);
        return nullptr;
    }
    int start_failure = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &start_failure, sizeof start_failure);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof start_failure)) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        ::close(master);
        error = "cannot start /bin/sh: " + error_text(start_failure);
        return nullptr;
    }
    const int flags = ::fcntl(master, F_GETFL);
    (void)::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    return std::make_unique<ProgramEndpoint>(master, wiring, child);
}

}  // namespace palven::linux_serial
