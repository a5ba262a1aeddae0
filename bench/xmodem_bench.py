#!/usr/bin/env python3
"""XMODEM speed of the real binary beside lrzsz's own pair.

Every case moves the same 1 MiB of random data through the same hop: two
ptys whose masters a forwarder process joins, the receiver on one slave and
the sender on the other. Toward rx, which empties its input after each
answer, the forwarder holds the sender's bytes until that flush shows, as a
serial line's time on the wire would (see forward). The clock runs from the receiver's first byte (its
"C") to its last (the ACK of EOT), as the forwarder sees them.

  peers      sx sending to rx -c: the pair palven is measured against, run
             twice a round (first and after palven's transfers to rx -c and
             from sx), so that palven's cases are set against the pair's mean
             on either side of them, and the pair against itself says how far
             two runs of the same programs differ on this machine
  receive    sx sending to palven (Alt-F4, F4, no host command)
  send       palven sending to rx -c (Alt-F4, F5, no host command)
  floor      palven receiving from and sending to a minimal XMODEM end (a few
             lines of Python that check nothing), so that the other end costs
             as little as the round trip's own ends
  roundtrip  the floor of a stop-and-wait protocol on this hop: 133 bytes one
             way, one byte back, as fast as two processes can, per block

Rounds take turns. The table gives the median time of each case, the ratio
peers/palven (1.0 or more: palven is not the slower end of the line; for the
pair's second run, first/second), the time a block takes (from the sender's
first byte to the answer to its last block, so without the waits of either end
before the first block and around EOT: rx -c answers EOT after a second,
palven after a tenth of a second of quiet) and that against the round trip,
each end's answer time: from the forwarder handing it a block or an answer to
its first byte back (median over the blocks), which says which end of a pair
is the slower one, and the CPU time palven spent on the transfer.

  bench/xmodem_bench.py [--palven PATH] [--rounds N] [--kib N]
"""

import argparse
import fcntl
import multiprocessing
import os
import pty
import random
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Session, wait_for  # noqa: E402

TIMEOUT = 120.0
TIOCPKT = 0x5420
TIOCPKT_FLUSHREAD = 1
# The longest the sender's bytes wait for a flush that does not come.
FLUSH_WAIT = 0.1


def write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def forward(receiver_fd, sender_fd, stop, report, flushes):
    """Copies both ways; reports the times of the receiver's first and last
    byte, the median answer time of each end, and the blocks' time: from the
    sender's first byte to the receiver's answer before the sender's EOT (the
    ends' waits for the start and around EOT left out).

    flushes: the receiver (lrzsz's rx and rb) empties its input right after
    each answer (TCIFLUSH), so that a block the sender sent at once and that
    came before the flush is lost, and the receiver waits its timeout (5 to
    10 s) for it; on a serial line the block is still on the wire then. The
    receiver's pty is read in packet mode, and after each answer what the
    sender sends is held until the flush shows (at most FLUSH_WAIT)."""
    # The mode stays with the pty: the next forwarder on the hop sets its own.
    fcntl.ioctl(receiver_fd, TIOCPKT, b"\x01\x00\x00\x00" if flushes else b"\x00\x00\x00\x00")
    first = last = None
    blocks_from = blocks_to = None
    answers = {receiver_fd: [], sender_fd: []}
    handed = {receiver_fd: None, sender_fd: None}
    held = bytearray()
    hold_until = None
    # A flush read before the answer it follows (packet mode gives the flush
    # first when both wait): that answer is not held for.
    flushed_early = False
    while not stop.is_set():
        if held and (hold_until is None or time.monotonic() >= hold_until):
            write_all(receiver_fd, bytes(held))
            held.clear()
            hold_until = None
            handed[receiver_fd] = time.monotonic()
        wait = 0.05 if hold_until is None else max(0.0, hold_until - time.monotonic())
        ready, _, _ = select.select([receiver_fd, sender_fd], [], [], wait)
        for fd in ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                continue
            if flushes and fd == receiver_fd:
                status, data = data[0], data[1:]
                if status & TIOCPKT_FLUSHREAD:
                    flushed_early = hold_until is None
                    hold_until = None
                if not data:
                    continue
            now = time.monotonic()
            if handed[fd] is not None:
                answers[fd].append(now - handed[fd])
                handed[fd] = None
            other = sender_fd if fd == receiver_fd else receiver_fd
            if fd == receiver_fd:
                if first is None:
                    first = now
                last = now
            elif first is not None:
                if blocks_from is None:
                    blocks_from = now
                if data == b"\x04" and blocks_to is None:
                    blocks_to = last
            if fd == sender_fd and hold_until is not None:
                held += data
                continue
            write_all(other, data)
            handed[other] = time.monotonic()
            handed[fd] = None
            if flushes and fd == receiver_fd:
                if not flushed_early:
                    hold_until = time.monotonic() + FLUSH_WAIT
                flushed_early = False
    median = lambda xs: statistics.median(xs) if xs else float("nan")
    blocks = blocks_to - blocks_from if blocks_from is not None and blocks_to is not None else float("nan")
    report.send((first, last, median(answers[sender_fd]), median(answers[receiver_fd]), blocks))


