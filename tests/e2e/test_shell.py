"""The shell escape (Alt-F1): the child gets the terminal, the line keeps
receiving, flow control holds the host, nothing is lost."""

import os
import stat
import tempfile
import threading
import time

from harness import Session, main, wait_for

XOFF, XON = 0x13, 0x11


def shell_script(work):
    """A COMSPEC that records the termios it got, shows a line, and ends after
    reading one line from the terminal."""
    path = os.path.join(work, "shell.sh")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                "stty -g > %(d)s/.shell-stty\n"
                "printf 'in the child shell\\n'\n"
                "read line\n"
                "printf '%%s\\n' \"$line\" >> %(d)s/.shell-lines\n" % {"d": work})
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def start(palven):
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    s = Session(palven, cwd=work, env={"COMSPEC": shell_script(work)})
    s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
    return s, work


def enter_shell(s):
    s.keys("M-F1")
    s.wait_text("in the child shell")


def leave_shell(s, work, line):
    s.literal(line)
    s.keys("Enter")

    def lines():
        try:
            with open(os.path.join(work, ".shell-lines")) as f:
                return f.read()
        except OSError:
            return ""
    wait_for(lambda: (line + "\n") in lines(), what="the child shell to read its line")


def stable_snapshot(s):
    """A picture that two captures in a row agree on (no frame half drawn)."""
    last = [None]

    def same():
        now = s.snapshot()
        if now == last[0]:
            return now
        last[0] = now
        return None
    return wait_for(same, what="a settled picture", interval=0.1)


def shell_escape_gives_back_the_same_picture(palven):
    s, work = start(palven)
    try:
        s.host.send("\x1b[2J\x1b[3;5H\x1b[1;33;44mbright on blue\x1b[0m plain\r\n"
                    "\x1b[7mreverse\x1b[0m\x1b[10;20Hcursor here")
        s.wait_text("cursor here")
        before = stable_snapshot(s)
        enter_shell(s)
        assert "bright on blue" not in s.text(), "the child starts on a cleared screen"
        # The child got the terminal as the user had it before palven started.
        with open(os.path.join(work, ".shell-stty")) as f:
            assert f.read().strip() == s.stty_before()
        leave_shell(s, work, "first visit")
        s.wait_snapshot(before, what="the picture from before the shell")
        # The program goes on: keys reach the host, bytes reach the screen.
        s.literal("q")
        s.host.wait_received(b"q")
        s.host.send("\r\nafter the shell")
        s.wait_text("after the shell")
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        s.close()


def held_line(n):
    text = "held line %02d " % n
    return text + "." * (38 - len(text)) + "\r\n"


def bytes_received_in_the_shell_are_held_and_shown(palven):
    s, work = start(palven)
    try:
        data = "".join(held_line(n) for n in range(1, 26)).encode()  # 1000 bytes
        assert len(data) == 1000
        enter_shell(s)
        s.host.send(data[:768])
        s.host.wait_taken()
        assert XOFF not in s.host.pump(0.2), "no XOFF with 768 bytes waiting"
        s.host.send(data[768:769])
        wait_for(lambda: XOFF in s.host.pump(0.05), what="XOFF at the 769th byte")
        s.host.send(data[769:])
        s.host.wait_taken()
        got = s.host.pump(0.2)
        assert got == bytes([XOFF]), "exactly one XOFF, no XON yet: %r" % got
        assert "held line" not in s.text(), "nothing is drawn over the child"
        leave_shell(s, work, "second visit")
        wait_for(lambda: s.host.pump(0.05) == bytes([XOFF, XON]), what="XON after the drain")
        for n in range(3, 26):
            s.wait_text(held_line(n).rstrip())
        assert "in the child shell" not in s.text()
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        s.close()


class Flood(threading.Thread):
    """Writes data to the host side as fast as the pty takes it, ignoring XOFF."""

    def __init__(self, host, data):
        super().__init__(daemon=True)
        self.host, self.data = host, data
        self.sent = 0
        self.blocked = threading.Event()
        self.error = None

    def run(self):
        import select
        fd = self.host.master
        os.set_blocking(fd, False)
        try:
            while self.sent < len(self.data):
                try:
                    self.sent += os.write(fd, self.data[self.sent:self.sent + 65536])
                except BlockingIOError:
                    self.blocked.set()
                    select.select([], [fd], [], 1.0)
        except OSError as e:
            self.error = e


def flood_in_the_shell_loses_nothing(palven):
    s, work = start(palven)
    try:
        # Logging on: Alt-F9, F2, Esc.
        s.keys("M-F9")
        s.wait_text("Logging of incoming characters is")
        s.keys("F2")
        s.wait_text("Logging incoming characters to")
        s.keys("Escape")
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        enter_shell(s)

        lines = [b"%07d the quick brown fox jumps over the lazy dog\r\n" % n for n in range(80000)]
        # The device-attributes query at the end: its answer shows that every
        # byte before it went through the emulator.
        data = b"".join(lines) + b"END-OF-FLOOD\x1b[c"
        assert len(data) > 4_000_000
        flood = Flood(s.host, data)
        flood.start()
        # The host is held up only once the ring and the pty are full.
        assert flood.blocked.wait(60), "the pty never filled (%d sent)" % flood.sent
        wait_for(lambda: XOFF in s.host.pump(0.05), what="XOFF while the child runs")
        held = flood.sent
        assert held < len(data)
        leave_shell(s, work, "flood")

        deadline = time.monotonic() + 240
        while flood.is_alive() and time.monotonic() < deadline:
            s.host.pump(0.2)  # keep the host's input drained (XON/XOFF)
        assert not flood.is_alive(), "the flood was not taken in time (%d of %d)" % (
            flood.sent, len(data))
        assert flood.error is None, flood.error
        s.host.wait_received(b"\x1b[?1;2c", timeout=120)
        s.keys("M-F10")
        assert s.exit_code() == 0
        with open(os.path.join(work, "PALVEN.LOG"), "rb") as f:
            log = f.read()
        if log != data:
            at = next((i for i, (a, b) in enumerate(zip(log, data)) if a != b), min(len(log), len(data)))
            raise AssertionError("log differs at byte %d of %d (log has %d): sent %r, logged %r" % (
                at, len(data), len(log), data[at - 20:at + 40], log[at - 20:at + 40]))
    finally:
        s.close()


if __name__ == "__main__":
    main([shell_escape_gives_back_the_same_picture,
          bytes_received_in_the_shell_are_held_and_shown,
          flood_in_the_shell_loses_nothing])
