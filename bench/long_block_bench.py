#!/usr/bin/env python3
"""XMODEM-1K and YMODEM speed of the real binary beside lrzsz's own pair.

Each protocol moves the same 1 MiB of random data over the same hop as
xmodem_bench.py (two raw ptys joined by a forwarder, which toward rx and rb waits for
their flush after each answer), in rounds that take
turns: lrzsz's pair (sx -k to rx -c, sb to rb), palven receiving from the
lrzsz sender, palven sending to the lrzsz receiver. The wall time runs from
the receiver's first byte to its last, as the forwarder sees them; the CPU
time of each end is its user and system time over the transfer (lrzsz's from
its exit's resource usage, palven's from /proc, all threads).

palven is set against the lrzsz end it replaces in the same round: its wall
time against the pair's (1.0 or more: palven is not the slower end), its CPU
time against that end's (cpu x: palven's CPU / the replaced end's).

  bench/long_block_bench.py [--palven PATH] [--rounds N] [--kib N]
"""

import argparse
import os
import random
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xmodem_bench import TIMEOUT, Hop, Palven  # noqa: E402

# protocol: (lrzsz's sender, lrzsz's receiver, the file the receiver writes)
PROTOCOLS = {
    "XMODEM-1K": (["sx", "-k", "data.bin"], ["rx", "-c", "got.bin"], "got.bin"),
    "YMODEM": (["sb", "data.bin"], ["rb"], "data.bin"),
}


def start(command, path, cwd):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    pid = os.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            os.dup2(fd, 0)
            os.dup2(fd, 1)
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, 2)
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    os.close(fd)
    return pid


# lrzsz's receivers empty their output too as they end (TCIOFLUSH): their
# last answer is lost when it has not been read from the pty by then, and
# the sender waits for it long after the file is complete. Once the receiver
# has ended well, the sender has this long to end, else it is ended.
SENDER_GRACE = 2.0


def finish(pid, what, timeout=TIMEOUT, ends_it=False):
    """The end's CPU seconds once it exits (within timeout, else killed:
    with ends_it, that is its end), and when it exited."""
    deadline = time.monotonic() + timeout
    while True:
        done, status, usage = os.wait4(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            _, _, usage = os.wait4(pid, 0)
            if ends_it:
                print("  (%s waited for a last answer its peer's flush took: ended)" % what, flush=True)
                return usage.ru_utime + usage.ru_stime, time.monotonic()
            raise AssertionError("%s did not end" % what)
        time.sleep(0.005)
    assert os.waitstatus_to_exitcode(status) == 0, "%s failed" % what
    return usage.ru_utime + usage.ru_stime, time.monotonic()


def choose_protocol(p, protocol):
    s = p.s
    s.keys("M-F4")
    s.wait_text("Transfer Setup Mode")
    for _ in range(8):
        if ("Protocol  %s " % protocol) in s.row(5) + " ":
            break
        before = s.row(5)
        s.keys("F1")
        s.wait_row(5, lambda r: r != before, what="the next protocol")
    s.keys("Escape")
    s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)


def pair(hop, work, protocol):
    """lrzsz's pair, run again (once) when it does not end: now and then one
    of its ends waits for good. None when it failed twice."""
    sender, receiver, _ = PROTOCOLS[protocol]
    for attempt in (1, 2):
        # lrzsz's receivers empty their input after each answer.
        hop.start(flushes=True)
        r = start(receiver, hop.receiver_path, os.path.join(work, "host"))
        s = start(sender, hop.sender_path, work)
        try:
            r_cpu, r_end = finish(r, receiver[0])
            s_cpu, _ = finish(s, sender[0], SENDER_GRACE, ends_it=True)
        except AssertionError as e:
            for pid in (s, r):
                try:
                    os.kill(pid, 9)
                    os.wait4(pid, 0)
                except OSError:
                    pass
            hop.finish()
            print("  (lrzsz's pair did not end: %s%s)" % (e, "; run again" if attempt == 1 else ""), flush=True)
            continue
        wall = hop.finish()[0]
        # The receiver's last answer may never have reached the forwarder
        # (its own flush took it): its exit ends the transfer then.
        return max(wall, r_end - hop.first), s_cpu, r_cpu
    return None


def palven_receives(hop, p, work, protocol):
    sender = PROTOCOLS[protocol][0]
    try:
        os.unlink(os.path.join(work, "palven.in"))
    except OSError:
        pass
    cpu = p.cpu_seconds()
    hop.start()
    p.transfer("F4", "palven.in", "Transfer Complete")
    s = start(sender, hop.sender_path, work)
    s_cpu, _ = finish(s, sender[0])
    p.wait_end("Transfer Complete")
    wall = hop.finish()[0]
    return wall, s_cpu, p.cpu_seconds() - cpu


