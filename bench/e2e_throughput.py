#!/usr/bin/env python3
"""End-to-end throughput of the real binary beside tmux and minicom.

The same two streams as bench_emulator (the same generator): "mixed" (text,
SGR colours, cursor moves, line feeds that scroll) and "plain" (lines of
printable text with CR LF), 20 MB each by default.

  palven   reads the stream from a pty endpoint; this script holds the pty
           master, writes the stream as fast as palven takes it, ends it with
           ESC [ c and times until the reply ESC [ ? 1 ; 2 c arrives.
  tmux     a detached tmux pane running `cat FILE` (tmux parses everything
           into its grid); timed until the pane signals `tmux wait-for`.
  minicom  minicom -D on a pty inside a tmux pane, fed the stream through the
           master; timed until a marker at the end of the stream shows.

Prints MB/s (10^6 bytes per second) for each, the best of --runs runs (other
work on the machine only ever slows a run down; the peers take turns), the
ratios palven/tmux and palven/minicom, and palven's peak resident memory
(VmHWM).

  bench/e2e_throughput.py [--palven PATH] [--mb N] [--runs N] [--no-minicom]
"""

import argparse
import os
import pty
import select
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import tty

DA_QUERY = b"\x1b[c"
DA_REPLY = b"\x1b[?1;2c"
MARKER = b"PALVEN-BENCH-END-OF-STREAM"
TIMEOUT = 300.0


class Random:
    """The generator of bench_emulator, so both benchmarks measure the same bytes."""

    def __init__(self):
        self.state = 12345

    def below(self, n):
        self.state = (self.state * 1103515245 + 12345) & 0xFFFFFFFF
        return (self.state >> 8) % n


def mixed_block(size):
    r = Random()
    out = []
    total = 0
    while total < size:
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
        text = "".join(line) + "\r\n"
        out.append(text)
        total += len(text)
    return "".join(out).encode("latin-1")


def plain_block(size):
    r = Random()
    out = []
    total = 0
    while total < size:
        text = "".join(chr(0x20 + r.below(95)) for _ in range(79)) + "\r\n"
        out.append(text)
        total += len(text)
    return "".join(out).encode("latin-1")


