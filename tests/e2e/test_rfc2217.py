"""Terminal servers by RFC 2217: ser2net in front of a socat pty pair, and a
Telnet server that refuses the COM-PORT option."""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

import com_port_server as cps
import setup_file
from harness import Session, main, wait_for
from test_adapters import PtyPair, started

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, COM_PORT = 0, 44


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Ser2net:
    """ser2net with a YAML file of the test's own: one RFC 2217 accepter on
    the loopback, the device of a pty pair behind it. Under strace when it is
    there, so that the test sees what ser2net asks of the device (a pty keeps
    8 data bits without parity and ignores breaks)."""

    def __init__(self, directory, device, port=None):
        self.port = port or free_port()
        self.config = os.path.join(directory, "ser2net.yaml")
        with open(self.config, "w") as f:
            f.write("connection: &palven\n"
                    "  accepter: telnet(rfc2217),tcp,127.0.0.1,%d\n"
                    "  connector: serialdev,%s,9600n81,local\n" % (self.port, device))
        self.trace = os.path.join(directory, "ioctls")
        command = ["ser2net", "-n", "-d", "-c", self.config]
        if shutil.which("strace"):
            command = ["strace", "-f", "-qq", "-e", "trace=ioctl", "-o", self.trace] + command
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)

        def listening():
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                return False
        wait_for(listening, what="ser2net to listen")

    def ioctls(self):
        try:
            with open(self.trace) as f:
                return f.read()
        except OSError:
            return None

    def stop(self):
        os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait()


def stty(device):
    return subprocess.run(["stty", "-F", device, "-a"], capture_output=True, text=True).stdout


def ser2net_carries_settings_breaks_and_bytes(palven):
    if not shutil.which("ser2net"):
        raise AssertionError("ser2net is not installed")
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    setup_file.write(work, setup_file.build(logging=1))
    pair = PtyPair(work)
    server = Ser2net(work, pair.device)
    wiring = "rfc2217:127.0.0.1:%d" % server.port
    s = Session(palven, args=(wiring,), cwd=work)
    try:
        started(s)
        # ser2net opens the device for the connection; the settings follow.
        s.wait_title("palven - COM1 %s 2400 8N1" % wiring)
        wait_for(lambda: "speed 2400 baud" in stty(pair.device), what="2400 from the server")

        # F2: 4800; F3 twice: ODD; F4 twice from the marker at 5: 7; F5: 2 stop bits.
        s.keys("M-F5")
        s.wait_text("Baud rate")
        s.keys("F2", "F3", "F3", "F4", "F4", "F5")
        s.wait_text("ODD")
        s.keys("Escape")
        s.wait_title("palven - COM1 %s 4800 7O2" % wiring)
        wait_for(lambda: re.search(r"speed 4800 baud", stty(pair.device))
                 and re.search(r"(?<!-)parodd", stty(pair.device))
                 and re.search(r"(?<!-)cstopb", stty(pair.device)),
                 what="4800, odd parity and 2 stop bits on the device: " + stty(pair.device))
        trace = server.ioctls()
        if trace is not None:
            wait_for(lambda: re.search(r"B4800\|CS7\|CSTOPB\|CREAD\|PARENB\|PARODD", server.ioctls()),
                     what="7 data bits with odd parity asked of the device")

            s.keys("C-End")
            wait_for(lambda: re.search(r"TIOCSBRK.*\n(.*\n)*.*TIOCCBRK", server.ioctls()),
                     what="a break on the device")

        # Every byte value from the far end reaches palven (its capture log).
        everything = bytes(range(256))
        pair.send(everything + b"\r\nall bytes sent\r\n")
        s.wait_text("all bytes sent")
        s.literal("typed through the server")
        wait_for(lambda: b"typed through the server" in pair.pump(), what="typed bytes at the far end")
        s.keys("M-F10")
        assert s.exit_code() == 0
        assert s.stderr() == "", s.stderr()
        with open(os.path.join(work, "PALVEN.LOG"), "rb") as f:
            log = f.read()
        assert log.startswith(everything), log[:300]
    finally:
        s.close()
        server.stop()
        pair.process.kill()