class Hop:
    """Two raw ptys joined by a forwarder process."""

    def __init__(self):
        self.receiver_master, self.receiver_slave = pty.openpty()
        self.sender_master, self.sender_slave = pty.openpty()
        for fd in (self.receiver_master, self.receiver_slave, self.sender_master, self.sender_slave):
            tty.setraw(fd)
        self.receiver_path = os.ttyname(self.receiver_slave)
        self.sender_path = os.ttyname(self.sender_slave)
        self.proc = None

    def start(self, flushes=False):
        """flushes: the receiver empties its input after each answer (see
        forward)."""
        self.stop = multiprocessing.Event()
        self.report, child = multiprocessing.Pipe()
        # A daemon: a round that fails must not leave the script waiting for it.
        self.proc = multiprocessing.Process(target=forward, args=(self.receiver_master, self.sender_master,
                                                                  self.stop, child, flushes), daemon=True)
        self.proc.start()

    def finish(self, cpu=float("nan")):
        """The transfer's time, the sender's and the receiver's answer time,
        the CPU time palven spent on it (cpu) and the blocks' time."""
        self.stop.set()
        first, last, sender, receiver, blocks = self.report.recv()
        self.proc.join()
        self.first = first
        return last - first, sender, receiver, cpu, blocks


def run_peer(command, path, cwd):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    return subprocess.Popen(command, stdin=fd, stdout=fd, stderr=subprocess.DEVNULL, cwd=cwd), fd


def wait_peers(*peers):
    """Each peer ends well within TIMEOUT; one that does not is killed."""
    try:
        for peer in peers:
            assert peer.wait(TIMEOUT) == 0, "%s failed" % peer.args[0]
    finally:
        for peer in peers:
            if peer.poll() is None:
                peer.kill()


def peers(hop, work):
    """lrzsz's pair, run again (once) when it does not end: now and then one
    of its ends waits for good."""
    for attempt in (1, 2):
        hop.start(flushes=True)
        rx, rfd = run_peer(["rx", "-c", "peer.out"], hop.receiver_path, work)
        sx, sfd = run_peer(["sx", "data.bin"], hop.sender_path, work)
        try:
            wait_peers(rx, sx)
        except (AssertionError, subprocess.TimeoutExpired) as e:
            hop.finish()
            if attempt == 2:
                raise
            print("  (lrzsz's pair did not end: %s; run again)" % e, flush=True)
            try:
                os.unlink(os.path.join(work, "peer.out"))
            except OSError:
                pass
            continue
        finally:
            os.close(rfd)
            os.close(sfd)
        return hop.finish()


def pingpong(path_a, path_b, blocks, out):
    """Echo of one byte per 133 read, and the pinger, in two processes."""
    def echo():
        fd = os.open(path_b, os.O_RDWR | os.O_NOCTTY)
        for _ in range(blocks):
            got = 0
            while got < 133:
                got += len(os.read(fd, 133 - got))
            os.write(fd, b"\x06")
        os._exit(0)
    pid = os.fork()
    if pid == 0:
        echo()
    fd = os.open(path_a, os.O_RDWR | os.O_NOCTTY)
    block = bytes(133)
    time.sleep(0.1)
    start = time.monotonic()
    for _ in range(blocks):
        os.write(fd, block)
        os.read(fd, 1)
    out.append((time.monotonic() - start) / blocks)
    os.waitpid(pid, 0)
    os.close(fd)


def roundtrip(hop, blocks):
    hop.start()
    out = []
    pingpong(hop.sender_path, hop.receiver_path, blocks, out)
    hop.finish()
    return out[0]


