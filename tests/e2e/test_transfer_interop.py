"""The transfer table against lrzsz: every protocol of the Transfer screen in
both directions, over a socat pty pair (the host's program started by hand)
and over exec: (started by the command palven types into a shell), with
payloads around each block size, 40 KiB, 1 MiB, every byte value, and a
YMODEM batch. Each cell checks the received file (YMODEM: exact size and
name; XMODEM: the data followed only by 1Ah fill), the end message, and that
nothing of the data shows on the terminal afterwards. The sessions run side
by side; the table is printed.

The download rows have no checksum variant: palven's receiver asks for CRC,
and lrzsz's senders never refuse it."""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

from harness import Session, main
from test_transfer import TRANSFER_TIMEOUT, open_transfer_screen, read, set_field
from test_transfer_pty import PtyPair

# A marker spread through every payload: any piece of a block drawn on the
# terminal shows it.
MARK = b"QZXJ"
PAYLOADS = [("0", 0), ("1", 1), ("127", 127), ("128", 128), ("129", 129), ("896", 896), ("897", 897),
            ("1023", 1023), ("1024", 1024), ("1025", 1025), ("40K", 40 * 1024), ("1M", 1024 * 1024),
            ("bytes", None), ("batch", None)]
# Rows: (label, direction, protocol as the field shows it, the host's program).
ROWS = [
    ("sx > XMODEM", "down", "XMODEM", "sx"),
    ("sx -k > XMODEM-1K", "down", "XMODEM-1K", "sx -k"),
    ("sb > YMODEM", "down", "YMODEM", "sb"),
    ("sb -k > YMODEM", "down", "YMODEM", "sb -k"),
    ("XMODEM > rx -c", "up", "XMODEM", "rx -c"),
    ("XMODEM > rx", "up", "XMODEM", "rx"),
    ("XMODEM-1K > rx -c", "up", "XMODEM-1K", "rx -c"),
    ("XMODEM-1K > rx", "up", "XMODEM-1K", "rx"),
    ("YMODEM > rb", "up", "YMODEM", "rb"),
]
PROTOCOL_ORDER = ["XMODEM", "XMODEM-1K", "YMODEM"]
WIRINGS = ("pty", "exec")
# Every column at once: most of a column's time is waits (the ends'
# timeouts, the host command's pauses), not work.
WORKERS = 18


def payload(name, size, seed):
    if name == "bytes":
        # Every byte value, and the controls of flow control, cancel and escape in runs.
        return bytes(range(256)) + b"\x11\x13\x18\x1b\x00\xff" * 40 + MARK
    data = bytearray(random.Random(seed).randbytes(size))
    for at in range(0, max(0, size - len(MARK)), 61):
        data[at:at + len(MARK)] = MARK
    return bytes(data)


def applies(row, payload_name, wiring):
    direction, protocol = row[1], row[2]
    if payload_name == "batch":
        return direction == "down" and protocol == "YMODEM"
    # 1 MiB over the pty pair, for the protocols of 1 KiB blocks (the plain
    # XMODEM rows move 1 MiB in test_transfer_pty and test_transfer).
    if payload_name == "1M":
        return wiring == "pty" and (protocol != "XMODEM" or "-k" in row[3])
    return True


def xmodem_ok(got, sent, block):
    return got[:len(sent)] == sent and set(got[len(sent):]) <= {0x1A} and len(got) - len(sent) < block


