"""Esc in the middle of a download from lrzsz: palven cancels on the line so
that the host's program ends (lrzsz gives up only on two CANs in a row), and
the shell has the line back. Over exec:, the host's program started by the
command palven types; the cases run side by side.

- sx and sb busy sending when Esc comes: the program is gone within 2 s.
- sx stopped (SIGSTOP) in the middle of its file: Esc is heard in the wait
  for the next block; once the sender goes on it reads the cancel and ends.
Then a line typed reaches the shell, and (but for the stopped sender, which
writes the rest of its block when it goes on) nothing of the data is on the
screen."""

import os
import random
import shutil
import signal
import tempfile
import threading
import time

from harness import Session, command_of, main, started_by, wait_for
from test_transfer import open_transfer_screen, set_field

MARK = b"QZXJ"
PROTOCOL_ORDER = ["XMODEM", "XMODEM-1K", "YMODEM"]
# Esc comes this long after the transfer started.
RUNNING_SECONDS = 2.0
# How long after Esc (or after a stopped sender goes on) its process may live.
HOST_ENDS_SECONDS = 2.0
# (label, protocol, host program, payload size, stop the sender first)
# The sizes keep a sender busy past RUNNING_SECONDS on a fast machine.
CASES = [
    ("sx, 16 MiB", "XMODEM", "sx", 16 << 20, False),
    ("sb, 16 MiB", "YMODEM", "sb", 16 << 20, False),
    ("sx stopped", "XMODEM", "sx", 16 << 20, True),
]


def payload(size, seed):
    data = bytearray(random.Random(seed).randbytes(size))
    for at in range(0, size - len(MARK), 61):
        data[at:at + len(MARK)] = MARK
    return bytes(data)


def host_program(s, file_name):
    """The pid of the host's program: the session's process with the file on
    its command line, None when there is none."""
    for pid in started_by(s.pane_pid):
        words = command_of(pid).split()
        if file_name in words and words[0] in ("sx", "sb"):
            return pid
    return None


def run_case(palven, case):
    label, protocol, program, size, stop = case
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    pc, host = os.path.join(work, "pcdir"), os.path.join(work, "hostdir")
    os.mkdir(pc)
    os.mkdir(host)
    file_name = "cancel-%d.bin" % random.randrange(1 << 30)
    with open(os.path.join(host, file_name), "wb") as f:
        f.write(payload(size, size))
    # No job control (+m): an interactive shell would take the terminal
    # back from a stopped program and leave it stopped in the background.
    s = Session(palven, com1="exec:cd ../hostdir && exec sh +m", cwd=pc, env={"PS1": "$ "})
    try:
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        s.wait_text("$")
        open_transfer_screen(s)
        for _ in range(PROTOCOL_ORDER.index(protocol)):
            s.keys("F1")
        s.wait_row(5, lambda r: ("Protocol  %s " % protocol) in r + " ", what="protocol %s" % protocol)
        set_field(s, "F2", "got.bin")
        set_field(s, "F3", file_name)
        set_field(s, "F4", program)
        pid = wait_for(lambda: host_program(s, file_name), 20, "%s to start" % program)
        s.wait_text("Block", timeout=20)
        time.sleep(RUNNING_SECONDS)  # the transfer runs meanwhile: this is the point of the test
        assert "Transfer Complete" not in s.text(), "over before Esc; make the file larger"
        if stop:
            os.kill(pid, signal.SIGSTOP)
        s.keys("Escape")
        pressed = time.monotonic()
        s.wait_text("Transfer Aborted", timeout=10)
        aborted_after = time.monotonic() - pressed
        if stop:
            # Quiet for a second behind the cancel, then the end message.
            assert aborted_after < 4, "Transfer Aborted %.1f s after Esc" % aborted_after
            os.kill(pid, signal.SIGCONT)
            pressed = time.monotonic()
        wait_for(lambda: host_program(s, file_name) is None, HOST_ENDS_SECONDS + 3,
                 "%s to end after the cancel" % program)
        ended_after = time.monotonic() - pressed
        assert ended_after < HOST_ENDS_SECONDS, "%s still ran %.1f s after the cancel" % (program, ended_after)
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        token = "line-%d" % random.randrange(1 << 30)
        s.literal("echo " + token)
        s.keys("Enter")
        s.wait_text("\n" + token, timeout=10)
        # A stopped sender finishes the block it was writing when it goes
        # on, long after the line went quiet: that may show.
        if not stop:
            assert MARK.decode() not in s.text(), "data on the screen:\n" + s.text()
        return "%s: aborted %.1f s after Esc, %s gone %.1f s after the cancel" % (
            label, aborted_after, program, ended_after)
    finally:
        s.close()
        shutil.rmtree(work, ignore_errors=True)


def test_esc_ends_the_hosts_sender_and_gives_the_shell_back(palven):
    results, errors = [], []

    def one(case):
        try:
            results.append(run_case(palven, case))
        except Exception as e:  # every case reports; the test fails on any
            errors.append("%s: %s" % (case[0], e))

    threads = [threading.Thread(target=one, args=(c,)) for c in CASES]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("\n".join(results + errors))
    assert not errors, errors


if __name__ == "__main__":
    main([test_esc_ends_the_hosts_sender_and_gives_the_shell_back])