def line_options_reach_the_servers_device(palven):
    # A pty keeps no parity: what ser2net asks of its device (TCSETS2) shows
    # the options went over the wire.
    if not shutil.which("ser2net") or not shutil.which("strace"):
        raise AssertionError("ser2net and strace are needed")
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    pair = PtyPair(work)
    server = Ser2net(work, pair.device)
    wiring = "rfc2217:127.0.0.1:%d" % server.port
    s = Session(palven, args=("-b", "115200", "--parity", "even", wiring), cwd=work, host=False)
    try:
        started(s)
        s.wait_title("palven - COM1 %s 115200 8E1" % wiring)
        wait_for(lambda: re.search(r"TCSETS2?, \{[^}]*B115200\|CS8\|CREAD\|PARENB(?!\|PARODD)", server.ioctls() or ""),
                 what="115200 with even parity asked of the device: %s" % (server.ioctls() or "")[-600:])
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        s.close()
        server.stop()
        pair.process.kill()


def xmodem_through_ser2net_both_ways(palven):
    """An upload and a download by XMODEM through the terminal server, with
    lrzsz at the far end: every byte value arrives intact both ways."""
    if not shutil.which("ser2net"):
        raise AssertionError("ser2net is not installed")
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    far_dir = tempfile.mkdtemp(prefix="palven-e2e-far-")
    pair = PtyPair(work)
    server = Ser2net(work, pair.device)
    wiring = "rfc2217:127.0.0.1:%d" % server.port
    # Whole 128-byte blocks, so that the receiver's padding adds nothing.
    data = bytes(range(256)) * 40
    with open(os.path.join(work, "UP.BIN"), "wb") as f:
        f.write(data)
    with open(os.path.join(far_dir, "down.bin"), "wb") as f:
        f.write(data[::-1])
    s = Session(palven, args=(wiring,), cwd=work)
    # lrzsz reads and writes the far end of the pty pair, blocking.
    far = os.open(pair.far_link, os.O_RDWR | os.O_NOCTTY)
    try:
        started(s)
        s.wait_title("palven - COM1 %s 2400 8N1" % wiring)
        def transfer(far_program, pc_file, key):
            """Starts lrzsz at the far end, then the transfer on the Transfer
            screen, with no host command (the far program already waits)."""
            program = subprocess.Popen(far_program, cwd=far_dir, stdin=far, stdout=far,
                                       stderr=subprocess.DEVNULL)
            s.keys("M-F4")
            s.wait_text("PC file")
            s.keys("F2")
            s.literal(pc_file)
            s.keys("Enter")
            s.wait_text(pc_file)
            s.keys(key)
            s.keys("Enter")
            assert program.wait(120) == 0, "%s failed" % far_program[0]

        transfer(["rx", "-X", "-q", "up.bin"], "UP.BIN", "F5")
        with open(os.path.join(far_dir, "up.bin"), "rb") as f:
            assert f.read() == data, "the upload arrived changed"
        s.wait_text("Transfer Completed", timeout=30)
        s.keys("Escape")
        wait_for(lambda: "PC file" not in s.text(), what="the transfer screen to close")

        transfer(["sx", "-X", "-q", "down.bin"], "DOWN.BIN", "F4")

        def downloaded():
            try:
                with open(os.path.join(work, "DOWN.BIN"), "rb") as f:
                    return f.read() == data[::-1]
            except OSError:
                return False
        wait_for(downloaded, what="the download to arrive intact")
        # The screen closes by itself after a download.
        wait_for(lambda: "PC file" not in s.text(), what="the transfer screen to close")
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        os.close(far)
        s.close()
        server.stop()
        pair.process.kill()


