"""The serial line on the real machine: settings reaching a pty, endpoints that fail."""

import fcntl
import os
import shutil
import socket
import struct
import tempfile
import termios
import threading
import time

import setup_file
from harness import Host, Session, main, wait_for

TCGETS2 = 0x802C542A  # _IOR('T', 0x2A, struct termios2), 44 bytes


def line_state(host):
    """(speed in baud, CSTOPB set) as the slave's termios hold them."""
    raw = fcntl.ioctl(host.slave, TCGETS2, bytes(44))
    cflag = struct.unpack_from("I", raw, 8)[0]
    ospeed = struct.unpack_from("I", raw, 40)[0]
    return ospeed, bool(cflag & termios.CSTOPB)


def started(s):
    s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)


def line_settings_reach_the_pty(palven):
    cases = (
        # settings in PALVEN.SET (None: no file), baud rate and CSTOPB read back
        (None, 2400, False),
        ({"baud_rate": 9600, "parity": "EVEN", "data_bits": 7, "stop_bits": 2}, 9600, True),
        ({"baud_rate": 300, "parity": "ODD", "data_bits": 8, "stop_bits": 1}, 300, False),
        # divisor 58 has no Bnnn: the UART's own rate, 1843200 / 16 / 58
        ({"baud_rate": 2000, "parity": "NONE", "data_bits": 5, "stop_bits": 2}, 1986, True),
        ({"baud_rate": 38400}, 38400, False),
        ({"baud_rate": 57600, "stop_bits": 2}, 57600, True),
        ({"baud_rate": 115200}, 115200, False),
    )
    failures = []
    for fields, baud, two_stop_bits in cases:
        work = tempfile.mkdtemp(prefix="palven-e2e-")
        if fields is not None:
            setup_file.write(work, setup_file.build(**fields))
        # The host's pty starts at 38400 with one stop bit; the 38400 case
        # still shows the line was set: raw, no echo, no canonical mode.
        host = Host()
        a = host.termios()
        a[3] |= termios.ECHO | termios.ICANON
        termios.tcsetattr(host.slave, termios.TCSANOW, a)
        s = Session(palven, cwd=work, host=host)
        try:
            started(s)
            wait_for(lambda: line_state(s.host) == (baud, two_stop_bits)
                     and not s.host.termios()[3] & (termios.ECHO | termios.ICANON),
                     what="termios of %r" % (fields,))
            # A pty keeps 8 data bits without parity whatever was asked; bytes
            # still pass both ways.
            s.host.send("line is up\r\n")
            s.wait_text("line is up")
            s.literal("k")
            s.host.wait_received(b"k")
            s.keys("M-F10")
            assert s.exit_code() == 0
            assert s.stderr() == "", s.stderr()
        except AssertionError as e:
            failures.append("%r: %s (read back %r)" % (fields, e, line_state(s.host)))
        finally:
            s.close()
    assert not failures, "; ".join(failures)


def the_argument_names_com1_over_the_environment(palven):
    host = Host()
    s = Session(palven, com1="/nonexistent/from-the-environment", host=host, args=(host.path,))
    try:
        started(s)
        s.host.send("from the argument's device\r\n")
        s.wait_text("from the argument's device")
        s.literal("k")
        s.host.wait_received(b"k")
        s.keys("M-F10")
        assert s.exit_code() == 0
        assert s.stderr() == "", s.stderr()
    finally:
        s.close()


def line_options_override_the_setup_file(palven):
    # PALVEN.SET says 9600 7O1; the options say 115200 and 2 stop bits for
    # this run, and the rest stays as the file says.
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    setup_file.write(work, setup_file.build(baud_rate=9600, parity="ODD", data_bits=7, stop_bits=1))
    host = Host()
    s = Session(palven, cwd=work, host=host, args=("-b", "115200", "--stopbits=2", host.path))
    try:
        started(s)
        s.wait_title("palven - COM1 %s 115200 7O2" % host.path)
        wait_for(lambda: line_state(s.host) == (115200, True), what="115200 and 2 stop bits on the pty")
        s.keys("M-F10")
        assert s.exit_code() == 0, s.stderr()
    finally:
        s.close()
    # A rate no table has is refused before anything starts, with the rates.
    s = Session(palven, host=False, args=("--baud", "14400", "/dev/ttyUSB0"))
    try:
        assert s.exit_code() == 2
        assert s.stderr().startswith('palven: no such baud rate: "14400"; the rates are 50 75 110 '), s.stderr()
        assert " 57600 115200; usage: " in s.stderr(), s.stderr()
    finally:
        s.close()


