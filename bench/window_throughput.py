#!/usr/bin/env python3
"""The window beside the console frontend: how fast each takes a host's flood.

The host is an exec: program that touches a start file, writes a text of
SIZE MiB (lines of mixed text with colour changes) and touches an end file;
the time between the two files is how long palven took to read and draw
it, less the few KiB the pty still holds. The console frontend runs in an
80x25 tmux pane, the window (--window) on a private Xvfb; rounds take turns.
Medians and ranges, MB/s; palven's CPU time (all its threads) for a MB; and
the window's rate over the console's of the round before it, which a
machine whose load changes between rounds sways less than the rates.

    bench/window_throughput.py --palven build/palven [--size 20] [--rounds 3]
"""

import argparse
import os
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from test_window import Display  # noqa: E402


def make_text(path, mib):
    line = ("\x1b[1;33m%06d\x1b[0m the quick brown fox jumps over the lazy dog \x1b[7mreverse\x1b[0m "
            "0123456789 abcdefghij\r\n")
    with open(path, "w") as f:
        n, size = 0, 0
        while size < mib << 20:
            text = line % n
            f.write(text)
            size += len(text)
            n += 1
    return os.path.getsize(path)


def host_command(work, text):
    return "exec:sh -c 'touch %s/start; cat %s; touch %s/end; exec sleep 600'" % (work, text, work)


def wait_end(work, proc, deadline):
    end = os.path.join(work, "end")
    while time.monotonic() < deadline:
        if os.path.exists(end):
            return os.stat(end).st_mtime_ns - os.stat(os.path.join(work, "start")).st_mtime_ns
        if proc is not None and proc.poll() is not None:
            raise RuntimeError("palven ended: %r" % proc.stderr.read()[-500:])
        time.sleep(0.05)
    raise RuntimeError("no end file in time")


def cpu_seconds(pid):
    """User and system time of the process so far, all its threads."""
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def clean(work):
    for name in ("start", "end"):
        try:
            os.unlink(os.path.join(work, name))
        except FileNotFoundError:
            pass


def console_round(palven, work, text):
    clean(work)
    socket = "bench-window-%d" % os.getpid()
    base = ["tmux", "-L", socket, "-f", "/dev/null"]
    env = dict(os.environ, TERM="xterm-256color")
    env.pop("TMUX", None)
    command = "cd %s && exec env PALVEN_COM2=/nonexistent %s %s" % (work, palven, shlex.quote(host_command(work, text)))
    # 26 rows: tmux's status line takes one, the pane is 80x25.
    subprocess.run(base + ["new-session", "-d", "-x", "80", "-y", "26", command], check=True, env=env)
    try:
        # The pane's program is palven itself (exec).
        pid = int(subprocess.run(base + ["list-panes", "-F", "#{pane_pid}"], check=True, env=env,
                                 capture_output=True, text=True).stdout.split()[0])
        ns = wait_end(work, None, time.monotonic() + 600)
        return ns, cpu_seconds(pid)
    finally:
        subprocess.run(base + ["kill-server"], env=env, capture_output=True)


def window_round(palven, work, text, display):
    clean(work)
    env = dict(display.env, PALVEN_COM2="/nonexistent")
    proc = subprocess.Popen([palven, "--window", host_command(work, text)], cwd=work, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        ns = wait_end(work, proc, time.monotonic() + 600)
        return ns, cpu_seconds(proc.pid)
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--palven", required=True)
    parser.add_argument("--size", type=int, default=20, help="MiB of host text a round")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    for tool in ("tmux", "Xvfb"):
        if shutil.which(tool) is None:
            print("left out: %s is needed" % tool)
            return
    palven = os.path.abspath(args.palven)
    # Without a display a window build says it has none; a build without
    # SDL2 says so before it looks.
    probe = subprocess.run([palven, "--window", "exec:true"], env={k: v for k, v in os.environ.items()
                                                                 if k != "DISPLAY"},
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    if b"without SDL2" in probe.stderr:
        print("left out: this palven was built without the window")
        return
    with tempfile.TemporaryDirectory() as work:
        text = os.path.join(work, "host.txt")
        size = make_text(text, args.size)
        display = Display()
        try:
            rounds = {"console": [], "window": []}
            for _ in range(args.rounds):
                rounds["console"].append(console_round(palven, work, text))
                rounds["window"].append(window_round(palven, work, text, display))
        finally:
            display.close()
    print("%-8s %8s %8s %8s %10s   (MB/s of %.0f MB, %d rounds)" %
          ("", "median", "min", "max", "CPU ms/MB", size / 1e6, args.rounds))
    rates = {}
    for name, taken in rounds.items():
        rates[name] = [size / (ns / 1e9) / 1e6 for ns, _ in taken]
        cpu = statistics.median(seconds * 1e3 / (size / 1e6) for _, seconds in taken)
        print("%-8s %8.1f %8.1f %8.1f %10.1f" % (name, statistics.median(rates[name]), min(rates[name]),
                                              max(rates[name]), cpu))
    ratios = [w / c for w, c in zip(rates["window"], rates["console"])]
    print("%-8s %8.2f %8.2f %8.2f   (window / console, round by round)" %
          ("ratio", statistics.median(ratios), min(ratios), max(ratios)))


if __name__ == "__main__":
    main()
