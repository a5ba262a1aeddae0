#!/usr/bin/env python3
"""ZMODEM speed of the real binary beside lrzsz's own pair.

Every case moves the same random file through a socat pty pair, the host's
lrzsz program on one end:

  pair       sz sending to rz on the other end: what palven is measured against
  receive    sz sending to palven, which starts the download by itself
  send       rz asking, palven sending (the Transfer screen opens, Enter sends)

For each the wall time (from the host program's start to the file complete
on the receiving side) and the CPU time of both ends (the two lrzsz
programs, or palven and its lrzsz peer). Then the line's rate: sz sending
to palven, and palven sending to rz, through a forwarder that lets through
11520 bytes a second each way (115200 baud, 8N1), payload bytes per second
of the transfer against that rate.

  bench/zmodem_bench.py [--palven PATH] [--rounds N] [--sizes MIB,...] [--paced-kib N]
"""

import argparse
import os
import pty
import random
import resource
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Session, wait_for  # noqa: E402

TIMEOUT = 300.0
LINE_RATE = 11520


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


class SocatLine:
    def __init__(self, work):
        self.a = os.path.join(work, "a")
        self.b = os.path.join(work, "b")
        self.proc = subprocess.Popen(["socat", "PTY,link=%s,raw,echo=0" % self.a, "PTY,link=%s,raw,echo=0" % self.b],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(self.a) and os.path.exists(self.b), what="socat's ptys")

    def close(self):
        self.proc.terminate()
        self.proc.wait()


class PacedLine:
    """Two raw ptys and a thread between them that passes at most rate bytes
    a second each way."""

    def __init__(self, rate):
        self.rate = rate
        self.ma, sa = pty.openpty()
        self.mb, sb = pty.openpty()
        tty.setraw(sa)
        tty.setraw(sb)
        self.slaves = (sa, sb)
        self.a, self.b = os.ttyname(sa), os.ttyname(sb)
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        budget = {self.ma: 0.0, self.mb: 0.0}
        other = {self.ma: self.mb, self.mb: self.ma}
        last = time.monotonic()
        while not self.stopping:
            now = time.monotonic()
            for fd in budget:
                budget[fd] = min(budget[fd] + (now - last) * self.rate, self.rate / 50)
            last = now
            ready, _, _ = select.select(list(budget), [], [], 0.005)
            for fd in ready:
                if budget[fd] < 1:
                    continue
                try:
                    data = os.read(fd, int(budget[fd]))
                except OSError:
                    continue
                budget[fd] -= len(data)
                view = memoryview(data)
                while view:
                    try:
                        view = view[os.write(other[fd], view):]
                    except BlockingIOError:
                        time.sleep(0.0005)
            time.sleep(0.001)

    def close(self):
        self.stopping = True
        self.thread.join()
        for fd in (self.ma, self.mb) + self.slaves:
            os.close(fd)


def host(command, device, cwd):
    return subprocess.Popen("exec %s <%s >%s 2>/dev/null" % (command, device, device), shell=True, cwd=cwd)


def pair(work, data):
    os.makedirs(work, exist_ok=True)
    src, dst = os.path.join(work, "src"), os.path.join(work, "dst")
    for d in (src, dst):
        shutil.rmtree(d, ignore_errors=True)
        os.mkdir(d)
    with open(os.path.join(src, "f.bin"), "wb") as f:
        f.write(data)
    line = SocatLine(work)
    try:
        cpu = children_cpu()
        start = time.monotonic()
        sender = host("sz f.bin", line.a, src)
        receiver = host("rz", line.b, dst)
        assert sender.wait(TIMEOUT) == 0 and receiver.wait(TIMEOUT) == 0
        wall = time.monotonic() - start
        assert read(os.path.join(dst, "f.bin")) == data
        return wall, children_cpu() - cpu
    finally:
        line.close()


