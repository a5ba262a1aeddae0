"""XMODEM, XMODEM-1K and YMODEM over a noisy line: a proxy between palven
and lrzsz flips bits, drops, duplicates and delays bytes at a set rate, on a
fixed seed. Each transfer must end either complete with an intact file or
aborted; never complete with wrong data. The counts are printed for CRC mode
(asserted) and for checksum mode (reported only: an 8-bit sum lets some
damage by).

Several palven sessions run side by side, each with its own proxy, so that a
hundred and ninety transfers take about two minutes."""

import os
import pty
import random
import select
import shutil
import subprocess
import tempfile
import threading
import time
import tty

from harness import Host, Session, Timeout, main, wait_for

SEED = 20261224
WORKERS = 10
CRC_TRANSFERS = 112     # half downloads from sx, half uploads to rx -c
CHECKSUM_TRANSFERS = 32  # uploads to rx
# Each: downloads from sx -k and sb, uploads to rx -c (XMODEM-1K) and rb;
# files of up to 8 KiB, so that 1 KiB blocks and short tails mix.
LONG_BLOCK_TRANSFERS = 12
# kind: (protocol, the peer's command, direction)
KINDS = {
    "download": ("XMODEM", ["sx", "host.bin"], "down"),
    "crc": ("XMODEM", ["rx", "-c", "got.bin"], "up"),
    "checksum": ("XMODEM", ["rx", "got.bin"], "up"),
    "1k-download": ("XMODEM-1K", ["sx", "-k", "host.bin"], "down"),
    "1k-upload": ("XMODEM-1K", ["rx", "-c", "got.bin"], "up"),
    "ymodem-download": ("YMODEM", ["sb", "host.bin"], "down"),
    "ymodem-upload": ("YMODEM", ["rb"], "up"),
}
LABELS = {"download": "sx->CRC", "crc": "rx -c", "checksum": "rx", "1k-download": "sx -k", "1k-upload": "1K->rx -c",
          "ymodem-download": "sb", "ymodem-upload": "rb"}
# Per byte, each of these happens with this probability.
FLIP, DROP, DUPLICATE, DELAY = 1 / 4000, 1 / 6000, 1 / 6000, 1 / 3000
DELAY_MS = (20, 400)
# An aborted transfer may wait out its timeouts: ten tries of ten seconds.
END_TIMEOUT = 150.0


class NoisyProxy:
    """Carries bytes between palven's line and the peer's, damaging some."""

    def __init__(self, palven_fd, rng):
        self.fds = [palven_fd, None]
        self.rng = rng
        self.lock = threading.Lock()
        self.queues = ([], [])  # (due time, byte) per direction: 0 to the peer, 1 to palven
        self.hold_until = [0.0, 0.0]
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def attach(self, peer_fd):
        with self.lock:
            self.fds[1] = peer_fd
            self.queues[0].clear()
            self.queues[1].clear()

    def detach(self):
        with self.lock:
            self.fds[1] = None

    def stop(self):
        self.stopping = True
        self.thread.join()

    def _damage(self, direction, data, now):
        out = self.queues[direction]
        for b in data:
            r = self.rng.random()
            if r < FLIP:
                b ^= 1 << self.rng.randrange(8)
            elif r < FLIP + DROP:
                continue
            elif r < FLIP + DROP + DELAY:
                self.hold_until[direction] = max(self.hold_until[direction], now) + \
                    self.rng.uniform(*DELAY_MS) / 1000
            due = max(now, self.hold_until[direction])
            out.append((due, b))
            if FLIP + DROP + DELAY <= r < FLIP + DROP + DELAY + DUPLICATE:
                out.append((due, b))

    def _run(self):
        while not self.stopping:
            with self.lock:
                fds = list(self.fds)
            live = [fd for fd in fds if fd is not None]
            try:
                ready, _, _ = select.select(live, [], [], 0.005)
            except (OSError, ValueError):
                ready = []
            now = time.monotonic()
            with self.lock:
                for direction, fd in enumerate(fds):
                    # A peer's fd closed since the select may already be
                    # another worker's: read only the ones still attached.
                    if fd in ready and fd == self.fds[direction]:
                        try:
                            data = os.read(fd, 4096)
                        except OSError:
                            data = b""
                        self._damage(direction, data, now)
                for direction in (0, 1):
                    target = self.fds[1 - direction]
                    queue = self.queues[direction]
                    n = 0
                    while n < len(queue) and queue[n][0] <= now:
                        n += 1
                    if n and target is not None:
                        try:
                            os.write(target, bytes(b for _, b in queue[:n]))
                        except OSError:
                            pass
                    del queue[:n]


def padded(data):
    return data + b"\x1a" * (-len(data) % 128)


def choose_protocol(s, protocol):
    """F1 until the Protocol field shows it, on the Transfer screen."""
    for _ in range(8):
        if ("Protocol  %s " % protocol) in s.row(5) + " ":
            return
        before = s.row(5)
        s.keys("F1")
        s.wait_row(5, lambda r: r != before, what="the next protocol")
    raise AssertionError("no protocol %s on F1" % protocol)


