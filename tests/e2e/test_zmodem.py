"""ZMODEM with lrzsz at the host: sz downloads and rz uploads that the host
starts by itself, with palven in terminal mode. The line is a socat pty pair,
ser2net's RFC 2217 in front of one, or palven's own shell on exec:. Each file
must arrive byte-exact under its name, the host program must end with
success, and nothing of the transfer may be left on the terminal screen.

The rows of the table run side by side, each with its own palven and line;
the cancel cases run on a pty pair whose forwarder paces the bytes, so that a
16 MiB transfer is still under way when Esc is pressed."""

import concurrent.futures
import os
import random
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import tty
import pty
import re

from harness import Session, alive, command_of, main, started_by, wait_for
from test_rfc2217 import Ser2net

MIB = 1024 * 1024
# Empty, around the 1024-byte subpacket, a few subpackets, 1 MiB, every byte
# value (ZDLE, XON, XOFF, CAN and their bit-7 forms among them) and 16 MiB.
PAYLOADS = (("empty", 0), ("one", 1), ("k-1", 1023), ("k", 1024), ("k+1", 1025), ("40k", 40 * 1024),
            ("1m", MIB), ("bytes", None), ("16m", 16 * MIB))
# The rows whose peer only changes the framing carry all but 16 MiB, so
# that the table stays within a 2-core machine's time under the sanitizers.
SMALLER = PAYLOADS[:-1]
WORKERS = 2
TRANSFER_TIMEOUT = 120.0


def payload(size, seed):
    if size is None:
        return bytes(range(256)) * 64 + bytes(reversed(range(256))) * 64
    return random.Random(seed).randbytes(size)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def terminal_rows(s):
    return [s.row(n) for n in range(1, 25)]


def wait_nothing_drawn(s, allowed=("rz",)):
    """Once the end message has gone, the terminal shows what the host
    printed as text (sz's "rz"), never a header or data."""
    def clean():
        rows = [r.strip() for r in terminal_rows(s)]
        return all(r in allowed or r == "" for r in rows) and "Press ALT key" in s.row(0)
    try:
        wait_for(clean, what="the terminal screen as it was")
    except AssertionError:
        raise AssertionError("left on the screen: %r" % terminal_rows(s)) from None


class PtyLine:
    """A socat pty pair: palven opens one end, lrzsz runs on the other."""

    def __init__(self, work):
        self.endpoint = os.path.join(work, "com1")
        self.device = os.path.join(work, "host-tty")
        self.proc = subprocess.Popen(
            ["socat", "PTY,link=%s,raw,echo=0" % self.endpoint, "PTY,link=%s,raw,echo=0" % self.device],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(self.endpoint) and os.path.exists(self.device), what="socat's ptys")
        self.server = None

    def run(self, command, cwd):
        return subprocess.Popen("exec %s <%s >%s 2>/dev/null" % (command, self.device, self.device),
                                shell=True, cwd=cwd, start_new_session=True)

    def close(self):
        if self.server:
            self.server.stop()
        self.proc.terminate()
        self.proc.wait()


class Rfc2217Line(PtyLine):
    """ser2net's RFC 2217 accepter in front of the palven end of a pty pair."""

    def __init__(self, work):
        super().__init__(work)
        self.server = Ser2net(work, self.endpoint)
        self.endpoint = "rfc2217:127.0.0.1:%d" % self.server.port


def started(s):
    s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)


def download(s, line, command, name, data, pc_dir, host_dir, expect_prefix=None):
    with open(os.path.join(host_dir, name), "wb") as f:
        f.write(data)
    host = line.run("%s %s" % (command, name), host_dir)
    assert host.wait(TRANSFER_TIMEOUT) == 0, (command, name)
    wait_for(lambda: read(os.path.join(pc_dir, name)) == data, what="%s to arrive intact" % name)
    wait_nothing_drawn(s)


def upload(s, line, name, data, pc_dir, host_dir):
    with open(os.path.join(pc_dir, name), "wb") as f:
        f.write(data)
    host = line.run("rz", host_dir)
    # The host's rz opens the Transfer screen with the PC file in edit.
    s.wait_text("Transfer Setup Mode")
    s.keys("C-End")
    s.literal(name)
    s.keys("Enter")
    assert host.wait(TRANSFER_TIMEOUT) == 0, name
    assert read(os.path.join(host_dir, name)) == data, name
    wait_for(lambda: "Transfer Setup Mode" not in s.text() and "ZMODEM" not in s.text(),
             what="the terminal back after %s" % name)
    started(s)


