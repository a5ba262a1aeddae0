"""Runs the real palven binary in tmux against a host on a pseudo-terminal.

A Session starts palven in a private tmux server (80x25), with COM1 wired to
the slave side of a pty whose master the test holds (the "host"), or to an
exec: program. The screen is read back through pyte, an independent terminal
emulator, from tmux's capture with escape sequences, so colours are checked
too. Every wait has a deadline; nothing sleeps for a fixed time.
"""

import fcntl
import itertools
import os
import pty
import select
import shlex
import signal
import subprocess
import sys
import tempfile
import termios
import time
import tty

import pyte

DEFAULT_TIMEOUT = 15.0
# How long what a session started may take to end once its terminal is gone
# (a sanitizer build on a busy machine writes its report first).
END_TIMEOUT = 30.0

_sessions = itertools.count(1)


class Timeout(AssertionError):
    pass


def wait_for(predicate, timeout=DEFAULT_TIMEOUT, what="condition", interval=0.02):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Timeout("timed out waiting for " + what)
        time.sleep(interval)


class Host:
    """The host side of COM1: the master of a pty whose slave palven opens."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.master)
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.received = bytearray()

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        view = memoryview(data)
        while view:
            _, w, _ = select.select([], [self.master], [], DEFAULT_TIMEOUT)
            if not w:
                raise Timeout("host could not write")
            n = os.write(self.master, view)
            view = view[n:]

    def pump(self, timeout=0.0):
        r, _, _ = select.select([self.master], [], [], timeout)
        if r:
            try:
                self.received += os.read(self.master, 65536)
            except OSError:
                pass
        return bytes(self.received)

    def wait_received(self, expected, timeout=DEFAULT_TIMEOUT):
        if isinstance(expected, str):
            expected = expected.encode("latin-1")
        wait_for(lambda: expected in self.pump(0.05), timeout, "host to receive %r" % expected)

    def termios(self):
        return termios.tcgetattr(self.slave)

    def waiting(self):
        """Bytes the host sent that the slave side (palven) has not read yet."""
        buf = fcntl.ioctl(self.slave, termios.TIOCINQ, b"\0\0\0\0")
        return int.from_bytes(buf, sys.byteorder)

    def wait_taken(self, timeout=DEFAULT_TIMEOUT):
        """Waits until palven has read everything the host sent."""
        wait_for(lambda: self.waiting() == 0, timeout, "palven to read what the host sent")

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


class Session:
    def __init__(self, palven, com1=None, env=None, cwd=None, width=80, height=25, host=True,
                 args=(), stdin=None, prelude=None):
        self.palven = os.path.abspath(palven)
        # A new socket per session: a server being killed may still hold the last one.
        self.socket = "palven-e2e-%d-%d" % (os.getpid(), next(_sessions))
        self.dir = cwd or tempfile.mkdtemp(prefix="palven-e2e-")
        # host: True for a new Host, or a Host the test prepared.
        if isinstance(host, Host):
            self.host = host
        else:
            self.host = Host() if host and com1 is None else None
        self.exit_file = os.path.join(self.dir, ".exit-code")
        self.err_file = os.path.join(self.dir, ".stderr")
        wiring = com1 if com1 is not None else (self.host.path if self.host else "/nonexistent")
        variables = {"PALVEN_COM1": wiring, "TERM": "xterm-256color", "COLORTERM": ""}
        variables.update(env or {})
        assignments = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in variables.items())
        self.stty_before_file = os.path.join(self.dir, ".stty-before")
        self.stty_after_file = os.path.join(self.dir, ".stty-after")
        self.typed_file = os.path.join(self.dir, ".typed")
        invocation = " ".join([shlex.quote(self.palven)] + [shlex.quote(a) for a in args])
        if stdin is not None:
            invocation += " <" + shlex.quote(stdin)
        # The pane's termios are recorded before and after, and afterwards a
        # cat reads what is typed, so a test can see the terminal is usable.
        # The records are named in full: a prelude may change the directory.
        command = "cd %s && %s stty -g > %s; env %s %s 2>%s; echo $? > %s; " \
                  "stty -g > %s; cat > %s; sleep 600" % (
            shlex.quote(self.dir), (prelude + ";") if prelude else "", shlex.quote(self.stty_before_file),
            assignments, invocation, shlex.quote(self.err_file), shlex.quote(self.exit_file),
            shlex.quote(self.stty_after_file), shlex.quote(self.typed_file))
        self.tmux("new-session", "-d", "-s", "t", "-x", str(width), "-y", str(height), command)
        # The pane's shell leads a session of its own: palven and all it starts
        # are its descendants, or at least in its session.
        self.pane_pid = int(self.pane("pane_pid")["pane_pid"])

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + list(args),
                              check=True, capture_output=True).stdout.decode("utf-8", "replace")

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "t", *keys)

    def literal(self, text):
        self.tmux("send-keys", "-t", "t", "-l", text)

    def screen(self):
        """The pane as a pyte screen (characters and colours)."""
        raw = self.tmux("capture-pane", "-p", "-e", "-N", "-t", "t")
        cursor = self.tmux("display-message", "-p", "-t", "t", "#{cursor_y} #{cursor_x} #{cursor_flag}").split()
        screen = pyte.Screen(80, 25)
        stream = pyte.Stream(screen)
        lines = raw.split("\n")[:25]
        stream.feed("\r\n".join(lines).replace("\n", "\n"))
        screen.tmux_cursor = (int(cursor[0]), int(cursor[1]), cursor[2] == "1")
        return screen

    def text(self):
        return self.tmux("capture-pane", "-p", "-t", "t")

    def row(self, n):
        lines = self.text().split("\n")
        return lines[n] if n < len(lines) else ""

    def wait_text(self, needle, timeout=DEFAULT_TIMEOUT):
        return self._wait_on_screen(lambda: needle in self.text(), timeout, "screen to show %r" % needle)

    def wait_row(self, n, predicate, timeout=DEFAULT_TIMEOUT, what=None):
        return self._wait_on_screen(lambda: predicate(self.row(n)), timeout, what or "row %d" % n)

    def _wait_on_screen(self, predicate, timeout, what):
        """wait_for, with the screen as it stood in the failure's message."""
        try:
            return wait_for(predicate, timeout, what)
        except Timeout as e:
            try:
                shown = self.text()
            except Exception:  # the pane may be gone with palven
                shown = "(no screen)"
            raise Timeout("%s; the screen:\n%s" % (e, shown.rstrip())) from None

    def exit_code(self, timeout=DEFAULT_TIMEOUT):
        def read():
            try:
                with open(self.exit_file) as f:
                    text = f.read().strip()
                return text if text else None
            except OSError:
                return None
        return int(wait_for(read, timeout, "palven to exit"))

    def stderr(self):
        try:
            with open(self.err_file) as f:
                return f.read()
        except OSError:
            return ""

    def _file(self, path, timeout=DEFAULT_TIMEOUT, what="file"):
        def read():
            try:
                with open(path) as f:
                    text = f.read()
                return text if text.strip() else None
            except OSError:
                return None
        return wait_for(read, timeout, what)

    def stty_before(self):
        return self._file(self.stty_before_file, what="stty -g before palven").strip()

    def stty_after(self):
        return self._file(self.stty_after_file, what="stty -g after palven").strip()

    def typed(self):
        """What was typed into the pane's cat after palven ended."""
        try:
            with open(self.typed_file, "rb") as f:
                return f.read()
        except OSError:
            return b""

    def pane(self, *names):
        """tmux pane variables, e.g. pane("cursor_flag", "keypad_flag")."""
        fmt = " ".join("#{%s}" % n for n in names)
        return dict(zip(names, self.tmux("display-message", "-p", "-t", "t", fmt).split()))

    def title(self):
        """The pane's window title, as palven set it."""
        return self.tmux("display-message", "-p", "-t", "t", "#{pane_title}").rstrip("\n")

    def wait_title(self, expected, timeout=DEFAULT_TIMEOUT):
        wait_for(lambda: self.title() == expected, timeout,
                 "the title %r (it is %r)" % (expected, self.title()))

    def pid(self, timeout=DEFAULT_TIMEOUT):
        """The process id of palven (a child of the pane's shell)."""
        shell = str(self.pane_pid)
        def find():
            r = subprocess.run(["pgrep", "-P", shell, "-x", "palven"], capture_output=True, text=True)
            pids = r.stdout.split()
            return int(pids[0]) if pids else None
        return wait_for(find, timeout, "palven's process")

    def cpu_seconds(self, pid):
        """User and system CPU time of a process, all its threads."""
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def snapshot(self):
        """Every cell's character and rendition, and the cursor: equal snapshots
        mean the same picture."""
        screen = self.screen()
        cells = tuple(
            tuple((c.data, c.fg, c.bg, c.bold, c.reverse, c.underscore, getattr(c, "blink", None))
                  for c in (screen.buffer[y][x] for x in range(80)))
            for y in range(25))
        return cells, screen.tmux_cursor

    def wait_snapshot(self, expected, timeout=DEFAULT_TIMEOUT, what="the picture"):
        return wait_for(lambda: self.snapshot() == expected, timeout, what)

    def close(self):
        """Ends the session as closing its window does, then waits for every
        process it started to end by itself; what is left after the deadline
        is killed and reported: nothing may outlive its terminal."""
        started = started_by(self.pane_pid)
        try:
            self.tmux("kill-server")
        except subprocess.CalledProcessError:
            pass
        if self.host:
            self.host.close()
        try:
            wait_for(lambda: not any(alive(pid) for pid in started), END_TIMEOUT, "the session's processes to end")
            return
        except Timeout:
            pass
        left = ["%d %s" % (pid, command_of(pid)) for pid in started if alive(pid)]
        for pid in started:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        message = "still running %.0f s after their terminal went away, killed: %s" % (END_TIMEOUT, "; ".join(left))
        if sys.exc_info()[0] is None:
            raise AssertionError(message)
        print(message, file=sys.stderr)


