// What a PC serial port is wired to on Linux: a serial device through
// termios, a raw TCP connection, a terminal server by Telnet with the
// COM-PORT option (RFC 2217), or a local program on a new pseudo-terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

#include "platform/linux/endpoints/program_terminal.h"
#include "platform/platform.h"

namespace palven::linux_serial {

class Endpoint {
public:
    virtual ~Endpoint() = default;
    // Descriptor to poll for reading and writing (non-blocking).
    virtual int fd() const = 0;
    // Line settings as the UART would use them: the divisor latch value
    // (115200 / divisor baud; 0 keeps the speed) and the line control
    // register's bits 0-5. Endpoints without line settings ignore them, and
    // what a driver refuses or forces (a pty keeps 8 bits, no parity) is no
    // error: read the settings back to see what took.
    virtual void apply_line(uint16_t divisor, uint8_t line_control) = 0;
    virtual void set_modem_lines(bool dtr, bool rts) = 0;
    virtual void set_break(bool on) = 0;
    // Non-blocking; as read(2)/write(2): -1 with EAGAIN or EINTR is "not
    // now". 0 from read means the peer is gone; so does -1 with any other
    // error. Writes may be short. Safe to call from a reader and a writer
    // thread at the same time.
    virtual ssize_t read_some(uint8_t* buffer, size_t length) = 0;
    virtual ssize_t write_some(const uint8_t* data, size_t length) = 0;
    // The endpoint holds bytes of its own for the descriptor (a protocol's
    // answers): poll for writing and call write_some, with no data if need be.
    virtual bool wants_write() const { return false; }
    // The endpoint reads its descriptor now. While it does not (its own
    // answers to the peer wait beyond what it holds), poll it for writing
    // only: its bytes wait in the kernel, which holds the peer back.
    virtual bool wants_read() const { return true; }
    // An endpoint that becomes ready by itself (a connection made in the
    // background) adds 1 to this eventfd when it does, or has failed, so that
    // a poll that began before wakes and looks at the new descriptor.
    virtual void wake_when_ready(int event_fd) { static_cast<void>(event_fd); }
    // The endpoint reached its peer (a connection made in the background
    // stood at some point); true for those that are there once opened.
    virtual bool reached() const { return true; }
    // What the endpoint can tell of its line (Platform::LineStatus): the rate
    // and format it has, the modem lines, the receive errors since it opened
    // or restart_counts. What it cannot tell it leaves unknown.
    virtual void read_status(Platform::LineStatus& status) const { static_cast<void>(status); }
    // The receive errors count from 0 again.
    virtual void restart_counts() {}
    // changed runs, on any thread, whenever what read_status tells changes
    // by itself (a modem line, a server's notification), until the endpoint
    // ends. Set once, before the endpoint is read.
    virtual void watch_status(std::function<void()> changed) { static_cast<void>(changed); }
    // How the endpoint is named to the user, e.g. "/dev/ttyUSB0".
    virtual const std::string& name() const = 0;
    // Why the endpoint went away, once read_some or write_some has said so:
    // "connection closed", "Connection reset by peer", "the program ended with exit status
    // 0", "Input/output error". Empty while it has not.
    virtual std::string gone_reason() const = 0;
    // What the title says of it beside its name while it is open, for an
    // endpoint whose state moves on by itself (a replay's position); any
    // thread.
    virtual std::string status() const { return {}; }
};

// Opens what a PALVEN_COMn value names: a path, "tcp:HOST:PORT" or
// "rfc2217:HOST:PORT" (the host may be an IPv6 literal in brackets),
// "exec:COMMAND" or "replay:LOG" (a capture log played back at the times of
// the timing file beside it). nullptr with the reason
// in error when it cannot be opened, e.g. "No such file or directory",
// "in use by another program". A TCP or Telnet endpoint comes back at once
// and connects behind it: until it has, reads and writes are "not now" and
// its descriptor polls ready for neither; a failed connection is a peer gone
// ("Connection refused", "Connection timed out"). The character set is
// what the host speaks: a program started by exec: gets a locale to match,
// its user's own for UTF-8, LC_CTYPE=C for code page 437, and is told of its
// terminal by `terminal`.
std::unique_ptr<Endpoint> open_endpoint(const std::string& wiring, std::string& error,
                                        HostCharset charset = HostCharset::cp437,
                                        const ProgramTerminal& terminal = {});

// The character set of a host when PALVEN_CHARSET does not say: UTF-8 for a
// local program when the user's locale is UTF-8, else code page 437 (serial
// devices and terminal servers).
HostCharset default_charset(const std::string& wiring);

// How much faster than recorded replay: endpoints play (0: at once); set
// before the machine starts.
void set_replay_speed(double speed);
// The timing file beside a log: PALVEN.LOG's is PALVEN.TIM (session.log's
// session.tim).
std::string timing_path_for(const std::string& log_path);
// A replay: endpoint's bytes as its timing file says they were read; none
// for other endpoints and a recording that does not say.
std::optional<HostCharset> recorded_charset_of(const std::string& wiring);

// A device path; not tcp:, rfc2217:, exec: or replay:.
bool is_device_wiring(const std::string& wiring);
// A device that is opened again when its path comes back. Not a pty named
// by its own number: a new pty with that number is another terminal.
bool reopens_when_back(const std::string& wiring);

enum class LineState : uint8_t {
    unopened,  // not needed yet
    open,
    waiting,   // a device whose path does not exist (yet, or any more)
    failed,    // cannot be opened, for `reason`
    closed,    // a connection the peer closed
    reconnecting,  // a connection that failed or closed, tried again in a while
};

// What the window title says of a port after "palven - COMn ": the endpoint
// and its settings when open ("/dev/ttyUSB0 115200 8N1", for the endpoints
// that have line settings), "waiting for /dev/ttyUSB0", the endpoint and the
// reason it cannot be opened, or "connection closed"; for a connection
// tried again, the reason and "reconnecting in N s".
std::string line_state_text(const std::string& wiring, LineState state, const std::string& reason,
                            uint16_t divisor, uint8_t line_control, int retry_seconds = 0);

// A connection (tcp:, rfc2217:) that the peer closes or refuses is tried
// again: after 1 s, then after twice the last wait, up to 30 s; a connection
// that stood starts again at 1 s.
bool reconnects(const std::string& wiring);
int next_retry_seconds(int last_seconds);

// The line that tells the user an endpoint failed or went away:
// "palven: COM1 (/dev/ttyUSB0): No such file or directory".
std::string endpoint_failure_line(const std::string& port, const std::string& wiring,
                                  const std::string& reason);

// Adds 1 to an eventfd: the wake-up of a thread that polls it.
void signal_eventfd(int event_fd);

}  // namespace palven::linux_serial
