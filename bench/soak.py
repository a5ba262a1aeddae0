#!/usr/bin/env python3
"""Soak run of the real binary: random host streams, random keys, pastes and
resizes against palven on a pty for a long while, with its memory, its open
descriptors and its CPU time sampled; at the end palven is ended with Alt-F10
and the terminal it ran in must be as it was found.

  bench/soak.py --palven build/palven --minutes 10

The host's streams take the shapes the emulator's fuzz target is fed: text,
controls, escape and control sequences with random parameters, OSC and DCS
strings (some never ended), C1 bytes, UTF-8 (some cut short) and plain noise,
in bursts at random rates. What palven sends is read and dropped. The keys
are characters, cursor and function keys, Alt with a letter, and a visit to a
setup screen (Alt-F5 to Alt-F8, a few of its keys, Esc); Alt-F1, Alt-F4, Alt-F9 and Alt-F10 are
left out until the end. Pastes are up to 256 KiB; the window is resized among
sizes from 80x25 to 200x60 and now and then below 80x25.

The verdict: memory flat (the largest sample of the second half no more than
1 MiB above the largest of the first), descriptors the same at the end as
after the first minute, the terminal given back. Exit status 1 when one
fails. Not part of the test suite: it runs for minutes by design.
"""

import argparse
import os
import random
import select
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Session, assert_terminal_given_back, wait_for  # noqa: E402

IDLE = "Press ALT key for Function Menu"
SIZES = [(80, 25), (100, 30), (132, 43), (200, 60), (81, 26), (79, 24), (40, 12), (80, 25)]
KEYS = ["a", "Z", "5", "Space", "Enter", "BSpace", "Tab", "Up", "Down", "Left", "Right", "Home", "End",
        "IC", "DC", "PPage", "NPage", "F1", "F2", "F3", "F6", "F9", "F11", "F12", "S-F3", "C-c", "M-b"]
# Each screen with the keys pressed in it: not the port (COM2 would leave the
# host unheard) nor the key click (5 ms a key, by design: a paste would take
# the rest of the run).
SCREENS = [("M-F5", ["F2", "F3", "F4", "F5"]), ("M-F6", ["F2", "F3"]), ("M-F7", ["F1", "F3"]),
           ("M-F8", ["F1", "F2", "F3", "F4", "F5", "F6", "F7"])]