def traced(palven, directory):
    """A palven that runs under strace, its ioctls in directory/ioctls."""
    wrapper = os.path.join(directory, "traced-palven")
    with open(wrapper, "w") as f:
        f.write('#!/bin/sh\nexec strace -f -qq -e trace=ioctl -o %s %s "$@"\n'
                % (os.path.join(directory, "ioctls"), os.path.abspath(palven)))
    os.chmod(wrapper, 0o755)
    return wrapper


def dtr_and_rts_levels_reach_the_device(palven):
    # A pty has no modem lines: what palven asks of the device is read from
    # its own ioctls. --dtr off keeps DTR down from the open on; F6 raises it
    # when the Communications screen is left (a reset pulse is F6, Esc, F6,
    # Esc).
    if not shutil.which("strace"):
        raise AssertionError("strace is not installed")
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    trace = os.path.join(work, "ioctls")

    def calls():
        with open(trace) as f:
            return [l for l in f.read().split("\n") if "TIOCMBI" in l]

    host = Host()
    s = Session(traced(palven, work), cwd=work, host=host, args=("--dtr", "off", host.path))
    try:
        started(s)
        wait_for(lambda: os.path.exists(trace) and any("TIOCMBIC, [TIOCM_DTR]" in l for l in calls()),
                 what="DTR dropped at open")
        assert any("TIOCMBIS, [TIOCM_RTS]" in l for l in calls()), calls()
        assert not any("TIOCMBIS" in l and "TIOCM_DTR" in l for l in calls()), calls()
        s.keys("M-F5")
        s.wait_text("F6)  DTR  OFF")
        s.keys("F6")
        s.wait_text("F6)  DTR  ON")
        s.keys("Escape")
        wait_for(lambda: any("TIOCMBIS" in l and "TIOCM_DTR" in l for l in calls()), what="DTR raised: %r" % calls())
        s.keys("M-F10")
        assert s.exit_code() == 0, s.stderr()
    finally:
        s.close()


def runs_on_then_reports(s, words, title=None):
    """The program goes on without the line, the window title saying why;
    after Alt-F10 one line on standard error holds every word. (A connection
    that stood and is tried again is told on the status line too.)"""
    s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r or r.startswith(" Line "))
    if title is not None and title.endswith("reconnecting in "):
        wait_for(lambda: s.title().startswith("palven - COM1 " + title), what="the title %r: %r" % (title, s.title()))
    elif title is not None:
        s.wait_title("palven - COM1 " + title)
    s.literal("typed into nowhere")
    s.keys("Enter")
    s.keys("M-F10")
    assert s.exit_code() == 0, s.stderr()
    lines = s.stderr().splitlines()
    assert len(lines) == 1, lines
    for w in words:
        assert w in lines[0], (w, lines[0])


def endpoints_that_cannot_be_opened(palven):
    failures = []
    refused = socket.socket()
    refused.bind(("127.0.0.1", 0))
    port = refused.getsockname()[1]
    refused.close()  # nothing listens there now
    tcp = "tcp:127.0.0.1:%d" % port
    for com1, words, title in (
            ("/nonexistent/tty", ("COM1", "/nonexistent/tty", "No such file or directory"),
             "waiting for /nonexistent/tty"),
            (tcp, ("COM1", tcp, "refused"), tcp + ": Connection refused, reconnecting in "),
    ):
        s = Session(palven, com1=com1)
        try:
            runs_on_then_reports(s, words, title)
        except AssertionError as e:
            failures.append("%s: %s" % (com1, e))
        finally:
            s.close()
    assert not failures, "; ".join(failures)


def a_device_another_program_holds(palven):
    host = Host()
    fcntl.flock(host.slave, fcntl.LOCK_EX | fcntl.LOCK_NB)
    s = Session(palven, com1=host.path)
    try:
        runs_on_then_reports(s, ("COM1", host.path), host.path + ": in use by another program")
        assert host.pump(0.0) == b"", "nothing typed reaches a device that is not ours"
    finally:
        s.close()
        host.close()