def palven_sends(hop, p, work, protocol):
    receiver = PROTOCOLS[protocol][1]
    cpu = p.cpu_seconds()
    hop.start(flushes=True)
    # The screen is open before the receiver asks: its "C" waits in palven's ring.
    s = p.s
    s.keys("M-F4")
    s.wait_text("Transfer Setup Mode")
    s.keys("F2", "C-End")
    s.literal("data.bin")
    s.keys("Enter")
    r = start(receiver, hop.receiver_path, os.path.join(work, "host"))
    s.keys("F5", "C-End", "Enter")
    r_cpu, r_end = finish(r, receiver[0])
    p.wait_end("Transfer Completed")
    wall = hop.finish()[0]
    return max(wall, r_end - hop.first), p.cpu_seconds() - cpu, r_cpu


def check(path, data, protocol):
    with open(path, "rb") as f:
        got = f.read()
    if protocol == "YMODEM":
        assert got == data, "%s: %s differs" % (protocol, path)
    else:
        assert got[:len(data)] == data and set(got[len(data):]) <= {0x1A}, "%s: %s differs" % (protocol, path)
    os.unlink(path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--palven", default="build/palven")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--kib", type=int, default=1024)
    args = ap.parse_args()
    for tool in ("sx", "rx", "sb", "rb", "tmux"):
        if not shutil.which(tool):
            print("  (%s not installed: skipped)" % tool)
            return
    work = tempfile.mkdtemp(prefix="palven-bench-long-")
    os.mkdir(os.path.join(work, "host"))
    data = random.Random(1).randbytes(args.kib * 1024)
    with open(os.path.join(work, "data.bin"), "wb") as f:
        f.write(data)
    peer_hop, receive_hop, send_hop = Hop(), Hop(), Hop()
    p_receive = Palven(args.palven, receive_hop.receiver_path, work)
    p_send = Palven(args.palven, send_hop.sender_path, work)
    rows = {}
    try:
        for protocol in PROTOCOLS:
            choose_protocol(p_receive, protocol)
            choose_protocol(p_send, protocol)
            got = os.path.join(work, "host", PROTOCOLS[protocol][2])
            for _ in range(args.rounds):
                peers = pair(peer_hop, work, protocol)
                if peers is not None:
                    check(got, data, protocol)
                elif os.path.exists(got):
                    os.unlink(got)
                receive = palven_receives(receive_hop, p_receive, work, protocol)
                check(os.path.join(work, "palven.in"), data, protocol)
                send = palven_sends(send_hop, p_send, work, protocol)
                check(got, data, protocol)
                rows.setdefault(protocol, []).append((peers, receive, send))
    finally:
        p_receive.close()
        p_send.close()
        shutil.rmtree(work, ignore_errors=True)

    print("  %d KiB, median of %d rounds; wall: the receiver's first byte to its last" % (args.kib, args.rounds))
    print("  %-22s %8s %10s %10s %12s %10s" % ("", "wall s", "sender CPU", "recv. CPU", "pair/this", "cpu x"))
    for protocol, results in rows.items():
        sender, receiver = PROTOCOLS[protocol][0][0], PROTOCOLS[protocol][1][0]
        # Rounds whose pair never ended have palven's figures but no ratios.
        paired = [r for r in results if r[0] is not None]
        nan = float("nan")
        med = lambda f: statistics.median(f(r) for r in paired) if paired else nan
        own = lambda f: statistics.median(f(r) for r in results)
        if len(paired) < len(results):
            print("  (%s: lrzsz's pair did not end in %d of %d rounds)" % (protocol, len(results) - len(paired),
                                                                          len(results)))
        print("  %-22s %8.3f %8.2f s %8.2f s" % ("%s -> %s" % (sender, receiver), med(lambda r: r[0][0]),
                                                  med(lambda r: r[0][1]), med(lambda r: r[0][2])))
        print("  %-22s %8.3f %8.2f s %8.2f s %12.2f %10.2f" % (
            "%s -> palven" % sender, own(lambda r: r[1][0]), own(lambda r: r[1][1]), own(lambda r: r[1][2]),
            med(lambda r: r[0][0] / r[1][0]), med(lambda r: r[1][2] / r[0][2])))
        print("  %-22s %8.3f %8.2f s %8.2f s %12.2f %10.2f" % (
            "palven -> %s" % receiver, own(lambda r: r[2][0]), own(lambda r: r[2][1]), own(lambda r: r[2][2]),
            med(lambda r: r[0][0] / r[2][0]), med(lambda r: r[2][1] / r[0][1])))
    print("  pair/this: the pair's wall time over palven's in the same round (1.0 or more: palven is not")
    print("  the slower end); cpu x: palven's CPU time over that of the lrzsz end it replaces; medians.")


if __name__ == "__main__":
    main()