def stream(rng):
    """One burst of host bytes in one of the fuzz corpora's shapes."""
    shape = rng.randrange(9)
    n = rng.randrange(16, 4096)
    if shape == 0:
        return bytes(rng.choice(b"abcdefghij klmnopqrstuvwxyz0123456789.,\r\n") for _ in range(n))
    if shape == 1:
        return b"".join(b"\x1b[%d;%dH%s" % (rng.randrange(-2, 200), rng.randrange(-2, 300), b"x" * rng.randrange(9))
                        for _ in range(n // 12))
    if shape == 2:
        return b"".join(b"\x1b[%s%s" % (b";".join(b"%d" % rng.randrange(0, 70000) for _ in range(rng.randrange(20))),
                                        bytes([rng.randrange(0x40, 0x7F)])) for _ in range(n // 16))
    if shape == 3:
        body = bytes(rng.randrange(0x20, 0x7F) for _ in range(n))
        return rng.choice([b"\x1b]0;", b"\x1b]2;", b"\x1bP", b"\x1b_", b"\x9d"]) + body + rng.choice([b"\x07", b"\x1b\\", b""])
    if shape == 4:
        return bytes(rng.choice([0x84, 0x85, 0x88, 0x8D, 0x90, 0x9B, 0x9C, 0x9D, 0x1B, 0x18, 0x1A, 0x0E, 0x0F])
                     for _ in range(n // 4))
    if shape == 5:
        text = "".join(chr(rng.choice([0xE9, 0x3B1, 0x2500, 0x2588, 0x4E2D, 0x1F600, 0x301])) for _ in range(n // 3))
        raw = text.encode("utf-8")
        return raw[:rng.randrange(len(raw) + 1)]
    if shape == 6:
        return b"\x1b#8" + b"\x1b[?3h\x1b[?6h\x1b[5;20r" + b"scroll\n" * (n // 8) + b"\x1b[?6l\x1b[r\x1b[?3l"
    if shape == 7:
        return b"\x1b(0lqqk\x1b(B\x1b)0\x0exx\x0f\x1b*<\x1b+A\x1bn\x1bo\x1b~" * (n // 40)
    return bytes(rng.randrange(256) for _ in range(n))


def leave_screen(s):
    """Esc until the terminal screen is back: an Esc that a key follows at
    once is read as Alt with that key, as a Meta key sends it."""
    for _ in range(5):
        s.keys("Escape")
        try:
            wait_for(lambda: IDLE in s.row(0), timeout=5, what="the terminal screen")
            return
        except AssertionError:
            pass
    raise AssertionError("the screen stays: " + s.row(0))


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(next(line for line in f if line.startswith("VmRSS:")).split()[1])


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--palven", default="build/palven")
    parser.add_argument("--minutes", type=float, default=10.0)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--sample", type=float, default=5.0, help="seconds between samples")
    a = parser.parse_args()
    seed = a.seed if a.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    work = tempfile.mkdtemp(prefix="palven-soak-")
    paste_file = os.path.join(work, "paste.txt")
    s = Session(a.palven, cwd=work)
    counts = {"host bytes": 0, "keys": 0, "pastes": 0, "pasted bytes": 0, "resizes": 0, "screens": 0}
    samples = []  # (seconds, rss KiB, descriptors, cpu seconds)
    failures = []
    stop_host = None
    try:
        s.wait_row(0, lambda r: IDLE in r)
        pid = s.pid()
        host = s.host
        os.set_blocking(host.master, False)
        start = time.monotonic()
        end = start + a.minutes * 60
        stop_host = threading.Event()
        host_rng = random.Random(rng.randrange(1 << 30))

        def host_side():
            # Bursts as fast as the pty takes them, with pauses now and then;
            # what palven sends is read and dropped, to the very end.
            pending = b""
            while not stop_host.is_set():
                if not pending and time.monotonic() < end:
                    pending = stream(host_rng)
                    if host_rng.random() < 0.05:
                        time.sleep(host_rng.random() * 0.2)
                r, w, _ = select.select([host.master], [host.master] if pending else [], [], 0.05)
                if r:
                    try:
                        os.read(host.master, 65536)
                    except OSError:
                        pass
                if w and pending:
                    try:
                        n = os.write(host.master, pending)
                        counts["host bytes"] += n
                        pending = pending[n:]
                    except BlockingIOError:
                        pass
        host_thread = threading.Thread(target=host_side, daemon=True)
        host_thread.start()
        next_sample = start
        window = (80, 25)
        while time.monotonic() < end:
            now = time.monotonic()
            if now >= next_sample:
                samples.append((now - start, rss_kib(pid), descriptors(pid), s.cpu_seconds(pid)))
                next_sample += a.sample
            act = rng.random()
            if act < 0.6:
                keys = [rng.choice(KEYS) for _ in range(rng.randrange(1, 20))]
                s.keys(*keys)
                counts["keys"] += len(keys)
            elif act < 0.7:
                size = rng.choice([16, 1024, 65536, 262144])
                with open(paste_file, "w") as f:
                    f.write("".join(rng.choice("pasted text 0123456789\n") for _ in range(size)))
                s.tmux("load-buffer", paste_file)
                s.tmux("paste-buffer", "-p", "-t", "t")
                counts["pastes"] += 1
                counts["pasted bytes"] += size
            elif act < 0.85 or window[0] < 80 or window[1] < 25:
                # Too small a window shows only the size palven needs: no
                # screen is visited until it is big enough again.
                window = width, height = rng.choice(SIZES)
                s.tmux("resize-window", "-t", "t", "-x", str(width), "-y", str(height))
                counts["resizes"] += 1
            else:
                screen, keys = rng.choice(SCREENS)
                s.keys(screen)
                # Open before its keys: behind a paste the screen's key waits
                # its turn, and so would they, landing elsewhere.
                wait_for(lambda: "Setup Mode" in s.row(0), timeout=60, what="the screen of " + screen)
                s.keys(*[rng.choice(keys) for _ in range(rng.randrange(4))])
                leave_screen(s)
                counts["screens"] += 1
            time.sleep(rng.random() * 0.1)
        samples.append((time.monotonic() - start, rss_kib(pid), descriptors(pid), s.cpu_seconds(pid)))
        # The end: the window back to 80x25, out of any screen, Alt-F10. A
        # screen's key may still wait when the idle row shows (Alt-F10 then
        # only leaves the screen): each try is counted.
        s.tmux("resize-window", "-t", "t", "-x", "80", "-y", "25")
        code = None
        tries = 0
        while code is None and tries < 4:
            tries += 1
            leave_screen(s)
            s.keys("M-F10")
            try:
                code = s.exit_code(timeout=10)
            except Exception:  # noqa: BLE001 -- tried again, and counted
                pass
        counts["Alt-F10 tries"] = tries
        if code != 0:
            failures.append("exit status %s after %d tries: %s" % (code, tries, s.stderr()))
            # What palven shows and where each of its threads waits.
            print(s.text(), s.title(), file=sys.stderr)
            for task in sorted(os.listdir("/proc/%d/task" % pid)):
                with open("/proc/%d/task/%s/wchan" % (pid, task)) as f:
                    print("thread %s waits in %s" % (task, f.read()), file=sys.stderr)
        try:
            assert_terminal_given_back(s, cursor=None)
        except AssertionError as e:
            failures.append("terminal not given back: %s" % e)
    finally:
        if stop_host:
            stop_host.set()
            host_thread.join()
        s.close()

    half = len(samples) // 2
    first_half_peak = max(x[1] for x in samples[:half]) if half else samples[0][1]
    second_half_peak = max(x[1] for x in samples[half:])
    after_a_minute = next((x for x in samples if x[0] >= 60), samples[0])
    seconds = samples[-1][0]
    print("soak: %.1f min, seed %d, %s" % (seconds / 60, seed, a.palven))
    print("  " + ", ".join("%s %d" % (k, v) for k, v in counts.items()))
    print("  %8s %10s %12s %10s" % ("seconds", "RSS KiB", "descriptors", "CPU s"))
    step = max(1, len(samples) // 12)
    for x in samples[::step] + ([samples[-1]] if (len(samples) - 1) % step else []):
        print("  %8.0f %10d %12d %10.2f" % x)
    print("  RSS peak: first half %d KiB, second half %d KiB; CPU %.2f s in %.0f s (%.2f of a core)" % (
        first_half_peak, second_half_peak, samples[-1][3], seconds, samples[-1][3] / seconds))
    if second_half_peak > first_half_peak + 1024:
        failures.append("memory grew: %d KiB, then %d KiB" % (first_half_peak, second_half_peak))
    if samples[-1][2] != after_a_minute[2]:
        failures.append("descriptors: %d after a minute, %d at the end" % (after_a_minute[2], samples[-1][2]))
    for f in failures:
        print("FAIL " + f)
    print("verdict: %s" % ("failed" if failures else "flat memory, no descriptor growth, terminal given back"))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