class PlainTelnet:
    """A Telnet server that agrees to BINARY, refuses COM-PORT, says a line
    state notification anyway, and echoes what it gets back doubled."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.got = bytearray()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        conn, _ = self.listener.accept()
        with conn:
            conn.sendall(bytes([IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DONT, COM_PORT,
                                IAC, SB, COM_PORT, 106, 0x60, IAC, SE]) + b"plain telnet \xff\xff\r\n")
            conn.settimeout(20)
            try:
                while True:
                    data = conn.recv(4096)
                    if not data:
                        return
                    self.got += data
            except OSError:
                return


def a_server_refusing_com_port_is_still_a_telnet_line(palven):
    server = PlainTelnet()
    wiring = "rfc2217:127.0.0.1:%d" % server.port
    s = Session(palven, args=(wiring,))
    try:
        started(s)
        s.wait_text("plain telnet")
        s.keys("M-F5")
        s.wait_text("Baud rate")
        s.keys("F2")
        s.wait_text("Baud rate   4800")
        s.keys("Escape")
        s.wait_title("palven - COM1 %s 4800 8N1" % wiring)
        wait_for(lambda: "Baud rate" not in s.text(), what="the screen to close")
        s.literal("typed")
        s.keys("C-End")
        s.literal("after")
        wait_for(lambda: b"typedafter" in server.got, what="typed bytes at the server: %r" % bytes(server.got))
        # The opening offers, then data only: no settings, no break.
        assert bytes([IAC, SB]) not in server.got, bytes(server.got)
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        s.close()


def dtr_and_rts_go_as_set_control(palven):
    # --dtr off: SET-CONTROL DTR OFF from the start, never DTR ON; F6 on the
    # Communications screen raises it. (ser2net's pty device has no modem
    # lines to show them: the server of the tests' own reads the wire.)
    server = cps.ComPortServer()
    wiring = "rfc2217:127.0.0.1:%d" % server.port
    s = Session(palven, args=("--dtr", "off", wiring), host=False)
    controls = lambda: [c[1][0] for c in server.taken() if c[0] == cps.SET_CONTROL]
    try:
        started(s)
        wait_for(lambda: sorted(controls()) == [cps.DTR_OFF, cps.RTS_ON], what="DTR off, RTS on: %r" % controls())
        s.keys("M-F5")
        s.wait_text("F6)  DTR  OFF")
        s.keys("F6", "F7")
        s.wait_text("F7)  RTS  OFF")
        s.keys("Escape")
        wait_for(lambda: controls()[2:] == [cps.DTR_ON, cps.RTS_OFF], what="DTR on, RTS off: %r" % controls())
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        s.close()
        server.stop()


def a_server_that_comes_back_is_reconnected(palven):
    # ser2net killed: the title counts down to the next try, typed bytes go
    # nowhere, and palven waits without spinning. ser2net back on the same
    # port: palven connects again by itself, gives it the settings of the
    # moment, and bytes flow both ways with no key pressed.
    if not shutil.which("ser2net"):
        raise AssertionError("ser2net is not installed")
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    pair = PtyPair(work)
    server = Ser2net(work, pair.device)
    wiring = "rfc2217:127.0.0.1:%d" % server.port
    s = Session(palven, args=("-b", "4800", wiring), cwd=work, host=False)
    try:
        started(s)
        s.wait_title("palven - COM1 %s 4800 8N1" % wiring)
        wait_for(lambda: "speed 4800 baud" in stty(pair.device), what="4800 from the server")
        server.stop()
        wait_for(lambda: "reconnecting in" in s.title(), what="the title to say so: %r" % s.title())
        s.wait_row(0, lambda r: r.startswith(" Line lost: ") and "reconnecting in" in r,
                   what="the status line to say so")
        s.literal("lost")
        s.wait_row(0, lambda r: r.startswith(" Line lost, 4 bytes sent went nowhere: "),
                   what="the status line to count the typed bytes")
        # Refused again and again: the waits grow (1, 2, 4 s) and cost no CPU.
        pid = s.pid()
        cpu = s.cpu_seconds(pid)
        wait_for(lambda: "reconnecting in 4 s" in s.title(), timeout=15, what="a wait of 4 s: %r" % s.title())
        assert s.cpu_seconds(pid) - cpu < 0.1, s.cpu_seconds(pid) - cpu
        subprocess.run(["stty", "-F", pair.device, "9600"], check=True)
        server = Ser2net(work, pair.device, port=server.port)
        s.wait_title("palven - COM1 %s 4800 8N1" % wiring, timeout=15)
        s.wait_row(0, lambda r: r.startswith(" Line back; 4 bytes sent went nowhere"), what="the line back")
        wait_for(lambda: "speed 4800 baud" in stty(pair.device), what="4800 again from the new connection")
        pair.send(b"back again\r\n")
        s.wait_text("back again")
        s.literal("flowing")
        wait_for(lambda: b"flowing" in pair.pump(), what="typed bytes at the far end")
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r, what="the notice gone with a key")
        assert b"lost" not in pair.received, pair.received
        s.keys("M-F10")
        assert s.exit_code() == 0
        assert s.stderr() == "", s.stderr()
    finally:
        s.close()
        server.stop()
        pair.process.kill()


def each_setting_goes_once_when_the_line_is_set_again(palven):
    # Leaving the Communications screen reopens the line: each setting goes to
    # the server once, with its new value, never the old parity first.
    server = cps.ComPortServer()
    wiring = "rfc2217:127.0.0.1:%d" % server.port
    s = Session(palven, args=(wiring,), host=False)
    notifications_asked = (cps.SET_CONTROL, cps.SET_MODEMSTATE_MASK, cps.SET_LINESTATE_MASK)
    opening = [(cps.SET_BAUDRATE, (2400).to_bytes(4, "big")), (cps.SET_DATASIZE, b"\x08"),
               (cps.SET_PARITY, b"\x01"), (cps.SET_STOPSIZE, b"\x01")]
    try:
        started(s)
        wait_for(lambda: [c for c in server.taken() if c[0] not in notifications_asked] == opening,
                 what="the settings once at the start: %r" % server.taken())
        assert sorted(c for c in server.taken() if c[0] == cps.SET_CONTROL) == \
            [(cps.SET_CONTROL, bytes([cps.DTR_ON])), (cps.SET_CONTROL, bytes([cps.RTS_ON]))], server.taken()
        server.forget()
        s.keys("M-F5")
        s.wait_text("Baud rate")
        s.keys("F2", "F3")
        s.wait_text("EVEN")
        s.keys("Escape")
        s.wait_title("palven - COM1 %s 4800 8E1" % wiring)
        s.literal("after")
        wait_for(lambda: b"after" in server.data, what="typed bytes at the server")
        assert server.taken() == [(cps.SET_BAUDRATE, (4800).to_bytes(4, "big")), opening[1],
                                  (cps.SET_PARITY, b"\x03"), opening[3]], server.taken()
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        s.close()
        server.stop()


def the_status_view_shows_what_the_server_tells(palven):
    # The Communications screen's window over RFC 2217: DTR and RTS as sent,
    # the other end's lines from NOTIFY-MODEMSTATE as they change, the
    # received count, and a framing error from NOTIFY-LINESTATE with its hint.
    server = cps.ComPortServer()
    wiring = "rfc2217:127.0.0.1:%d" % server.port
    s = Session(palven, args=("--rts", "off", "-b", "9600", wiring), host=False)
    try:
        started(s)
        wait_for(lambda: (cps.SET_MODEMSTATE_MASK, b"\xff") in server.taken()
                 and (cps.SET_LINESTATE_MASK, b"\x1e") in server.taken(),
                 what="the notifications asked for: %r" % server.taken())
        s.keys("M-F5")
        s.wait_text("Line COM1 %s  9600 8N1" % wiring)
        s.wait_text("DTR ON    RTS OFF   CTS -     DSR -     DCD -     RI -")
        s.wait_text("Overruns -")
        server.notify(cps.NOTIFY_MODEMSTATE, cps.CTS | cps.DCD | 0x01)
        s.wait_text("CTS ON    DSR OFF   DCD ON    RI OFF")
        server.notify(cps.NOTIFY_MODEMSTATE, cps.DSR | cps.RI)
        s.wait_text("CTS OFF   DSR ON    DCD OFF   RI ON")
        server.send(b"z" * 300)
        s.wait_text("Received 300")
        assert "Wrong baud rate?" not in s.text(), s.text()
        server.notify(cps.NOTIFY_LINESTATE, 0x08)
        s.wait_text("Framing 1")
        s.wait_text("Wrong baud rate?")
        # Leaving with a change reopens the line: the counts start again.
        s.keys("F2")
        s.keys("Escape")
        s.wait_title("palven - COM1 %s 4800 8N1" % wiring)
        s.keys("M-F5")
        s.wait_text("Received 0")
        assert "Wrong baud rate?" not in s.text() and "Framing 0" in s.text(), s.text()
        s.keys("Escape")
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        s.close()
        server.stop()


if __name__ == "__main__":
    main([ser2net_carries_settings_breaks_and_bytes,
          line_options_reach_the_servers_device,
          xmodem_through_ser2net_both_ways,
          a_server_refusing_com_port_is_still_a_telnet_line,
          each_setting_goes_once_when_the_line_is_set_again,
          dtr_and_rts_go_as_set_control,
          the_status_view_shows_what_the_server_tells,
          a_server_that_comes_back_is_reconnected])
