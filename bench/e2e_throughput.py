#!/usr/bin/env python3
"""End-to-end throughput of the real binary beside other serial terminals.

Every program is measured the same way. It runs in a tmux pane of 80x25 of
its own (a tmux server per program) and reads the slave of a pty whose master
this script holds; the script writes a stream into the master as fast as it
is taken, follows it with a marker line, and stops the clock when the pane
shows the marker. The pane is then compared with a reference screen drawn by
pyte, an independent emulator, from the same bytes.

  bare     the pty's own limit: the same pump into a reader of the slave
           that does nothing but read until the marker (bare_reader); no
           screen; the fastest of three runs in each round. A ratio above
           1.0 against it is a measuring fault, flagged with "!".
  tmux     tmux alone behind the same pty hop: the pane runs `cat SLAVE`
  palven   palven with COM1 on the slave
  palven8  the same told its hosts speak UTF-8 (PALVEN_CHARSET=utf-8), on
           the utf8 stream only
  tcp      palven with COM1 on tcp:127.0.0.1, the script the server
  picocom, screen, tio, minicom   each on the slave

Streams (each starts from a cleared screen with auto wrap on):
  plain    lines of 79 printable characters, CR LF
  mixed    words, SGR colours and bold, cursor moves, CR LF
  sgr      an SGR colour change before every character
  long     lines of 2000 characters with auto wrap off (palven's default):
           all but the first 79 of each land on the last column
  long_wrap  the same lines with auto wrap on: each over 25 rows
  region   lines scrolling in a region of rows 3 to 22 between fixed rows
  utf8     text of accented letters, Greek, box and block characters in UTF-8
  wide     132 columns (DECCOLM), lines of 131 characters; programs that
           ignore DECCOLM wrap each line onto two rows, other work than
           palven's, whose 132-column lines are cut at the screen's 80

Rounds take turns (every program, then the next round); in each, a program
first shows a line untimed, so that its path is up end to end. The tables
show the median MB/s (10^6 bytes a second) and the range over the rounds,
the ratios of every program to the bare pty and of palven to every other
program, taken within each round, the XOFF bytes the program sent per run,
how busy palven's main flow was (its CPU time over the run's wall time, from
/proc/PID/task/PID/schedstat: near 1 it is the limit), and palven's peak
resident memory (VmHWM). A run whose final screen differs from the
reference is counted under "screen"; its figure still counts.

  bench/e2e_throughput.py [--palven PATH] [--mb N] [--slow-mb N] [--rounds N]
                          [--only NAME,...] [--streams NAME,...] [--cache DIR]
                          [--bare-reader PATH]
"""

import argparse
import hashlib
import itertools
import multiprocessing
import os
import pty
import select
import shlex
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty

TIMEOUT = 60.0
XOFF = 0x13
START = b"\x1b[0m\x1b[r\x1b[?7h\x1b[H\x1b[2J"  # every stream's own start
SETTLE = 1.0  # seconds a screen that differs may take to become the reference
BARE_READER = None  # the bare_reader binary, set from the command line
BARE_RUNS = 3  # runs of the bare pty per stream and round, the fastest kept


class Random:
    """The generator of bench_emulator, so both benchmarks measure the same bytes."""

    def __init__(self):
        self.state = 12345

    def below(self, n):
        self.state = (self.state * 1103515245 + 12345) & 0xFFFFFFFF
        return (self.state >> 8) % n


def printable(r):
    return chr(0x20 + r.below(95))


def lines_block(size, make_line):
    r = Random()
    out = []
    total = 0
    while total < size:
        text = make_line(r)
        out.append(text)
        total += len(text)
    return "".join(out)


def mixed_line(r):
    line = []
    column = 0
    while column < 70:
        k = r.below(8)
        if k == 0:
            line.append("\x1b[3%dm" % r.below(8))
        elif k == 1:
            line.append("\x1b[1m" if r.below(2) else "\x1b[0m")
        elif k == 2 and r.below(4) == 0:
            row = 1 + r.below(24)
            line.append("\x1b[%d;%dH" % (row, 1 + r.below(70)))
        word = "".join(chr(97 + r.below(26)) for _ in range(1 + r.below(9))) + " "
        line.append(word)
        column += len(word)
    return "".join(line) + "\r\n"


