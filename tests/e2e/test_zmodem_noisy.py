"""ZMODEM over a noisy line: the proxy of the XMODEM noisy-line test between
palven and lrzsz flips, drops, duplicates and delays bytes both ways, on a
fixed seed. sz on the host starts each download, rz each upload, as a user
types them. A transfer ends complete with the file exact, or not complete;
never complete with wrong data. The counts are printed.

Several palven sessions run side by side, each with its own proxy."""

import os
import pty
import random
import shutil
import subprocess
import tempfile
import threading
import time
import tty

from harness import Host, Session, Timeout, main, wait_for
from test_transfer_noisy import NoisyProxy

SEED = 20261231
WORKERS = 4
# Each way: damage meets every stage of a transfer many times over (100 each
# way take five minutes on a 15-core machine, too long for the suite).
TRANSFERS = 30
# A transfer whose end is lost waits out its 10 s of silence, and sz and rz
# their own tries.
END_TIMEOUT = 120.0


def outcome_on_screen(s):
    row = s.row(20)
    if "Transfer Complete" in row:
        return "complete"
    if "Transfer Aborted" in row:
        return "aborted"
    return None


def how_wrong(sent, got):
    """Where the file at the other end departs from the one sent."""
    if got is None:
        return "no file there"
    at = next((i for i, (a, b) in enumerate(zip(sent, got)) if a != b), min(len(sent), len(got)))
    return "%d bytes sent, %d there, the first difference at %d" % (len(sent), len(got), at)


def run_worker(palven, jobs, results, seed, wrong):
    rng = random.Random(seed)
    work = tempfile.mkdtemp(prefix="palven-e2e-zm-noisy-")
    far = os.path.join(work, "host")
    os.mkdir(far)
    host = Host()
    proxy = NoisyProxy(host.master, random.Random(seed + 1))
    s = Session(palven, cwd=work, host=host)
    try:
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        for n, direction in enumerate(jobs):
            name = "f%d.bin" % n
            data = rng.randbytes(rng.randrange(1, 24 * 1024))
            with open(os.path.join(far if direction == "down" else work, name), "wb") as f:
                f.write(data)
            # The last transfer's window and its end message gone.
            wait_for(lambda: "Press ALT key for Function Menu" in s.row(0) and outcome_on_screen(s) is None
                     and "ZMODEM" not in s.text() and "Transfer Setup Mode" not in s.text(), END_TIMEOUT,
                     "the terminal before transfer %d" % n)
            master, slave = pty.openpty()
            tty.setraw(master)
            tty.setraw(slave)
            peer = subprocess.Popen(["sz", name] if direction == "down" else ["rz"], stdin=slave, stdout=slave,
                                    stderr=subprocess.DEVNULL, cwd=far)
            proxy.attach(master)
            outcome = None
            deadline = time.monotonic() + END_TIMEOUT
            typed = False
            # What the host's program started: a request the noise ate ends
            # with the program, and palven never begins.
            while outcome is None:
                outcome = outcome_on_screen(s)
                if direction == "up" and not typed and "Transfer Setup Mode" in s.text():
                    s.keys("C-End")
                    s.literal(name)
                    s.keys("Enter")
                    typed = True
                if outcome is None and peer.poll() is not None and "ZMODEM" not in s.text() \
                        and "Transfer Setup Mode" not in s.text():
                    try:
                        wait_for(lambda: outcome_on_screen(s) or "ZMODEM" in s.text(), 2.0, "a start")
                    except Timeout:
                        outcome = "not started"
                if time.monotonic() > deadline:
                    outcome = "hung"
                time.sleep(0.05)
            if outcome in ("complete", "aborted"):
                try:
                    wait_for(lambda: outcome_on_screen(s) is None and "Transfer Setup Mode" not in s.text(),
                             END_TIMEOUT, "the end of transfer %d" % n)
                except Timeout:
                    outcome = "hung"
            proxy.detach()
            try:
                peer.wait(5)
            except subprocess.TimeoutExpired:
                peer.kill()
                peer.wait()
            os.close(master)
            os.close(slave)
            if outcome == "complete":
                try:
                    with open(os.path.join(work if direction == "down" else far, name), "rb") as f:
                        got = f.read()
                except OSError:
                    got = None
                if got != data:
                    outcome = "WRONG"
                    wrong.append("%s %s: %s" % (direction, name, how_wrong(data, got)))
            # A request drawn as text in a damaged form leaves the screen to clear.
            s.host.send("\x1b[2J\x1b[H")
            results.append((direction, outcome))
    except Exception as e:  # noqa: BLE001 -- counted, and the test fails on it
        results.append(("worker", "error: %s: %s" % (type(e).__name__, e)))
    finally:
        s.close()
        proxy.stop()
        shutil.rmtree(work, ignore_errors=True)


def test_a_noisy_line_never_completes_with_wrong_data(palven):
    jobs = ["down", "up"] * TRANSFERS
    random.Random(SEED).shuffle(jobs)
    results = []
    wrong = []
    threads = [threading.Thread(target=run_worker, args=(palven, jobs[i::WORKERS], results, SEED + 10 * i, wrong))
               for i in range(WORKERS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    figures = {}
    for direction, outcome in results:
        figures.setdefault(direction, {}).setdefault(outcome, 0)
        figures[direction][outcome] += 1
    for direction in ("down", "up"):
        f = figures.get(direction, {})
        print("noisy line, ZMODEM %-4s: %3d complete and intact, %3d aborted, %3d not started, "
              "%d complete with wrong data, %d hung"
              % (direction, f.get("complete", 0), f.get("aborted", 0), f.get("not started", 0),
                 f.get("WRONG", 0), f.get("hung", 0)))
    for w in wrong:
        print("  complete with wrong data: " + w)
    assert len(results) == 2 * TRANSFERS, [r for r in results if r[0] == "worker"] or len(results)
    assert "WRONG" not in [o for _, o in results], (figures, wrong)
    assert "hung" not in [o for _, o in results], figures
    assert [o for _, o in results].count("complete") > TRANSFERS, figures


if __name__ == "__main__":
    main([test_a_noisy_line_never_completes_with_wrong_data])