def hosts_that_go_away(palven):
    failures = []

    # An exec: host that says goodbye and exits.
    command = "exec:printf 'bye from the program\\r\\n'; exit 3"
    s = Session(palven, com1=command)
    try:
        s.wait_text("bye from the program")
        runs_on_then_reports(s, ("COM1", command, "3"))
    except AssertionError as e:
        failures.append("exec: %s" % e)
    finally:
        s.close()

    # A TCP peer that greets and closes the connection.
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    port = server.getsockname()[1]

    def serve():
        conn, _ = server.accept()
        conn.sendall(b"bye from the server\r\n")
        conn.close()

    t = threading.Thread(target=serve, daemon=True)
    t.start()
    tcp = "tcp:127.0.0.1:%d" % port
    s = Session(palven, com1=tcp)
    try:
        s.wait_text("bye from the server")
        s.wait_row(0, lambda r: r.startswith(" Line lost: connection closed") or r.startswith(" Line back"),
                   what="the status line to tell of the closed connection")
        runs_on_then_reports(s, ("COM1", tcp), tcp + ": connection closed, reconnecting in ")
    except AssertionError as e:
        failures.append("tcp: %s" % e)
    finally:
        s.close()
        server.close()
    assert not failures, "; ".join(failures)


def a_tcp_peer_slow_to_answer(palven):
    """A listener whose queue is full drops palven's handshake: palven draws its
    screen and takes keys at once, and what was typed meanwhile goes out
    once the connection stands."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(0)
    port = server.getsockname()[1]
    # One connection fills the queue; the next one's handshake keeps trying.
    fillers = []
    for _ in range(2):
        c = socket.socket()
        c.setblocking(False)
        c.connect_ex(("127.0.0.1", port))
        fillers.append(c)
    server.setblocking(False)
    s = Session(palven, com1="tcp:127.0.0.1:%d" % port)
    try:
        started(s)
        s.keys("M-F5")
        s.wait_text("Communications")
        s.keys("Escape")
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        s.literal("early")
        # Room in the queue: palven's next try gets through.
        for c in fillers:
            c.close()
        while True:
            try:
                server.accept()[0].close()
            except BlockingIOError:
                break
        server.setblocking(True)
        server.settimeout(10)
        conn, _ = server.accept()
        conn.settimeout(10)
        got = b""
        while b"early" not in got:
            chunk = conn.recv(100)
            assert chunk, got
            got += chunk
        conn.sendall(b"connected at last\r\n")
        s.wait_text("connected at last")
        s.keys("M-F10")
        assert s.exit_code() == 0, s.stderr()
        assert s.stderr() == "", s.stderr()
        conn.close()
    finally:
        s.close()
        server.close()


def received_count(s):
    """The count of received bytes the line-status window shows, or None."""
    for line in s.text().splitlines():
        if "Received" in line:
            value = line.split("Received", 1)[1].split()[0]
            if value.isdigit():
                return int(value)
    return None


def the_status_view_counts_a_flood(palven):
    # The Communications screen's window: the line with its rate, modem lines
    # that a pty does not have shown as "-", and a received count that grows
    # while a paced flood comes and ends at its length, with no key pressed.
    host = Host()
    s = Session(palven, host=host, args=("-b", "115200", host.path))
    chunks, size = 40, 500
    try:
        started(s)
        s.keys("M-F5")
        s.wait_text("Received 0")
        assert "115200" in s.text() and "DTR -     RTS -     CTS -" in s.text(), s.text()

        def flood():
            for _ in range(chunks):
                s.host.send(b"y" * size)
                time.sleep(0.05)
        sender = threading.Thread(target=flood)
        sender.start()
        seen = set()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            count = received_count(s)
            if count is not None:
                seen.add(count)
            if count == chunks * size:
                break
            time.sleep(0.05)
        sender.join()
        assert max(seen) == chunks * size, sorted(seen)
        assert len([c for c in seen if 0 < c < chunks * size]) >= 2, sorted(seen)
        s.keys("Escape")
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        s.close()


if __name__ == "__main__":
    main([line_settings_reach_the_pty,
          the_argument_names_com1_over_the_environment,
          line_options_override_the_setup_file,
          dtr_and_rts_levels_reach_the_device,
          endpoints_that_cannot_be_opened,
          a_device_another_program_holds,
          hosts_that_go_away,
          a_tcp_peer_slow_to_answer,
          the_status_view_counts_a_flood])