def _stat(pid):
    """(state, ppid, pgid, session) of a process, None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    except (OSError, IndexError, ValueError):  # gone, or going as it was read
        return None


def alive(pid):
    stat = _stat(pid)
    return stat is not None and stat[0] not in ("Z", "X")


def command_of(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
    except OSError:
        return "?"


def started_by(leader):
    """The processes of the session `leader` leads and all their descendants
    (those that made sessions of their own too)."""
    stats = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            stat = _stat(int(name))
            if stat is not None:
                stats[int(name)] = stat
    found = {pid for pid, stat in stats.items() if pid == leader or stat[3] == leader}
    while True:
        more = {pid for pid, stat in stats.items() if stat[1] in found and pid not in found}
        if not more:
            return sorted(found)
        found |= more


def main(tests):
    """Runs test functions given the palven path from argv; exit 1 on failure."""
    palven = sys.argv[1] if len(sys.argv) > 1 else "build/palven"
    failed = 0
    for test in tests:
        start = time.monotonic()
        try:
            test(palven)
            print("PASS %s (%.1fs)" % (test.__name__, time.monotonic() - start))
        except Exception as e:  # noqa: BLE001 -- report every failure, go on
            failed += 1
            print("FAIL %s: %s: %s" % (test.__name__, type(e).__name__, e))
    sys.exit(1 if failed else 0)


FRESH_PANE = {"cursor_flag": "1", "keypad_flag": "0", "keypad_cursor_flag": "0",
              "alternate_on": "0", "insert_flag": "0", "origin_flag": "0",
              "mouse_any_flag": "0", "wrap_flag": "1"}


def assert_terminal_given_back(s, cursor=(24, 0)):
    """After palven ended: the pane's termios and modes are as before, the cursor
    where the program left it, and the shell behind it reads a typed and a
    pasted line in cooked mode."""
    assert s.stty_after() == s.stty_before(), (s.stty_before(), s.stty_after())
    flags = s.pane(*FRESH_PANE)
    assert flags == FRESH_PANE, flags
    if cursor is not None:
        y, x, _ = s.screen().tmux_cursor
        assert (y, x) == cursor, (y, x)
    s.literal("typed after exit")
    s.keys("Enter")
    s.tmux("set-buffer", "pasted after exit")
    s.tmux("paste-buffer", "-p", "-t", "t")
    s.keys("Enter")
    expected = b"typed after exit\npasted after exit\n"
    wait_for(lambda: s.typed() == expected, what="the shell's cat to read two lines")
    assert "typed after exit" in s.text()