def minimal_end(path, frames):
    """A child process: the least an XMODEM end can do. With frames it sends
    them and EOT, each after one answer byte; without, it asks with C and
    answers each block (and the EOT) with ACK."""
    pid = os.fork()
    if pid != 0:
        return pid
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    if frames:
        os.read(fd, 1)
        for frame in frames + [b"\x04"]:
            os.write(fd, frame)
            os.read(fd, 1)
    else:
        os.write(fd, b"C")
        while True:
            head = os.read(fd, 1)
            if head == b"\x04":
                os.write(fd, b"\x06")
                break
            got = len(head)
            while got < 133:
                got += len(os.read(fd, 133 - got))
            os.write(fd, b"\x06")
    os._exit(0)


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def frames_of(padded):
    frames = []
    for i in range(0, len(padded), 128):
        number = (i // 128 + 1) & 0xFF
        block = padded[i:i + 128]
        crc = crc16(block)
        frames.append(bytes([1, number, 255 - number]) + block + bytes([crc >> 8, crc & 0xFF]))
    return frames


class Palven:
    """palven in a tmux pane with COM1 on one side of a hop."""

    def __init__(self, palven, path, work):
        self.s = Session(palven, com1=path, cwd=work, host=False)
        self.s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        self.pid = self.s.pid()

    def cpu_seconds(self):
        return self.s.cpu_seconds(self.pid)

    def transfer(self, key, pc_file, outcome):
        s = self.s
        s.keys("M-F4")
        s.wait_text("Transfer Setup Mode")
        s.keys("F2", "C-End")
        s.literal(pc_file)
        s.keys("Enter")
        s.keys(key, "C-End", "Enter")

    def wait_end(self, outcome):
        wait_for(lambda: outcome in self.s.row(20), TIMEOUT, outcome, interval=0.01)
        self.s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)

    def close(self):
        self.s.close()


def palven_receives(hop, p, work):
    try:
        os.unlink(os.path.join(work, "palven.in"))
    except OSError:
        pass
    cpu = p.cpu_seconds()
    hop.start()
    p.transfer("F4", "palven.in", "Transfer Complete")
    sx, sfd = run_peer(["sx", "data.bin"], hop.sender_path, work)
    wait_peers(sx)
    p.wait_end("Transfer Complete")
    os.close(sfd)
    return hop.finish(p.cpu_seconds() - cpu)


def palven_sends(hop, p, work):
    cpu = p.cpu_seconds()
    hop.start(flushes=True)
    # The screen is open before rx asks, so its "C" waits in palven's ring.
    p.s.keys("M-F4")
    p.s.wait_text("Transfer Setup Mode")
    p.s.keys("F2", "C-End")
    p.s.literal("data.bin")
    p.s.keys("Enter")
    rx, rfd = run_peer(["rx", "-c", "palven.out"], hop.receiver_path, work)
    p.s.keys("F5", "C-End", "Enter")
    wait_peers(rx)
    p.wait_end("Transfer Completed")
    os.close(rfd)
    return hop.finish(p.cpu_seconds() - cpu)


def palven_receives_floor(hop, p, work, frames):
    try:
        os.unlink(os.path.join(work, "palven.in"))
    except OSError:
        pass
    cpu = p.cpu_seconds()
    hop.start()
    p.transfer("F4", "palven.in", "Transfer Complete")
    pid = minimal_end(hop.sender_path, frames)
    p.wait_end("Transfer Complete")
    os.waitpid(pid, 0)
    return hop.finish(p.cpu_seconds() - cpu)