class Column:
    """One palven session for one row and wiring, its transfers one by one."""

    def __init__(self, palven, row, wiring):
        self.palven, self.row, self.wiring = palven, row, wiring
        self.work = tempfile.mkdtemp(prefix="palven-e2e-")
        self.pc = os.path.join(self.work, "pcdir")
        self.host = os.path.join(self.work, "hostdir")
        os.mkdir(self.pc)
        os.mkdir(self.host)
        self.results = {}
        self.seconds = {}

    def run(self):
        pair = None
        s = None
        try:
            if self.wiring == "pty":
                pair = PtyPair(self.work)
                s = Session(self.palven, com1=pair.palven_side, cwd=self.pc, host=False)
            else:
                s = Session(self.palven, com1="exec:cd ../hostdir && exec sh", cwd=self.pc, env={"PS1": "$ "})
            s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
            self.choose_protocol(s)
            for name, size in PAYLOADS:
                if not applies(self.row, name, self.wiring):
                    continue
                started = time.monotonic()
                try:
                    self.results[name] = self.cell(s, pair, name, size)
                    self.seconds[name] = time.monotonic() - started
                except Exception as e:  # one cell's failure is the table's, not the others'
                    self.results[name] = "FAIL: %s" % e
                    break
        except Exception as e:
            self.results.setdefault("setup", "FAIL: %s" % e)
        finally:
            if s:
                s.close()
            if pair:
                pair.close()
            shutil.rmtree(self.work, ignore_errors=True)

    def choose_protocol(self, s):
        open_transfer_screen(s)
        want = self.row[2]
        for _ in range(PROTOCOL_ORDER.index(want)):
            s.keys("F1")
        s.wait_row(5, lambda r: ("Protocol  %s " % want) in r + " ", what="protocol %s" % want)
        s.keys("Escape")
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)

    def cell(self, s, pair, name, size):
        label, direction, protocol, program = self.row
        seed = hash((label, name, self.wiring)) & 0xFFFF
        if name == "batch":
            files = {"b1.bin": payload("b", 3000, seed), "b2.bin": b"", "b3.bin": payload("b", 1500, seed + 1)}
        else:
            files = {"f%s.bin" % name: payload(name, size, seed)}
        side = self.host if direction == "down" else self.pc
        for fname, data in files.items():
            with open(os.path.join(side, fname), "wb") as f:
                f.write(data)
        first = next(iter(files))
        pc_file = "" if name == "batch" else "got-%s.bin" % name if direction == "down" else first
        # The host's program and what follows it on its command line.
        if direction == "down":
            arguments = " ".join(files)
        else:
            arguments = "" if protocol == "YMODEM" else "up-%s.bin" % name
        outcome = "Transfer Complete" if direction == "down" else "Transfer Completed"
        key = "F4" if direction == "down" else "F5"

        open_transfer_screen(s)
        set_field(s, "F2", pc_file)
        host_proc = None
        if self.wiring == "pty":
            set_field(s, "F3", "")
            # The screen is open first: an uploading receiver's first request
            # waits in the ring. Enter on the empty command starts the transfer.
            err = os.path.join(self.work, "host.err")
            host_proc = subprocess.Popen("exec %s %s <%s >%s 2>%s" % (program, arguments, pair.host_side, pair.host_side,
                                                                    err), shell=True, cwd=self.host)
            set_field(s, key, "")
        else:
            # palven types the command field, then the host file field.
            set_field(s, "F3", arguments)
            set_field(s, key, program)
        shown = s._wait_on_screen(lambda: "Transfer Complete" in s.text() or "Transfer Aborted" in s.text(),
                                  TRANSFER_TIMEOUT, "the end of the transfer") and s.text()
        if outcome not in shown:
            return "FAIL: " + " ".join(l.strip() for l in shown.split("\n")[15:21] if l.strip())
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        if host_proc is not None:
            code = host_proc.wait(TRANSFER_TIMEOUT)
            if code != 0:
                with open(err, "rb") as f:
                    said = f.read().decode("latin-1").replace("\r", "\n").split("\n")
                return "FAIL: %s exited %d: %s" % (program, code, " | ".join(l for l in said if l.strip())[-300:])
        else:
            # The host's shell is back at its prompt once its program ended.
            deadline = time.monotonic() + TRANSFER_TIMEOUT
            while not s.text().rstrip().endswith("$") and time.monotonic() < deadline:
                time.sleep(0.05)

        # The files as received.
        if direction == "down":
            if name == "batch":
                for fname, data in files.items():
                    path = os.path.join(self.pc, fname)
                    if not os.path.exists(path):
                        return "FAIL: no %s" % fname
                    if read(path) != data:
                        return "FAIL: %s of %d bytes for %d" % (fname, len(read(path)), len(data))
            else:
                got = read(os.path.join(self.pc, pc_file))
                data = files[first]
                if protocol == "YMODEM":
                    if got != data:
                        return "FAIL: %d bytes for %d" % (len(got), len(data))
                elif not xmodem_ok(got, data, 1024 if "-k" in program else 128):
                    return "FAIL: %d bytes for %d" % (len(got), len(data))
        else:
            data = files[first]
            target = os.path.join(self.host, first if protocol == "YMODEM" else "up-%s.bin" % name)
            if not os.path.exists(target):
                return "FAIL: nothing received"
            got = read(target)
            if protocol == "YMODEM":
                if got != data:
                    return "FAIL: %d bytes for %d" % (len(got), len(data))
            elif not xmodem_ok(got, data, 1024 if protocol == "XMODEM-1K" else 128):
                return "FAIL: %d bytes for %d" % (len(got), len(data))
        if MARK.decode() in s.text():
            return "FAIL: data on the screen"
        # A clean screen for the next cell.
        if self.wiring == "exec":
            s.literal("clear")
            s.keys("Enter")
            s.wait_row(1, lambda r: r.startswith("$"), what="the prompt after clear")
        return "ok"


def print_table(columns):
    names = [n for n, _ in PAYLOADS]
    out = []
    for wiring in WIRINGS:
        out.append("")
        out.append("%-22s" % ("lrzsz, " + wiring) + " ".join("%5s" % n for n in names))
        for c in columns:
            if c.wiring != wiring:
                continue
            cells = []
            for n in names:
                r = c.results.get(n)
                cells.append("%5s" % ("-" if r is None else "ok" if r == "ok" else "FAIL"))
            out.append("%-22s" % c.row[0] + " ".join(cells))
    out.append("")
    out.append("slowest cells: " + ", ".join("%s %s %s %.1fs" % (c.wiring, c.row[0], n, t) for t, c, n in
                                            sorted(((t, c, n) for c in columns for n, t in c.seconds.items()),
                                                   key=lambda e: -e[0])[:12]))
    failures = ["%s %s %s: %s" % (c.wiring, c.row[0], n, r) for c in columns for n, r in c.results.items()
                if r != "ok"]
    print("\n".join(out + [""] + failures), file=sys.stderr)
    return failures


def test_the_interop_table_against_lrzsz(palven):
    columns = [Column(palven, row, wiring) for wiring in WIRINGS for row in ROWS]
    only = os.environ.get("PALVEN_INTEROP_ONLY")
    if only:
        columns = [c for c in columns if only in "%s %s" % (c.wiring, c.row[0])]
    with ThreadPoolExecutor(WORKERS) as pool:
        list(pool.map(lambda c: c.run(), columns))
    failures = print_table(columns)
    assert not failures, failures


if __name__ == "__main__":
    main([test_the_interop_table_against_lrzsz])