def run_worker(palven, jobs, results, seed):
    rng = random.Random(seed)
    work = tempfile.mkdtemp(prefix="palven-e2e-noisy-")
    os.mkdir(os.path.join(work, "host"))
    host = Host()
    proxy = NoisyProxy(host.master, random.Random(seed + 1))
    s = Session(palven, cwd=work, host=host)
    try:
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        s.keys("M-F4")
        s.wait_text("Transfer Setup Mode")
        s.keys("F2")
        s.literal("pc.bin")
        s.keys("Enter")
        s.keys("Escape")
        for n, kind in enumerate(jobs):
            protocol, command, direction = KINDS[kind]
            data = rng.randbytes(rng.randrange(1, 2048 if protocol == "XMODEM" else 8192))
            with open(os.path.join(work, "host.bin"), "wb") as f:
                f.write(data)
            if direction == "down":
                # No overwrite question: the PC file is new each time.
                os.unlink(os.path.join(work, "pc.bin")) if os.path.exists(os.path.join(work, "pc.bin")) else None
            else:
                with open(os.path.join(work, "pc.bin"), "wb") as f:
                    f.write(data)
            for name in ("got.bin", os.path.join("host", "pc.bin")):
                try:
                    os.unlink(os.path.join(work, name))
                except OSError:
                    pass
            s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
            s.keys("M-F4")
            s.wait_text("Transfer Setup Mode")
            choose_protocol(s, protocol)
            master, slave = pty.openpty()
            tty.setraw(master)
            tty.setraw(slave)
            # rb writes the file under the name palven sends, pc.bin: beside
            # palven's own it would be refused.
            peer = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                                    cwd=os.path.join(work, "host") if kind == "ymodem-upload" else work)
            proxy.attach(master)
            s.keys("F4" if direction == "down" else "F5", "Enter")
            try:
                outcome = wait_for(lambda: ("complete" if "Transfer Complete" in s.row(20) else
                                            "aborted" if "Transfer Aborted" in s.row(20) else None),
                                   END_TIMEOUT, "the end of transfer %d" % n, interval=0.05)
                # The PC file is closed once the terminal picture is back.
                s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
            except Timeout:
                outcome = "hung"
            proxy.detach()
            # A receiver still waiting (its EOT was lost) writes what it holds
            # when it is told to end.
            try:
                peer.wait(2)
            except subprocess.TimeoutExpired:
                peer.terminate()
                try:
                    peer.wait(5)
                except subprocess.TimeoutExpired:
                    peer.kill()
                    peer.wait()
            os.close(master)
            os.close(slave)
            if outcome == "complete":
                # XMODEM's file ends in fill; YMODEM's has its exact size.
                expected = data if protocol == "YMODEM" else padded(data) if protocol == "XMODEM" else None
                got = os.path.join(work, "pc.bin" if direction == "down" else
                                   "host/pc.bin" if protocol == "YMODEM" else "got.bin")
                try:
                    with open(got, "rb") as f:
                        received = f.read()
                    intact = received == expected if expected is not None else (
                        received[:len(data)] == data and set(received[len(data):]) <= {0x1A}
                        and len(received) - len(data) < 1024)
                except OSError:
                    intact = False
                outcome = "complete" if intact else "WRONG"
            results.append((kind, outcome))
    finally:
        s.close()
        proxy.stop()
        shutil.rmtree(work, ignore_errors=True)


def test_a_noisy_line_never_completes_with_wrong_data(palven):
    rng = random.Random(SEED)
    jobs = ["download", "crc"] * (CRC_TRANSFERS // 2) + ["checksum"] * CHECKSUM_TRANSFERS + \
        ["1k-download", "1k-upload", "ymodem-download", "ymodem-upload"] * LONG_BLOCK_TRANSFERS
    rng.shuffle(jobs)
    results = []
    threads = [threading.Thread(target=run_worker, args=(palven, jobs[i::WORKERS], results, SEED + 10 * i))
               for i in range(WORKERS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    figures = {}
    for kind, outcome in results:
        figures.setdefault(kind, {}).setdefault(outcome, 0)
        figures[kind][outcome] += 1
    for kind in KINDS:
        f = figures.get(kind, {})
        print("noisy line, %-9s: %3d complete and intact, %3d aborted, %d complete with wrong data, %d hung"
              % (LABELS[kind], f.get("complete", 0), f.get("aborted", 0), f.get("WRONG", 0), f.get("hung", 0)))
    crc = [o for k, o in results if k != "checksum"]
    assert len(crc) == CRC_TRANSFERS + 4 * LONG_BLOCK_TRANSFERS, (len(crc), CRC_TRANSFERS)
    assert "WRONG" not in crc, figures
    assert "hung" not in [o for _, o in results], figures
    assert crc.count("complete") > len(crc) // 2, figures


if __name__ == "__main__":
    main([test_a_noisy_line_never_completes_with_wrong_data])
