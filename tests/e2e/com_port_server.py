"""A terminal server of the tests' own that speaks Telnet with the COM-PORT
option (RFC 2217): it agrees to BINARY and COM-PORT, records every COM-PORT
command the client sends, sends notifications of line and modem state when
told, and takes connection after connection on the same port."""

import socket
import threading
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, SGA, COM_PORT = 0, 3, 44

SET_BAUDRATE, SET_DATASIZE, SET_PARITY, SET_STOPSIZE, SET_CONTROL = 1, 2, 3, 4, 5
NOTIFY_LINESTATE, NOTIFY_MODEMSTATE = 6, 7
SET_LINESTATE_MASK, SET_MODEMSTATE_MASK = 10, 11
DTR_ON, DTR_OFF, RTS_ON, RTS_OFF = 8, 9, 11, 12
# NOTIFY-MODEMSTATE bits: the other end's lines and their changes.
CTS, DSR, RI, DCD = 0x10, 0x20, 0x40, 0x80


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ComPortServer:
    def __init__(self, port=None):
        self.port = port or free_port()
        self.lock = threading.Lock()
        self.commands = []     # (command, value bytes) as received, every connection
        self.data = bytearray()  # data bytes received (IAC undoubled)
        self.connections = 0
        self.conn = None
        self.listener = None
        self.thread = None
        self.start()

    # --- the listening socket, which a test may close and open again ---
    def start(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", self.port))
        self.listener.listen(4)
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def stop(self):
        """Closes the listener and the connection: as a server that went away."""
        self.running = False
        for s in (self.listener, self.conn):
            if s is not None:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()
        self.thread.join(5)
        self.conn = None

    def serve(self):
        while self.running:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.conn = conn
                self.connections += 1
            conn.sendall(bytes([IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, COM_PORT]))
            self.read(conn)

    def read(self, conn):
        state, verb, sub = "data", 0, bytearray()
        while self.running:
            try:
                chunk = conn.recv(4096)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                for b in chunk:
                    if state == "data":
                        if b == IAC:
                            state = "iac"
                        else:
                            self.data.append(b)
                    elif state == "iac":
                        if b == IAC:
                            self.data.append(b)
                            state = "data"
                        elif b in (WILL, WONT, DO, DONT):
                            verb, state = b, "option"
                        elif b == SB:
                            sub, state = bytearray(), "sub"
                        else:
                            state = "data"
                    elif state == "option":
                        state = "data"
                    elif state == "sub":
                        if b == IAC:
                            state = "sub_iac"
                        else:
                            sub.append(b)
                    elif state == "sub_iac":
                        if b == SE:
                            if len(sub) >= 2 and sub[0] == COM_PORT:
                                self.commands.append((sub[1], bytes(sub[2:])))
                            state = "data"
                        else:
                            sub.append(b)
                            state = "sub"

    # --- what a test looks at and does ---
    def taken(self):
        with self.lock:
            return list(self.commands)

    def forget(self):
        with self.lock:
            self.commands.clear()
            self.data.clear()

    def send(self, payload):
        with self.lock:
            conn = self.conn
        conn.sendall(payload)

    def notify(self, command, value):
        self.send(bytes([IAC, SB, COM_PORT, command + 100, value, IAC, SE]))

    def wait_connections(self, n, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if self.connections >= n and self.conn is not None:
                    return
            time.sleep(0.02)
        raise AssertionError("%d connections, not %d" % (self.connections, n))
