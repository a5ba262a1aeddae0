#!/usr/bin/python3
"""How soon a host's bytes show on the screen: palven beside picocom.

    echo_latency.py --palven PATH [--rounds N] [--samples N]

Each program runs on an 80x25 pseudo-terminal that this script plays (it
feeds what the program draws to pyte and answers DA1), with its line on a
second pseudo-terminal whose master is the host. Two measures, each from the
moment the bytes are written to the moment the screen shows them:

  line  the host writes a line, 0-20 ms after the last one showed (so some
        come within a frame period of the one before);
  echo  a key is typed, the host echoes it at once (a shell's echo), and
        the clock stops when the echoed letter stands on the screen.

The programs take turns, round by round, so both see the same machine. The
table gives the median, the 99th percentile, the longest time and how many
took longer than a 60 Hz frame period (16.7 ms).
"""

import argparse
import fcntl
import os
import pty
import random
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

import pyte

FRAME_MS = 1000.0 / 60.0


class Screen:
    """The user's terminal: what the program draws, as pyte shows it."""

    def __init__(self, master):
        self.master = master
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.cond = threading.Condition()
        self.fed_at = 0.0
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        tail = b""
        while not self.stop:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            at = time.monotonic()
            if not data:
                return
            tail = (tail + data)[-16:]
            for query in (b"\x1b[c", b"\x1b[0c"):
                if query in tail:
                    os.write(self.master, b"\x1b[?62;22c")
                    tail = b""
            with self.cond:
                try:
                    self.stream.feed(data)
                except TypeError:
                    pass  # a sequence this pyte cannot take (as a program leaves)
                self.fed_at = at
                self.cond.notify_all()

    def wait(self, shown, timeout=5.0):
        """Waits until shown(screen) holds; returns when the bytes that made
        it so were read, or None."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while not shown(self.screen):
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)
            return self.fed_at

    def close(self):
        self.stop = True
        self.thread.join()


def raw(fd):
    attrs = termios.tcgetattr(fd)
    tty.setraw(fd)
    return attrs


def drain(fd, quiet):
    while select.select([fd], [], [], quiet)[0]:
        try:
            if not os.read(fd, 65536):
                return
        except OSError:
            return


class Program:
    def __init__(self, name, argv, env_for_line):
        self.name = name
        self.argv = argv
        self.env_for_line = env_for_line

    def start(self):
        self.host, line_slave = pty.openpty()
        raw(line_slave)
        raw(self.host)
        self.line_slave = line_slave
        line_path = os.ttyname(line_slave)
        self.work = tempfile.mkdtemp(prefix="palven-echo-")
        self.term, term_slave = pty.openpty()
        fcntl.ioctl(term_slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        env = dict(os.environ, TERM="xterm-256color")
        env.pop("COLORTERM", None)
        env.update(self.env_for_line(line_path))
        argv = [a.replace("{line}", line_path) for a in self.argv]
        self.proc = subprocess.Popen(argv, stdin=term_slave, stdout=term_slave, stderr=term_slave, cwd=self.work,
                                     env=env, start_new_session=True,
                                     preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(term_slave)
        self.screen = Screen(self.term)
        # Up when a line from the host shows.
        for attempt in range(100):
            probe = "probe %d" % attempt
            os.write(self.host, ("\r\n" + probe + "\r\n").encode())
            if self.screen.wait(lambda s: any(probe in line for line in s.display), 0.2) is not None:
                break
        else:
            raise RuntimeError(self.name + " did not show the host's lines")
        drain(self.host, 0.3)

    def lines(self, count, rng):
        times = []
        for n in range(count):
            text = "line %06d" % n
            start = time.monotonic()
            os.write(self.host, (text + "\r\n").encode())
            shown = self.screen.wait(lambda s: any(text in line for line in s.display))
            if shown is None:
                raise RuntimeError(self.name + ": a line did not show")
            times.append((shown - start) * 1000)
            time.sleep(rng.uniform(0, 0.020))
        return times

    def echoes(self, count, rng):
        times = []
        os.write(self.host, b"\r\n")
        time.sleep(0.05)
        for n in range(count):
            letter = chr(ord("a") + n % 26)
            if n % 40 == 0:
                os.write(self.host, b"\r\n")
                time.sleep(0.02)
            with self.screen.cond:
                x, y = self.screen.screen.cursor.x, self.screen.screen.cursor.y

            def shown(s):
                return s.cursor.y == y and s.cursor.x == x + 1 and s.buffer[y][x].data == letter

            start = time.monotonic()
            os.write(self.term, letter.encode())
            got = b""
            while not got:
                select.select([self.host], [], [], 2.0)
                got = bytes(b for b in os.read(self.host, 4096) if b not in (0x11, 0x13))
            os.write(self.host, got)
            at = self.screen.wait(shown)
            if at is None:
                raise RuntimeError(self.name + ": an echo did not show")
            times.append((at - start) * 1000)
            time.sleep(rng.uniform(0, 0.020))
        return times

    def stop(self):
        os.killpg(self.proc.pid, signal.SIGTERM)
        try:
            self.proc.wait(3)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.screen.close()
        for fd in (self.term, self.host, self.line_slave):
            os.close(fd)
        shutil.rmtree(self.work, ignore_errors=True)


def summary(times):
    times = sorted(times)
    n = len(times)
    p99 = times[min(n - 1, (n * 99 + 99) // 100 - 1)]
    over = sum(1 for t in times if t > FRAME_MS)
    return "median %6.2f ms  p99 %6.2f ms  max %6.2f ms  over a frame %d of %d" % (
        times[n // 2], p99, times[-1], over, n)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--palven", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--samples", type=int, default=150)
    args = parser.parse_args()
    palven = os.path.realpath(args.palven)
    programs = [Program("palven", [palven], lambda line: {"PALVEN_COM1": line, "PALVEN_COM2": "/nonexistent"})]
    if shutil.which("picocom"):
        programs.append(Program("picocom", ["picocom", "-q", "{line}"], lambda line: {}))
    results = {(p.name, m): [] for p in programs for m in ("line", "echo")}
    rng = random.Random(22)
    for _ in range(args.rounds):
        for p in programs:
            p.start()
            try:
                results[(p.name, "line")] += p.lines(args.samples, rng)
                results[(p.name, "echo")] += p.echoes(args.samples, rng)
            finally:
                p.stop()
    for (name, measure), times in results.items():
        print("%-8s %-5s %s" % (name, measure, summary(times)))


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main())