def sgr_line(r):
    return "".join("\x1b[3%d;4%dm%s" % (r.below(8), r.below(8), printable(r)) for _ in range(79)) + "\r\n"


# Characters the PC has glyphs of, one glyph each (not beta, which it draws as
# sharp s), so that text read as UTF-8 shows exactly these.
UTF8_LETTERS = "abcdefghijklmnopqrstuvwxyz éüäöñçßàèìòùâêîôûÉÄÖÜÑ απΣσµτΦΘΩδ ░▒▓│┤┐└┴┬├─┼┘┌█▄▌▐▀■ ±≥≤÷≈°·√²"


def utf8_line(r):
    return "".join(UTF8_LETTERS[r.below(len(UTF8_LETTERS))] for _ in range(79)) + "\r\n"


def long_line(r):
    return "".join(printable(r) for _ in range(2000)) + "\r\n"


# name: (start, the block's text; bytes are latin-1 except utf8's)
STREAMS = {
    "plain": (b"", lambda size: lines_block(size, lambda r: "".join(printable(r) for _ in range(79)) + "\r\n")),
    "mixed": (b"", lambda size: lines_block(size, mixed_line)),
    "sgr": (b"", lambda size: lines_block(size, sgr_line)),
    "long": (b"\x1b[?7l", lambda size: lines_block(size, long_line)),
    "long_wrap": (b"", lambda size: lines_block(size, long_line)),
    "region": (b"\x1b[1;1Hfixed row 1, above the region\x1b[24;1Hfixed row 24, below the region\x1b[3;22r\x1b[22;1H",
               lambda size: lines_block(size, lambda r: "".join(printable(r) for _ in range(60)) + "\r\n")),
    "utf8": (b"", lambda size: lines_block(size // 2, utf8_line)),
    "wide": (b"\x1b[?3h", lambda size: lines_block(size, lambda r: "".join(printable(r) for _ in range(131)) + "\r\n")),
}
ORDER = ["plain", "mixed", "sgr", "long", "long_wrap", "region", "utf8", "wide"]  # wide last: it leaves 132 columns on


def stream_bytes(name, size):
    """The stream: its start, then a block of about 2 MB repeated to size
    bytes, cut after a whole line so that no sequence is left unfinished."""
    start, make = STREAMS[name]
    text = make(min(size, 2 * 1000 * 1000))
    block = text.encode("utf-8" if name == "utf8" else "latin-1")
    data = (block * (size // len(block) + 1))[:size]
    return START + start + data[:data.rfind(b"\n") + 1]


def marker(stream, round_number):
    return b"\r\nBENCH-END-%s-%d\r\n" % (stream.encode(), round_number)


# == The reference screens ==

# Where a program's terminal is in its pane, and what it makes of the bytes:
# (first pane row, rows, columns of its emulation, what is read as text).
GEOMETRY = {
    "palven": (1, 24, "deccolm"),   # the status line on row 0
    "minicom": (0, 24, "ignore"),   # its status line on row 24
    "pane": (0, 25, "ignore"),      # the whole pane
}


def reference(job):
    """The screen's lines (trailing blanks cut) after the stream and its
    marker, as pyte draws them; the 132-column screen is cut at 80."""
    import pyte
    name, size, rows, deccolm, text = job
    data = stream_bytes(name, size) + marker(name, 0)
    if not deccolm:
        data = data.replace(b"\x1b[?3h", b"")
    screen = pyte.Screen(80, rows)
    if text == "utf-8":
        pyte.ByteStream(screen).feed(data)
    elif text == "cp437":
        pyte.Stream(screen).feed(data.decode("cp437"))
    else:  # bytes from 80h dropped
        pyte.ByteStream(screen).feed(bytes(b for b in data if b < 0x80))
    return [line[:80].rstrip() for line in screen.display]


class References:
    """Reference screens for every stream, size and geometry, drawn once
    (pyte takes about a second a MB) in parallel and kept in a cache
    directory, as the marker of round 0; a round's marker differs only in
    its number, which the comparison allows for."""

    def __init__(self, jobs, cache):
        import pyte
        self.screens = {}
        todo = []
        for job in jobs:
            key = hashlib.sha1(repr((job, getattr(pyte, "__version__", ""), START, UTF8_LETTERS)).encode())
            path = os.path.join(cache, key.hexdigest()) if cache else None
            if path and os.path.exists(path):
                with open(path, encoding="utf-8") as f:
                    self.screens[job] = f.read().split("\n")
            else:
                todo.append((job, path))
        if todo:
            print("drawing %d reference screens with pyte..." % len(todo), file=sys.stderr)
            with multiprocessing.Pool(min(6, len(todo))) as pool:
                for (job, path), lines in zip(todo, pool.map(reference, [j for j, _ in todo])):
                    self.screens[job] = lines
                    if path:
                        os.makedirs(cache, exist_ok=True)
                        with open(path, "w", encoding="utf-8") as f:
                            f.write("\n".join(lines))

    def matches(self, job, lines, round_number):
        want = [line.replace("BENCH-END-%s-0" % job[0], "BENCH-END-%s-%d" % (job[0], round_number))
                for line in self.screens[job]]
        return [line.rstrip() for line in lines] == want


# == Panes ==

PANES = itertools.count(1)


class Pane:
    """A tmux server of its own with one 80x25 pane running command, and a
    control-mode client that reads the pane without starting a process."""

    def __init__(self, command, env=None):
        # A new socket per pane: a server being killed may still hold the last one.
        self.socket = "palven-bench-%d-%d" % (os.getpid(), next(PANES))
        self.base = ["tmux", "-L", self.socket, "-f", "/dev/null"]
        run_env = dict(os.environ)
        run_env.pop("TMUX", None)
        run_env.update(env or {})
        subprocess.run(self.base + ["new-session", "-d", "-s", "b", "-x", "80", "-y", "25", command],
                       check=True, env=run_env)
        self.env = run_env
        self.control = None

    def attach(self):
        """The control-mode client, attached once the program is up."""
        if self.control:
            return
        self.control = subprocess.Popen(self.base + ["-C", "attach", "-t", "b"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, env=self.env)
        self.out = self.control.stdout.fileno()
        self.buffer = b""
        self._block()  # the attach's own reply
        self.command("refresh-client -f no-output")

    def _line(self, deadline):
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.out], [], [], left)[0]:
                raise RuntimeError("no answer from the tmux control client; it said %r" % self.buffer[-300:])
            chunk = os.read(self.out, 65536)
            if not chunk:
                raise RuntimeError("the tmux control client ended")
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line

    def _block(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        out = []
        inside = False
        while True:
            line = self._line(deadline)
            if line.startswith(b"%begin"):
                inside = True
            elif inside and (line.startswith(b"%end") or line.startswith(b"%error")):
                return b"\n".join(out) + (b"\n" if out else b"")
            elif inside:
                out.append(line)

    def command(self, text):
        self.control.stdin.write(text.encode() + b"\n")
        self.control.stdin.flush()
        return self._block()

    def lines(self):
        if self.control:
            text = self.command("capture-pane -p -t b")
        else:
            text = subprocess.run(self.base + ["capture-pane", "-p", "-t", "b"], capture_output=True).stdout
        return text.decode("utf-8", "replace").split("\n")[:25]

    def wait_text(self, needle, timeout=30.0):
        deadline = time.monotonic() + timeout
        while not any(needle in line for line in self.lines()):
            if time.monotonic() > deadline:
                raise RuntimeError("timed out waiting for %r in the pane:\n%s" % (needle, "\n".join(self.lines())))
            time.sleep(0.01)

    def pane_pid(self):
        return int(subprocess.run(self.base + ["display-message", "-p", "-t", "b", "#{pane_pid}"],
                                  capture_output=True, check=True).stdout.split()[0])

    def close(self):
        if self.control:
            try:
                self.control.stdin.close()
            except OSError:
                pass
        subprocess.run(self.base + ["kill-server"], capture_output=True)
        if self.control:
            try:
                self.control.wait(5)
            except subprocess.TimeoutExpired:
                self.control.kill()
                self.control.wait()


def pty_pair():
    master, slave = pty.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    os.set_blocking(master, False)
    return master, slave, os.ttyname(slave)


def pump(fd, data, shown):
    """Writes data into fd as fast as it is taken, reading what comes back;
    once all is written, waits until shown() is true. Returns the seconds
    from the first byte written to the moment shown() was, and the bytes
    that came back."""
    received = bytearray()
    view = memoryview(data)
    start = time.monotonic()
    while view:
        if time.monotonic() - start > TIMEOUT:
            raise RuntimeError("the stream was not taken within %d s" % TIMEOUT)
        r, w, _ = select.select([fd], [fd], [], 1.0)
        if r:
            try:
                received += os.read(fd, 65536)
            except (BlockingIOError, ConnectionError):
                pass
        if w:
            try:
                view = view[os.write(fd, view[:65536]):]
            except BlockingIOError:
                pass
    while True:
        if shown():
            return time.monotonic() - start, bytes(received)
        if time.monotonic() - start > TIMEOUT:
            raise RuntimeError("no marker after %d s" % TIMEOUT)
        r, _, _ = select.select([fd], [], [], 0.0005)
        if r:
            try:
                received += os.read(fd, 65536)
            except (BlockingIOError, ConnectionError, OSError):
                pass


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


class Program:
    """One program in its pane for one round: run(stream) feeds a stream and
    returns (seconds, XOFF bytes, screen lines or None)."""

    geometry = "pane"
    slow = False

    def __init__(self, work):
        self.work = work
        self.master, self.slave, self.path = pty_pair()
        self.pane = None
        self.fd = self.master

    def start(self, command, ready, env=None, probe=False):
        """probe: the program shows nothing of its own; it is up once a line
        written into the pty shows."""
        self.pane = Pane(command, env)
        if probe:
            deadline = time.monotonic() + 30
            while not any(ready in line for line in self.pane.lines()):
                if time.monotonic() > deadline:
                    raise RuntimeError("%s shows nothing" % command)
                os.write(self.master, b"\r" + ready.encode() + b"\r\n")
                time.sleep(0.2)
        else:
            self.pane.wait_text(ready)
        self.pane.attach()

    def run(self, name, data, mark):
        text = mark.strip().decode()
        first, rows, _ = GEOMETRY[self.geometry]

        def shown():
            return any(text in line for line in self.pane.lines()[first:first + rows])
        seconds, back = pump(self.fd, data + mark, shown)
        lines = self.pane.lines()[first:first + rows]
        return seconds, back.count(XOFF), lines

    def settled(self):
        first, rows, _ = GEOMETRY[self.geometry]
        return self.pane.lines()[first:first + rows]

    def close(self):
        if self.pane:
            self.pane.close()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


class Bare(Program):
    def run(self, name, data, mark):
        slave = os.open(self.path, os.O_RDONLY | os.O_NOCTTY)
        reader = subprocess.Popen([BARE_READER, mark.strip().decode()], stdin=slave, stdout=subprocess.PIPE)
        os.close(slave)
        try:
            ended = reader.stdout.fileno()
            seconds, back = pump(self.fd, data + mark, lambda: select.select([ended], [], [], 0)[0])
        finally:
            if reader.poll() is None:
                reader.kill()  # no marker came
            reader.wait()
            reader.stdout.close()
        return seconds, back.count(XOFF), None


class Tmux(Program):
    def __init__(self, work):
        super().__init__(work)
        self.start("exec sh -c " + shlex.quote("echo cat is ready; exec cat " + shlex.quote(self.path)), "cat is ready")


class Palven(Program):
    geometry = "palven"

    def __init__(self, work, binary, endpoint=None, charset=""):
        super().__init__(work)
        self.dir = tempfile.mkdtemp(prefix="palven-bench-", dir=work)
        self.endpoint = endpoint or self.path
        command = "cd %s && exec env PALVEN_COM1=%s PALVEN_COM2=/nonexistent PALVEN_CHARSET=%s TERM=xterm-256color " \
                  "COLORTERM= %s" % (shlex.quote(self.dir), shlex.quote(self.endpoint), shlex.quote(charset),
                                     shlex.quote(os.path.abspath(binary)))
        self.pane = Pane(command)

    def ready(self):
        self.pane.wait_text("Press ALT key for Function Menu")
        self.pid = self.pane.pane_pid()  # the pane's shell exec'd palven
        with open("/proc/%d/comm" % self.pid) as f:
            if f.read().strip() != "palven":
                raise RuntimeError("the pane's process is not palven")
        self.pane.attach()

    def rss(self):
        return peak_rss_kib(self.pid)

    def main_flow_ns(self):
        """Nanoseconds the main flow (the process's first thread) has run."""
        with open("/proc/%d/task/%d/schedstat" % (self.pid, self.pid)) as f:
            return int(f.read().split()[0])

    def run(self, name, data, mark):
        before = self.main_flow_ns()
        seconds, xoffs, lines = super().run(name, data, mark)
        self.busy = (self.main_flow_ns() - before) / 1e9 / seconds
        return seconds, xoffs, lines


class PalvenPty(Palven):
    def __init__(self, work, binary, charset=""):
        super().__init__(work, binary, charset=charset)
        self.ready()


class PalvenTcp(Palven):
    def __init__(self, work, binary):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        super().__init__(work, binary, "tcp:127.0.0.1:%d" % self.server.getsockname()[1])
        self.server.settimeout(30)
        self.connection, _ = self.server.accept()
        self.connection.setblocking(False)
        self.fd = self.connection.fileno()
        self.ready()

    def close(self):
        super().close()
        self.connection.close()
        self.server.close()


class Picocom(Program):
    def __init__(self, work):
        super().__init__(work)
        self.start("exec picocom -b 115200 " + shlex.quote(self.path), "Terminal ready")


class Screen(Program):
    slow = True

    def __init__(self, work):
        super().__init__(work)
        rc = os.path.join(work, "screenrc")
        with open(rc, "w") as f:
            f.write("startup_message off\n")
        sockets = tempfile.mkdtemp(prefix="screen-", dir=work)
        os.chmod(sockets, 0o700)
        self.start("exec screen -c %s %s 115200" % (shlex.quote(rc), shlex.quote(self.path)), "screen is ready",
                   env={"SCREENDIR": sockets, "HOME": work}, probe=True)


class Tio(Program):
    slow = True

    def __init__(self, work):
        super().__init__(work)
        self.start("exec tio " + shlex.quote(self.path), "Connected", env={"HOME": work})


class Minicom(Program):
    slow = True
    geometry = "minicom"

    def __init__(self, work):
        super().__init__(work)
        home = os.path.join(work, "home")
        os.makedirs(home, exist_ok=True)
        # An empty personal configuration: nothing of the user's is loaded.
        with open(os.path.join(home, ".minirc.dfl"), "w") as f:
            f.write("pu statusline   enabled\n")
        self.start("exec env -u MINICOM HOME=%s minicom -D %s -o" % (shlex.quote(home), shlex.quote(self.path)),
                   "Welcome to minicom", env={"HOME": home, "TERM": "xterm-256color", "LANG": "C.UTF-8"})


def median_range(values, digits):
    """The median and, after it, the range: "57.4 55-60"; the range to a
    digit less where its figures reach 10."""
    if not values:
        return "-"
    range_digits = digits - 1 if min(values) >= 10 else digits
    return "%.*f %.*f-%.*f" % (digits, statistics.median(values), range_digits, min(values),
                                range_digits, max(values))


def table(title, rows, columns, cell, note=""):
    cells = {(r, c): cell(r, c) for r in rows for c in columns}
    width = max(len(x) for x in list(cells.values()) + list(columns)) + 2
    label = max([len(title)] + [len(r) for r in rows]) + 1
    print()
    print(title.ljust(label) + "".join(c.rjust(width) for c in columns) + note)
    for r in rows:
        print(r.ljust(label) + "".join(cells[(r, c)].rjust(width) for c in columns))


def start(name, make, work, attempts=3):
    """make(work), again after a start that did not come up (now and then a
    tmux control client does not answer)."""
    for attempt in range(attempts):
        try:
            return make(work)
        except RuntimeError as e:
            if attempt + 1 == attempts:
                raise
            print("%s did not start (%s); again" % (name, e), file=sys.stderr)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--palven", default=os.path.join(os.path.dirname(here), "build-bench", "palven"))
    ap.add_argument("--mb", type=float, default=20, help="MB per stream (default 20)")
    ap.add_argument("--slow-mb", type=float, default=0.5,
                    help="MB per stream for screen, tio and minicom, which take 0.5-10 MB/s (default 0.5)")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--only", default="", help="programs to run, comma-separated")
    ap.add_argument("--streams", default=",".join(ORDER))
    ap.add_argument("--cache", default=None, help="directory keeping the reference screens")
    ap.add_argument("--bare-reader", default=None, help="the bare_reader binary (default: beside --palven)")
    args = ap.parse_args()
    if shutil.which("tmux") is None:
        sys.exit("tmux is needed")
    binary = args.palven
    global BARE_READER
    BARE_READER = args.bare_reader or os.path.join(os.path.dirname(os.path.abspath(binary)), "bare_reader")
    if not os.access(BARE_READER, os.X_OK):
        sys.exit("%s is needed (the bare_reader target of the benchmarks)" % BARE_READER)
    programs = [
        ("bare", Bare),
        ("palven", lambda work: PalvenPty(work, binary)),
        ("palven8", lambda work: PalvenPty(work, binary, "utf-8")),
        ("tcp", lambda work: PalvenTcp(work, binary)),
        ("tmux", Tmux),
        ("picocom", Picocom),
        ("screen", Screen),
        ("tio", Tio),
        ("minicom", Minicom),
    ]
    programs = [(n, p) for n, p in programs if n in ("bare", "palven", "palven8", "tcp", "tmux") or shutil.which(n)]
    if args.only:
        wanted = args.only.split(",")
        programs = [(n, p) for n, p in programs if n in wanted]
    names = [n for n, _ in programs]
    streams = [s for s in args.streams.split(",") if s in STREAMS]
    # palven8, palven told its hosts speak UTF-8, takes the utf8 stream only.
    runs = {n: [s for s in streams if n != "palven8" or s == "utf8"] for n in names}
    slow_names = {"screen", "tio", "minicom"}
    sizes = {n: int((args.slow_mb if n in slow_names else args.mb) * 1e6) for n in names}

    def geometry(n):
        return {"palven": "palven", "palven8": "palven", "tcp": "palven", "minicom": "minicom"}.get(n, "pane")

    def jobs_for(n, s):
        if n == "bare":
            return []
        first, rows, deccolm = GEOMETRY[geometry(n)]
        texts = ["utf-8", "cp437", "dropped"] if s == "utf8" and geometry(n) == "palven" else ["utf-8"]
        return [(s, sizes[n], rows, deccolm == "deccolm", t) for t in texts]
    jobs = sorted({j for n in names for s in runs[n] for j in jobs_for(n, s)})
    refs = References(jobs, args.cache)
    data = {(s, size): stream_bytes(s, size) for s in streams for size in set(sizes.values())}

    rate = {(n, s): [] for n in names for s in streams}          # MB/s per round
    by_round = {}                                                  # (n, s, round) -> MB/s
    xoff = {(n, s): [] for n in names for s in streams}
    busy = {(n, s): [] for n in names for s in streams}  # palven's main flow: CPU time / wall time
    differs = {(n, s): 0 for n in names for s in streams}
    lost = {(n, s): 0 for n in names for s in streams}  # runs whose marker never showed
    palven_text = {}
    rss = []
    work = tempfile.mkdtemp(prefix="palven-bench-")
    began = time.monotonic()
    try:
        for round_number in range(1, max(1, args.rounds) + 1):
            for n, make in programs:
                program = start(n, make, work)
                try:
                    # A first line, not timed: the path is up end to end
                    # (palven's tcp: reader first looks a second after the
                    # connection is made).
                    warm = True
                    try:
                        program.run("warm-up", START, marker("warm-up", round_number))
                    except RuntimeError as e:
                        print("%s, round %d: the first line did not show: %s" % (n, round_number, e), file=sys.stderr)
                        for s in runs[n]:
                            lost[(n, s)] += 1
                        warm = False
                    for s in runs[n] if warm else []:
                        payload = data[(s, sizes[n])]
                        mark = marker(s, round_number)
                        try:
                            seconds, xoffs, lines = program.run(s, payload, mark)
                            # The limit is the best the bare pty does in the
                            # round: a run slowed by other work on the machine
                            # is no limit.
                            for _ in range(BARE_RUNS - 1 if n == "bare" else 0):
                                seconds = min(seconds, program.run(s, payload, mark)[0])
                        except RuntimeError as e:
                            # Counted and shown; the program's other streams
                            # wait for the next round.
                            lost[(n, s)] += 1
                            try:
                                screen = program.settled() if program.pane else []
                            except RuntimeError:
                                screen = ["(not readable)"]
                            print("%s, %s, round %d: %s; the screen:\n%s" % (
                                n, s, round_number, e, "\n".join(screen)), file=sys.stderr)
                            break
                        value = len(payload) / seconds / 1e6
                        rate[(n, s)].append(value)
                        by_round[(n, s, round_number)] = value
                        xoff[(n, s)].append(xoffs)
                        if isinstance(program, Palven):
                            busy[(n, s)].append(program.busy)
                        if lines is None:
                            continue
                        candidates = jobs_for(n, s)
                        deadline = time.monotonic() + SETTLE
                        while True:
                            good = [j for j in candidates if refs.matches(j, lines, round_number)]
                            if good or time.monotonic() > deadline:
                                break
                            time.sleep(0.05)
                            lines = program.settled()
                        if not good:
                            differs[(n, s)] += 1
                        elif s == "utf8" and geometry(n) == "palven":
                            palven_text.setdefault(n, set()).add(good[0][4])
                    if isinstance(program, Palven):
                        rss.append(program.rss())
                finally:
                    program.close()
            print("round %d of %d done, %.0f s in all" % (round_number, args.rounds, time.monotonic() - began),
                  file=sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    rounds = max(1, args.rounds)
    print("%d interleaved rounds: median, then the range; MB/s = 10^6 bytes a second" % rounds)
    print("MB per stream: %s" % ", ".join("%s %g" % (n, sizes[n] / 1e6) for n in names))
    readings = {"utf-8": "UTF-8", "cp437": "CP437 bytes", "dropped": "7-bit text (bytes from 80h dropped)"}
    for n in ("palven", "palven8", "tcp"):
        if "utf8" in streams and n in names:
            print("utf8: %s (PALVEN_CHARSET=%s) shows it as %s" % (
                n, "utf-8" if n == "palven8" else "", " / ".join(readings[t] for t in sorted(palven_text.get(n, ())))
                or "neither (its screen differs)"))
    table("MB/s", names, streams, lambda n, s: median_range(rate[(n, s)], 1) if s in runs[n] else "-")

    faults = []

    def ratio(pair, s):
        a, b = pair.split("/")
        values = [by_round[(a, s, r)] / by_round[(b, s, r)] for r in range(1, rounds + 1)
                  if (a, s, r) in by_round and (b, s, r) in by_round]
        if b == "bare" and any(v > 1.0 for v in values):
            faults.append("%s, %s" % (a, s))
            return median_range(values, 2) + " !"
        return median_range(values, 2)
    if "bare" in names:
        # tcp: takes no pty: the bare pty is no limit of it.
        table("against the bare pty", [n + "/bare" for n in names if n not in ("bare", "tcp")], streams, ratio)
        if faults:
            print("   ! faster than the bare pty in a round, a measuring fault: %s" % "; ".join(faults))
    pairs = ["palven/" + n for n in names if n not in ("bare", "palven", "palven8") and "palven" in names]
    if pairs:
        table("palven's ratio by round", pairs, streams, ratio)
    table("XOFF", names, streams,
          lambda n, s: "%d, %d" % (statistics.median(xoff[(n, s)]), max(xoff[(n, s)])) if xoff[(n, s)] else "-",
          "   bytes sent per run: median, max")
    busy_names = [n for n in names if any(busy[(n, s)] for s in streams)]
    if busy_names:
        table("main flow", busy_names, streams, lambda n, s: median_range(busy[(n, s)], 2) if busy[(n, s)] else "-",
              "   palven's main flow: its CPU time over the run's wall time")
    table("screen", [n for n in names if n != "bare"], streams,
          lambda n, s: "%d of %d" % (differs[(n, s)], rounds) if s in runs[n] else "-",
          "   runs whose screen differs from pyte's")
    if any(lost.values()):
        table("no marker", names, streams, lambda n, s: "%d of %d" % (lost[(n, s)], rounds) if s in runs[n] else "-",
              "   runs whose marker never showed (see above)")
    if rss:
        top = max(r for r in rss if r)
        print()
        print("palven peak RSS: %.2f MiB (%d KiB)" % (top / 1024, top))


if __name__ == "__main__":
    main()
