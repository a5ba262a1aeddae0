"""Peers that misbehave on purpose (hostile_peers.py, on the loopback): a
Telnet server that asks and never reads, a listener that leaves the
connection pending, servers that drop every connection, a host that rings
without end. palven's memory stays flat, it sleeps while it waits, it says
why a connection went, and nothing typed is lost or held back."""

import os
import select
import threading
import time

from harness import Session, main, wait_for
from hostile_peers import DO, DONT, IAC, WILL, Dropper, FullBacklog, NegotiationStorm

STORM_SECONDS = 10.0


def started(s):
    # A peer that drops the connection at once may already be told on the
    # status line.
    s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r or r.startswith(" Line lost"))


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def sanitized(palven):
    """A sanitizer build: its memory is the sanitizer's first (shadow,
    quarantine), so only growth tells."""
    with open(palven, "rb") as f:
        image = f.read()
    return b"AddressSanitizer" in image or b"ThreadSanitizer" in image


def in_parallel(rows, run):
    """Runs run(row) for each row on a thread of its own; raises the first
    failure, naming its row."""
    failures = []

    def one(row):
        try:
            run(row)
        except Exception as e:  # noqa: BLE001 -- every row's failure is reported
            failures.append("%s: %s: %s" % (row[0], type(e).__name__, e))
    threads = [threading.Thread(target=one, args=(row,)) for row in rows]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures, failures


def a_telnet_server_that_asks_and_never_reads(palven):
    """Requests refused once and options flipped without end, from a server
    that never reads: palven's memory stays flat for the whole storm, and it
    ends at once on Alt-F10 afterwards."""
    limit_kib = 16 * 1024
    growth_only = sanitized(palven)
    rows = [
        ("DO 99", bytes([IAC, DO, 99])),
        ("WILL 99", bytes([IAC, WILL, 99])),
        ("DO/DONT BINARY", bytes([IAC, DO, 0, IAC, DONT, 0])),
    ]

    def run(row):
        _, request = row
        storm = NegotiationStorm(request, STORM_SECONDS)
        s = Session(palven, args=("rfc2217:127.0.0.1:%d" % storm.port,))
        try:
            started(s)
            pid = s.pid()
            wait_for(lambda: storm.sent > 0, what="the storm to start")
            start = time.monotonic()
            first = rss_kib(pid)
            peak = first
            while time.monotonic() - start < STORM_SECONDS:
                peak = max(peak, rss_kib(pid))
                time.sleep(0.25)
            if growth_only:
                assert peak - first < limit_kib, (first, peak)
            else:
                assert peak < limit_kib, (first, peak)
            s.keys("M-F10")
            assert s.exit_code() == 0, s.stderr()
        finally:
            storm.stop()
            s.close()
    in_parallel(rows, run)


def a_pending_connect_costs_nothing_and_the_keys_go_out_once_connected(palven):
    """A listener whose backlog is full leaves the connection pending: with
    keys typed palven sleeps meanwhile, and the keys arrive once the listener
    takes the connection."""
    rows = [("tcp", "tcp:127.0.0.1:%d"), ("rfc2217", "rfc2217:127.0.0.1:%d")]

    def run(row):
        _, wiring = row
        listener = FullBacklog()
        s = None
        try:
            wait_for(listener.pending, what="a connect to stay pending (the backlog full)")
            s = Session(palven, args=(wiring % listener.port,))
            started(s)
            pid = s.pid()
            s.literal("typed while connecting")
            s.keys("Enter")
            time.sleep(0.5)
            before = s.cpu_seconds(pid)
            measured = time.monotonic()
            time.sleep(2.0)
            cpu = s.cpu_seconds(pid) - before
            per_second = cpu / (time.monotonic() - measured)
            assert per_second < 0.05, "%.3f s of CPU a second while the connect is pending" % per_second
            listener.accept_all()
            wait_for(lambda: b"typed while connecting\r" in listener.received, timeout=30,
                     what="the typed line at the listener")
            s.keys("M-F10")
            assert s.exit_code() == 0, s.stderr()
        finally:
            listener.stop()
            if s:
                s.close()
    in_parallel(rows, run)


def a_peer_that_drops_the_connection_is_told_alike_in_title_and_stderr(palven):
    """A server that resets every connection, or closes it: the title and the
    line on standard error give the same reason, the kernel's for a reset."""
    rows = [("tcp: reset", "tcp:127.0.0.1:%d", True, "Connection reset by peer"),
            ("tcp: close", "tcp:127.0.0.1:%d", False, "connection closed"),
            ("rfc2217: reset", "rfc2217:127.0.0.1:%d", True, "Connection reset by peer")]

    def run(row):
        _, wiring, reset, reason = row
        server = Dropper(b"hello from the server\r\n", reset)
        endpoint = wiring % server.port
        s = Session(palven, args=(endpoint,))
        try:
            started(s)
            # Every drop is told alike: the reason was once lost to a race
            # between palven's two reads of the socket.
            told = set()

            def third_drop_told():
                title = s.title()
                if ", reconnecting in " in title:
                    told.add(title.split(", reconnecting in ")[0])
                return server.dropped >= 3 and ", reconnecting in " in title
            wait_for(third_drop_told, what="three connections dropped")
            assert told == {"palven - COM1 %s: %s" % (endpoint, reason)}, told
            s.keys("M-F10")
            assert s.exit_code() == 0, s.stderr()
            assert s.stderr() == "palven: COM1 (%s): %s\n" % (endpoint, reason), s.stderr()
        finally:
            server.stop()
            s.close()
    in_parallel(rows, run)


def a_host_that_rings_without_end(palven):
    """A host that sends bells as fast as it can: the keys still reach it at
    once and Alt-F10 ends palven (each bell held palven up for its 125 ms:
    200 of them kept the keys back for 25 s)."""
    s = Session(palven)
    stop = threading.Event()

    def ring():
        # Never blocked: once palven has gone nobody reads the pty.
        os.set_blocking(s.host.master, False)
        while not stop.is_set():
            _, w, _ = select.select([], [s.host.master], [], 0.05)
            if w:
                try:
                    os.write(s.host.master, b"\a" * 64)
                except BlockingIOError:
                    pass
            s.host.pump(0.0)
    ringer = threading.Thread(target=ring, daemon=True)
    try:
        started(s)
        ringer.start()
        s.literal("typed while the bells ring")
        s.host.wait_received(b"typed while the bells ring", timeout=5)
        s.keys("M-F10")
        assert s.exit_code(timeout=5) == 0, s.stderr()
    finally:
        stop.set()
        ringer.join()
        s.close()


if __name__ == "__main__":
    main([a_telnet_server_that_asks_and_never_reads,
          a_pending_connect_costs_nothing_and_the_keys_go_out_once_connected,
          a_peer_that_drops_the_connection_is_told_alike_in_title_and_stderr,
          a_host_that_rings_without_end])