def stream(block, size):
    """block repeated to size bytes, cut after a whole line, so no sequence is
    left unfinished before the end marker or query."""
    data = (block * (size // len(block) + 1))[:size]
    return data[:data.rfind(b"\n") + 1]


class Tmux:
    def __init__(self, command, env=None):
        self.socket = "palven-bench-%d-%d" % (os.getpid(), id(self))
        self.base = ["tmux", "-L", self.socket, "-f", "/dev/null"]
        run_env = dict(os.environ)
        run_env.pop("TMUX", None)
        run_env.update(env or {})
        subprocess.run(self.base + ["new-session", "-d", "-s", "b", "-x", "80", "-y", "25", command],
                       check=True, env=run_env)

    def run(self, *args, **kw):
        return subprocess.run(self.base + list(args), check=True, capture_output=True, **kw).stdout

    def text(self):
        return self.run("capture-pane", "-p", "-t", "b").decode("utf-8", "replace")

    def wait_text(self, needle, timeout=30.0):
        deadline = time.monotonic() + timeout
        while needle not in self.text():
            if time.monotonic() > deadline:
                raise RuntimeError("timed out waiting for %r in the pane:\n%s" % (needle, self.text()))
            time.sleep(0.02)

    def pane_pid(self):
        return int(self.run("display-message", "-p", "-t", "b", "#{pane_pid}").split()[0])

    def close(self):
        subprocess.run(self.base + ["kill-server"], capture_output=True)


def pty_pair():
    master, slave = pty.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    os.set_blocking(master, False)
    return master, slave, os.ttyname(slave)


def pump(master, data, done):
    """Writes data into the pty master as fast as the reader takes it, reads
    what comes back, until done(received) is true. Returns the seconds from
    the first byte written to done."""
    received = bytearray()
    view = memoryview(data)
    start = time.monotonic()
    while not done(received):
        if time.monotonic() - start > TIMEOUT:
            raise RuntimeError("no end of stream after %d s" % TIMEOUT)
        r, w, _ = select.select([master], [master] if view else [], [], 1.0)
        if r:
            try:
                received += os.read(master, 65536)
            except BlockingIOError:
                pass
        if w:
            try:
                n = os.write(master, view[:65536])
                view = view[n:]
            except BlockingIOError:
                pass
    return time.monotonic() - start


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


def child_pid(parent, name):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        r = subprocess.run(["pgrep", "-P", str(parent), "-x", name], capture_output=True, text=True)
        if r.stdout.split():
            return int(r.stdout.split()[0])
        time.sleep(0.02)
    raise RuntimeError("no %s process" % name)


def run_palven(palven, streams):
    master, slave, path = pty_pair()
    work = tempfile.mkdtemp(prefix="palven-bench-")
    command = "cd %s && exec env PALVEN_COM1=%s TERM=xterm-256color COLORTERM= %s" % (
        shlex.quote(work), shlex.quote(path), shlex.quote(os.path.abspath(palven)))
    t = Tmux(command)
    try:
        t.wait_text("Press ALT key for Function Menu")
        pid = t.pane_pid()  # the pane's shell exec'd palven
        with open("/proc/%d/comm" % pid) as f:
            if f.read().strip() != "palven":
                raise RuntimeError("the pane's process is not palven")
        results = {}
        for name, data in streams:
            seconds = pump(master, data + DA_QUERY, lambda got: DA_REPLY in got)
            results[name] = len(data) / seconds / 1e6
        results["rss"] = peak_rss_kib(pid)
        return results
    finally:
        t.close()
        os.close(master)
        os.close(slave)
        shutil.rmtree(work, ignore_errors=True)


def run_tmux(streams, work):
    results = {}
    for name, data in streams:
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data)
        t = Tmux("sh -c " + shlex.quote(
            "tmux wait-for go; cat %s; tmux wait-for -S done; sleep 600" % shlex.quote(path)))
        try:
            # The pane's tmux finds the server through $TMUX.
            waiter = subprocess.Popen(t.base + ["wait-for", "done"])
            time.sleep(0.2)  # let the pane's shell reach its wait-for
            start = time.monotonic()
            t.run("wait-for", "-S", "go")
            waiter.wait(timeout=TIMEOUT)
            results[name] = len(data) / (time.monotonic() - start) / 1e6
        finally:
            t.close()
    return results


def run_minicom(streams, work):
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    # An empty personal configuration: nothing of the user's is loaded.
    with open(os.path.join(home, ".minirc.dfl"), "w") as f:
        f.write("pu statusline   enabled\n")
    results = {}
    for name, data in streams:
        master, slave, path = pty_pair()
        env = {"HOME": home, "TERM": "xterm-256color", "MINICOM": "", "LANG": "C.UTF-8"}
        t = Tmux("exec env -u MINICOM HOME=%s minicom -D %s -o" % (shlex.quote(home), shlex.quote(path)),
                 env=env)
        try:
            t.wait_text("Welcome to minicom")
            payload = data + b"\r\n" + MARKER + b"\r\n"
            finished = threading.Event()
            seen = []

            def watch():
                while not finished.is_set():
                    if MARKER.decode() in t.text():
                        seen.append(time.monotonic())
                        finished.set()
                        return
                    time.sleep(0.02)
            watcher = threading.Thread(target=watch, daemon=True)
            start = time.monotonic()
            watcher.start()
            pump(master, payload, lambda got: finished.is_set())
            watcher.join(TIMEOUT)
            results[name] = len(data) / (seen[0] - start) / 1e6
        finally:
            t.close()
            os.close(master)
            os.close(slave)
    return results


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--palven", default=os.path.join(os.path.dirname(here), "build-bench", "palven"))
    ap.add_argument("--mb", type=int, default=20)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--no-minicom", action="store_true")
    args = ap.parse_args()
    if shutil.which("tmux") is None:
        sys.exit("tmux is needed")
    size = args.mb * 1000 * 1000
    # 2 MB of each generator, repeated: the first 2 MB are exactly
    # bench_emulator's bytes, the rest the same mixture again.
    streams = [("mixed", stream(mixed_block(2 * 1000 * 1000), size)),
               ("plain", stream(plain_block(2 * 1000 * 1000), size))]
    peers = [("palven", lambda work: run_palven(args.palven, streams)),
             ("tmux", lambda work: run_tmux(streams, work))]
    if not args.no_minicom and shutil.which("minicom"):
        peers.append(("minicom", lambda work: run_minicom(streams, work)))
    best = {peer: {} for peer, _ in peers}
    work = tempfile.mkdtemp(prefix="palven-bench-")
    try:
        for _ in range(max(1, args.runs)):
            for peer, run in peers:
                for key, value in run(work).items():
                    if key == "rss":
                        best[peer][key] = max(best[peer].get(key) or 0, value or 0) or None
                    else:
                        best[peer][key] = max(best[peer].get(key, 0.0), value)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    rows = [(peer, best[peer]) for peer, _ in peers]
    print("best of %d run%s" % (max(1, args.runs), "" if args.runs == 1 else "s"))

    ours = rows[0][1]
    print("%-9s %12s %12s" % ("peer", "MB/s mixed", "MB/s plain"))
    for peer, r in rows:
        print("%-9s %12.1f %12.1f" % (peer, r["mixed"], r["plain"]))
    for peer, r in rows[1:]:
        print("palven/%-8s %8.1fx %11.1fx" % (peer, ours["mixed"] / r["mixed"], ours["plain"] / r["plain"]))
    rss = ours["rss"]
    print("palven peak RSS: %s" % ("%.2f MiB (%d KiB)" % (rss / 1024, rss) if rss else "unknown"))
    print("targets: >= 2x tmux, >= 10x minicom, peak RSS < 8 MiB")


if __name__ == "__main__":
    main()