def palven_sends_floor(hop, p, work):
    cpu = p.cpu_seconds()
    hop.start()
    p.s.keys("M-F4")
    p.s.wait_text("Transfer Setup Mode")
    p.s.keys("F2", "C-End")
    p.s.literal("data.bin")
    p.s.keys("Enter")
    pid = minimal_end(hop.receiver_path, None)
    p.s.keys("F5", "C-End", "Enter")
    p.wait_end("Transfer Completed")
    os.waitpid(pid, 0)
    return hop.finish(p.cpu_seconds() - cpu)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--palven", default="build/palven")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--kib", type=int, default=1024)
    args = ap.parse_args()
    for tool in ("sx", "rx", "tmux"):
        if not shutil.which(tool):
            print("  (%s not installed: skipped)" % tool)
            return
    work = tempfile.mkdtemp(prefix="palven-bench-xmodem-")
    data = random.Random(1).randbytes(args.kib * 1024)
    with open(os.path.join(work, "data.bin"), "wb") as f:
        f.write(data)
    blocks = len(data) // 128
    padded = data + b"\x1a" * (-len(data) % 128)

    peer_hop = Hop()
    # palven takes the receiver's place to receive and the sender's to send.
    receive_hop, send_hop = Hop(), Hop()
    p_receive = Palven(args.palven, receive_hop.receiver_path, work)
    p_send = Palven(args.palven, send_hop.sender_path, work)
    frames = frames_of(padded)
    times = {"peers": [], "receive": [], "send": [], "peers_again": [], "floor_receive": [], "floor_send": [],
             "roundtrip": []}
    try:
        for _ in range(args.rounds):
            times["peers"].append(peers(peer_hop, work))
            times["receive"].append(palven_receives(receive_hop, p_receive, work))
            times["send"].append(palven_sends(send_hop, p_send, work))
            os.unlink(os.path.join(work, "peer.out"))
            times["peers_again"].append(peers(peer_hop, work))
            times["floor_receive"].append(palven_receives_floor(receive_hop, p_receive, work, frames))
            with open(os.path.join(work, "palven.in"), "rb") as f:
                assert f.read() == padded, "palven received other data from the minimal sender"
            times["floor_send"].append(palven_sends_floor(send_hop, p_send, work))
            times["roundtrip"].append(roundtrip(Hop(), min(blocks, 2000)))
            with open(os.path.join(work, "palven.in"), "rb") as f:
                assert f.read() == padded, "palven received other data"
            with open(os.path.join(work, "palven.out"), "rb") as f:
                assert f.read() == padded, "rx received other data from palven"
            os.unlink(os.path.join(work, "peer.out"))
            os.unlink(os.path.join(work, "palven.out"))
    finally:
        p_receive.close()
        p_send.close()
        shutil.rmtree(work, ignore_errors=True)

    rt = statistics.median(times["roundtrip"])
    print("  %d KiB, %d blocks, median of %d rounds; round trip of a block on this hop: %.1f us"
          % (args.kib, blocks, args.rounds, rt * 1e6))
    print("  %-20s %8s %10s %17s %13s %15s %15s %11s" % ("", "seconds", "per block", "peers/this", "per block/rtt",
                                                        "sender answers", "receiver answers", "palven CPU"))
    cases = (("peers", "sx -> rx -c (peers)"), ("peers_again", "sx -> rx -c again"), ("receive", "sx -> palven"),
             ("send", "palven -> rx -c"),
             ("floor_receive", "minimal -> palven"), ("floor_send", "palven -> minimal"))
    for name, label in cases:
        t = statistics.median(r[0] for r in times[name])
        per_block = statistics.median(r[4] for r in times[name]) / blocks
        if name == "peers_again":
            ratios = [p[0] / r[0] for p, r in zip(times["peers"], times[name])]
        else:
            ratios = [(p[0] + q[0]) / 2 / r[0] for p, q, r in zip(times["peers"], times["peers_again"], times[name])]
        ratio = "%.2f (%.2f-%.2f)" % (statistics.median(ratios), min(ratios), max(ratios))
        sender = statistics.median(r[1] for r in times[name])
        receiver = statistics.median(r[2] for r in times[name])
        pair = name in ("peers", "peers_again")
        cpu = "" if pair else "%.2f s" % statistics.median(r[3] for r in times[name])
        print("  %-20s %8.3f %7.1f us %17s %13.2f %12.1f us %13.1f us %11s"
              % (label, t, per_block * 1e6, "" if name == "peers" else ratio, per_block / rt,
                 sender * 1e6, receiver * 1e6, cpu))
    print("  peers/this: median (range) of the ratios within a round, against the mean of the round's two")
    print("  runs of the pair (for its second run: first/second, what the machine alone makes of the same")
    print("  transfer). Answer time: from the forwarder handing an end a block or an answer to that end's")
    print("  first byte back, median over the blocks of a round, then over the rounds; the hop's own time")
    print("  is in it alike for every end.")
    print("  palven CPU: user and system time of the palven process (all threads) over the transfer.")


if __name__ == "__main__":
    main()
