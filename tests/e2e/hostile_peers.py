"""Peers that misbehave on purpose, on the loopback only, each bounded in time
by whoever starts it (stop() ends it at once)."""

import socket
import struct
import threading
import time

IAC, DONT, DO, WONT, WILL = 255, 254, 253, 252, 251


def loopback_listener(backlog=1):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(backlog)
    return s


class NegotiationStorm:
    """A Telnet server that sends one request over and over and never reads its
    socket: a client that answers every request fills its own queue for it.
    Its send buffer is small, so what the client leaves unread holds it back."""

    def __init__(self, request, seconds):
        self.listener = loopback_listener()
        self.port = self.listener.getsockname()[1]
        self.request = bytes(request) * (65536 // len(request))
        self.until = time.monotonic() + seconds
        self.sent = 0
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.listener.settimeout(0.2)
        conn = None
        while conn is None and not self.stopped.is_set() and time.monotonic() < self.until:
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                pass
        if conn is None:
            return
        with conn:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
            conn.settimeout(0.2)
            while not self.stopped.is_set() and time.monotonic() < self.until:
                try:
                    self.sent += conn.send(self.request)
                except socket.timeout:
                    pass
                except OSError:
                    return

    def stop(self):
        self.stopped.set()
        self.thread.join()
        self.listener.close()


class FullBacklog:
    """A listener whose backlog is full: the kernel drops the SYNs of a new
    connection, so it stays pending (the client retries for minutes) until
    accept_all() makes room; then the connection is taken and read."""

    def __init__(self):
        self.listener = loopback_listener(backlog=0)
        self.port = self.listener.getsockname()[1]
        self.fillers = []
        # Connections that complete fill the accept queue; once it is full
        # the next SYNs are dropped and the next connects time out.
        for _ in range(8):
            c = socket.socket()
            c.setblocking(False)
            c.connect_ex(("127.0.0.1", self.port))
            self.fillers.append(c)
        self.received = bytearray()
        self.stopped = threading.Event()
        self.thread = None

    def pending(self):
        """True while a new connection stays pending."""
        probe = socket.socket()
        probe.settimeout(0.3)
        try:
            probe.connect(("127.0.0.1", self.port))
            return False
        except OSError:
            return True
        finally:
            probe.close()

    def accept_all(self):
        """Takes the queued connections and every one that comes after,
        reading what they send into `received` (the fillers send nothing)."""
        for c in self.fillers:
            c.close()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.listener.settimeout(0.1)
        conns = []
        while not self.stopped.is_set():
            try:
                conn, _ = self.listener.accept()
                conn.setblocking(False)
                conns.append(conn)
            except socket.timeout:
                pass
            for conn in conns:
                try:
                    data = conn.recv(65536)
                    if data:
                        self.received += data
                except OSError:
                    pass
        for conn in conns:
            conn.close()

    def stop(self):
        self.stopped.set()
        if self.thread:
            self.thread.join()
        for c in self.fillers:
            c.close()
        self.listener.close()


class Dropper:
    """A server that takes every connection, sends `greeting`, and drops it:
    with a reset (RST, the way a crashed or firewalled peer goes) or with an
    orderly close."""

    def __init__(self, greeting, reset):
        self.listener = loopback_listener(backlog=8)
        self.port = self.listener.getsockname()[1]
        self.greeting = greeting
        self.reset = reset
        self.dropped = 0
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.listener.settimeout(0.1)
        while not self.stopped.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            try:
                conn.sendall(self.greeting)
                if self.reset:
                    # Unread bytes, or a zero linger, make close() a reset.
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                else:
                    conn.shutdown(socket.SHUT_WR)
                    # Held until the client has read the end and closed its side.
                    conn.settimeout(2.0)
                    while conn.recv(4096):
                        pass
            except OSError:
                pass
            conn.close()
            self.dropped += 1

    def stop(self):
        self.stopped.set()
        self.thread.join()
        self.listener.close()