def interop_row(palven, line_kind, command, payloads=PAYLOADS):
    """The payloads through one line, one host command."""
    work = tempfile.mkdtemp(prefix="palven-e2e-zm-")
    pc_dir, host_dir = os.path.join(work, "pc"), os.path.join(work, "host")
    os.mkdir(pc_dir)
    os.mkdir(host_dir)
    line = line_kind(work)
    s = Session(palven, args=(line.endpoint,), cwd=pc_dir, host=False)
    try:
        started(s)
        for n, (label, size) in enumerate(payloads):
            data = payload(size, n)
            name = "%s.bin" % label
            if command == "rz":
                upload(s, line, name, data, pc_dir, host_dir)
            else:
                download(s, line, command, name, data, pc_dir, host_dir)
        return "%s %s: %d files" % (line_kind.__name__, command, len(payloads))
    finally:
        s.close()
        line.close()
        shutil.rmtree(work, ignore_errors=True)


def resume_row(palven):
    """sz -r with half of the file here: it resumes without a question and
    the rest arrives; a file here that differs is asked about."""
    work = tempfile.mkdtemp(prefix="palven-e2e-zm-")
    pc_dir, host_dir = os.path.join(work, "pc"), os.path.join(work, "host")
    os.mkdir(pc_dir)
    os.mkdir(host_dir)
    line = PtyLine(work)
    s = Session(palven, args=(line.endpoint,), cwd=pc_dir, host=False)
    try:
        started(s)
        for n, (label, size) in enumerate(SMALLER):
            if not size:
                continue
            data = payload(size, 50 + n)
            name = "%s.bin" % label
            with open(os.path.join(pc_dir, name), "wb") as f:
                f.write(data[:len(data) // 2])
            download(s, line, "sz -r", name, data, pc_dir, host_dir)
        return "PtyLine sz -r: resumed"
    finally:
        s.close()
        line.close()
        shutil.rmtree(work, ignore_errors=True)


def refused_row(palven):
    """rz refuses a file it already has (ZSKIP): palven says so and never
    "Transfer Completed"; rz's file is as it was."""
    work = tempfile.mkdtemp(prefix="palven-e2e-zm-")
    pc_dir, host_dir = os.path.join(work, "pc"), os.path.join(work, "host")
    os.mkdir(pc_dir)
    os.mkdir(host_dir)
    line = PtyLine(work)
    s = Session(palven, args=(line.endpoint,), cwd=pc_dir, host=False)
    try:
        started(s)
        with open(os.path.join(pc_dir, "there.bin"), "wb") as f:
            f.write(payload(3000, 3))
        with open(os.path.join(host_dir, "there.bin"), "wb") as f:
            f.write(b"the host's own")
        host = line.run("rz", host_dir)
        s.wait_text("Transfer Setup Mode")
        s.keys("C-End")
        s.literal("there.bin")
        s.keys("Enter")
        s.wait_text("Skipped by host", timeout=TRANSFER_TIMEOUT)
        s.wait_text("Transfer Aborted")
        assert "Transfer Completed" not in s.text(), s.text()
        host.wait(TRANSFER_TIMEOUT)
        assert read(os.path.join(host_dir, "there.bin")) == b"the host's own"
        return "PtyLine rz refusing a file it has"
    finally:
        s.close()
        line.close()
        shutil.rmtree(work, ignore_errors=True)


def shell_batch_row(palven):
    """sz of three files, one empty, typed into palven's own shell on exec:;
    then the next typed line reaches the shell."""
    work = tempfile.mkdtemp(prefix="palven-e2e-zm-")
    pc_dir, host_dir = os.path.join(work, "pc"), os.path.join(work, "host")
    os.mkdir(pc_dir)
    os.mkdir(host_dir)
    files = {"first.bin": payload(MIB, 7), "empty.bin": b"", "third.txt": payload(None, 0)}
    for name, data in files.items():
        with open(os.path.join(host_dir, name), "wb") as f:
            f.write(data)
    s = Session(palven, args=("exec:sh",), cwd=pc_dir, host=False, env={"PS1": "$ "})
    try:
        started(s)
        s.wait_text("$")
        s.literal("cd ../host && sz first.bin empty.bin third.txt && echo sz-ok")
        s.keys("Enter")
        s.wait_text("sz-ok", timeout=TRANSFER_TIMEOUT)
        for name, data in files.items():
            wait_for(lambda: read(os.path.join(pc_dir, name)) == data, what="%s intact" % name)
        text = s.text()
        assert "B00" not in text and "**" not in text, text
        s.literal("echo typed-after")
        s.keys("Enter")
        wait_for(lambda: sum(r.strip() == "typed-after" for r in terminal_rows(s)) == 1,
                 what="the next typed line to reach the shell")
        return "exec:sh sz batch of three"
    finally:
        s.close()
        shutil.rmtree(work, ignore_errors=True)


def test_interop_with_lrzsz(palven):
    for program in ("sz", "rz"):
        if not shutil.which(program):
            raise AssertionError("lrzsz's %s is not installed" % program)
    rows = [lambda: interop_row(palven, PtyLine, "sz"),
            lambda: interop_row(palven, PtyLine, "sz -e"),
            lambda: interop_row(palven, PtyLine, "sz -8", SMALLER),
            lambda: interop_row(palven, PtyLine, "sz -w 4096", SMALLER),
            lambda: interop_row(palven, PtyLine, "rz"),
            lambda: interop_row(palven, Rfc2217Line, "sz", SMALLER),
            lambda: interop_row(palven, Rfc2217Line, "rz", SMALLER),
            lambda: resume_row(palven),
            lambda: refused_row(palven),
            lambda: shell_batch_row(palven)]
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        for done in pool.map(lambda row: row(), rows):
            print("  " + done)


def test_with_auto_start_off_the_request_is_text(palven):
    """F6 on the Transfer screen turns auto-start off: sz's request is drawn
    as the text it is and no file is written."""
    work = tempfile.mkdtemp(prefix="palven-e2e-zm-")
    pc_dir, host_dir = os.path.join(work, "pc"), os.path.join(work, "host")
    os.mkdir(pc_dir)
    os.mkdir(host_dir)
    with open(os.path.join(host_dir, "f.bin"), "wb") as f:
        f.write(payload(4096, 1))
    line = PtyLine(work)
    s = Session(palven, args=(line.endpoint,), cwd=pc_dir, host=False)
    host = None
    try:
        started(s)
        s.keys("M-F4")
        s.wait_text("ZMODEM auto-start ON")
        s.keys("F6")
        s.wait_text("ZMODEM auto-start OFF")
        s.keys("Escape")
        started(s)
        host = line.run("sz f.bin", host_dir)
        s.wait_text("**B00000000000000", timeout=15)
        assert "ZMODEM Download" not in s.text()
        written = [n for n in os.listdir(pc_dir) if not n.startswith(".")]  # the harness's records
        assert written == [], written
    finally:
        if host is not None and host.poll() is None:
            os.killpg(host.pid, signal.SIGKILL)
            host.wait()
        s.close()
        line.close()
        shutil.rmtree(work, ignore_errors=True)


# --- cancel ------------------------------------------------------------------------------

class PacedLine:
    """Two ptys joined by a forwarder that lets through at most rate bytes a
    second each way: palven opens one, an interactive shell runs on the other."""

    def __init__(self, rate):
        self.rate = rate
        self.palven_master, palven_slave = pty.openpty()
        self.host_master, self.host_slave = pty.openpty()
        # palven's end raw; the shell's end keeps a terminal's cooked mode.
        tty.setraw(palven_slave)
        self.endpoint = os.ttyname(palven_slave)
        self._keep = palven_slave
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        budget = {self.palven_master: 0.0, self.host_master: 0.0}
        last = time.monotonic()
        other = {self.palven_master: self.host_master, self.host_master: self.palven_master}
        while not self.stopping:
            now = time.monotonic()
            for fd in budget:
                budget[fd] = min(budget[fd] + (now - last) * self.rate, self.rate / 20)
            last = now
            ready, _, _ = select.select(list(budget), [], [], 0.01)
            for fd in ready:
                want = int(budget[fd])
                if want < 1:
                    continue
                try:
                    data = os.read(fd, want)
                except OSError:
                    continue
                budget[fd] -= len(data)
                view = memoryview(data)
                while view and not self.stopping:
                    try:
                        view = view[os.write(other[fd], view):]
                    except BlockingIOError:
                        time.sleep(0.001)
                    except OSError:
                        break
            time.sleep(0.002)

    def start_shell(self, cwd):
        slave = self.host_slave

        def controlling_terminal():
            os.setsid()
            import fcntl
            import termios
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        return subprocess.Popen(["sh", "-i"], stdin=slave, stdout=slave, stderr=slave, cwd=cwd,
                                preexec_fn=controlling_terminal, env=dict(os.environ, PS1="$ "))

    def close(self):
        self.stopping = True
        self.thread.join()
        for fd in (self.palven_master, self._keep, self.host_master, self.host_slave):
            os.close(fd)


def transferred(s):
    """The bytes so far in the status window, 0 before it shows them."""
    match = re.search(r"(\d+)/\d+ bytes", s.text())
    return int(match.group(1)) if match else 0


def test_esc_ends_the_hosts_program_within_two_seconds(palven):
    """Esc a second into a 16 MiB sz download and a 16 MiB send to rz: the
    host's program has ended within 2 s and the next typed line reaches the
    shell."""
    work = tempfile.mkdtemp(prefix="palven-e2e-zm-")
    pc_dir, host_dir = os.path.join(work, "pc"), os.path.join(work, "host")
    os.mkdir(pc_dir)
    os.mkdir(host_dir)
    big = payload(16 * MIB, 3)
    for d in (pc_dir, host_dir):
        with open(os.path.join(d, "big.bin"), "wb") as f:
            f.write(big)
    line = PacedLine(200 * 1024)
    shell = line.start_shell(host_dir)
    s = Session(palven, args=(line.endpoint, "-b", "115200"), cwd=pc_dir, host=False)
    try:
        started(s)
        s.wait_text("$")
        os.remove(os.path.join(pc_dir, "big.bin"))
        for command in ("sz big.bin", "rz"):
            s.literal(command)
            s.keys("Enter")
            if command == "rz":
                s.wait_text("Transfer Setup Mode")
                s.keys("C-End")
                s.literal("../pc-big.bin")
                with open(os.path.join(work, "pc-big.bin"), "wb") as f:
                    f.write(big)
                s.keys("Enter")
            program = wait_for(lambda: [pid for pid in started_by(shell.pid)
                                        if command_of(pid).startswith(command.split()[0])],
                               what="the host's %s" % command)
            # A second into the transfer at the forwarder's rate.
            wait_for(lambda: transferred(s) >= line.rate, what="a second of data to flow")
            s.keys("Escape")
            pressed = time.monotonic()
            wait_for(lambda: not any(alive(pid) for pid in program), timeout=2.0,
                     what="the host's %s to end" % command)
            print("  %s ended %.2f s after Esc" % (command, time.monotonic() - pressed))
            started(s)
            marker = "after-%s" % command.split()[0]
            # The file's bytes still in the line's buffers when rz ended reach
            # the shell as its input: Ctrl-U clears what they left of a line,
            # and a line typed behind them runs.
            deadline = time.monotonic() + 20
            while True:
                s.keys("C-u")
                s.literal("echo " + marker)
                s.keys("Enter")
                try:
                    wait_for(lambda: any(r.strip() == marker for r in terminal_rows(s)), timeout=3,
                             what="the typed line to reach the shell")
                    break
                except AssertionError:
                    if time.monotonic() > deadline or command != "rz":
                        raise
            size = len(read(os.path.join(pc_dir, "big.bin")) or b"")
            assert command != "sz big.bin" or size < len(big), size
    finally:
        s.close()
        os.killpg(shell.pid, signal.SIGKILL) if shell.poll() is None else None
        shell.wait()
        line.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main([test_interop_with_lrzsz, test_with_auto_start_off_the_request_is_text,
          test_esc_ends_the_hosts_program_within_two_seconds])