class PalvenEnd:
    def __init__(self, palven, work, endpoint):
        self.pc = os.path.join(work, "pc")
        self.far = os.path.join(work, "far")
        for d in (self.pc, self.far):
            shutil.rmtree(d, ignore_errors=True)
            os.mkdir(d)
        self.s = Session(palven, args=(endpoint, "-b", "115200"), cwd=self.pc, host=False)
        self.s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        self.pid = self.s.pid()

    def receive(self, data, device, name):
        with open(os.path.join(self.far, name), "wb") as f:
            f.write(data)
        cpu, palven_cpu = children_cpu(), self.s.cpu_seconds(self.pid)
        start = time.monotonic()
        sender = host("sz %s" % name, device, self.far)
        assert sender.wait(TIMEOUT) == 0
        target = os.path.join(self.pc, name)
        wait_for(lambda: read(target) == data, TIMEOUT, "the file")
        os.remove(target)
        wall = time.monotonic() - start
        cpu = children_cpu() - cpu + self.s.cpu_seconds(self.pid) - palven_cpu
        self.s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        wait_for(lambda: "ZMODEM" not in self.s.text(), TIMEOUT, "the window to close")
        return wall, cpu

    def send(self, data, device, name):
        with open(os.path.join(self.pc, name), "wb") as f:
            f.write(data)
        receiver = host("rz", device, self.far)
        self.s.wait_text("Transfer Setup Mode")
        self.s.keys("C-End")
        self.s.literal(name)
        cpu, palven_cpu = children_cpu(), self.s.cpu_seconds(self.pid)
        start = time.monotonic()
        self.s.keys("Enter")
        assert receiver.wait(TIMEOUT) == 0
        wall = time.monotonic() - start
        cpu = children_cpu() - cpu + self.s.cpu_seconds(self.pid) - palven_cpu
        assert read(os.path.join(self.far, name)) == data
        os.remove(os.path.join(self.pc, name))
        wait_for(lambda: "ZMODEM" not in self.s.text() and "Transfer Setup" not in self.s.text(), TIMEOUT,
                 "the terminal back")
        return wall, cpu

    def close(self):
        self.s.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--palven", default="build/palven")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--sizes", default="1,16")
    ap.add_argument("--paced-kib", type=int, default=128)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="palven-zbench-")
    try:
        print("%-10s %6s %10s %10s %10s %10s" % ("case", "MiB", "wall s", "cpu s", "wall/pair", "cpu/pair"))
        for mib in (int(x) for x in args.sizes.split(",")):
            data = random.Random(mib).randbytes(mib * 1024 * 1024)
            times = {"pair": [], "receive": [], "send": []}
            line = SocatLine(work)
            end = PalvenEnd(args.palven, work, line.a)
            try:
                for r in range(args.rounds):
                    times["pair"].append(pair(os.path.join(work, "p"), data))
                    times["receive"].append(end.receive(data, line.b, "r%d.bin" % r))
                    times["send"].append(end.send(data, line.b, "s%d.bin" % r))
            finally:
                end.close()
                line.close()
            med = {k: (statistics.median(w for w, _ in v), statistics.median(c for _, c in v)) for k, v in times.items()}
            for k in ("pair", "receive", "send"):
                w, c = med[k]
                print("%-10s %6d %10.3f %10.3f %10.2f %10.2f" % (k, mib, w, c, w / med["pair"][0], c / med["pair"][1]))
        print()
        print("At 115200 baud (%d bytes/s each way), %d KiB:" % (LINE_RATE, args.paced_kib))
        data = random.Random(7).randbytes(args.paced_kib * 1024)
        line = PacedLine(LINE_RATE)
        end = PalvenEnd(args.palven, work, line.a)
        try:
            for case in ("receive", "send"):
                wall, _ = getattr(end, case)(data, line.b, "paced-%s.bin" % case)
                rate = len(data) / wall
                print("  %-8s %8.1f s %8.0f bytes/s  %5.1f%% of the line" % (case, wall, rate, 100 * rate / LINE_RATE))
        finally:
            end.close()
            line.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
