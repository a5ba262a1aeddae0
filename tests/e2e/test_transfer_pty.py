"""File transfer with the host side started by hand: lrzsz's sx, rx and
rx -c on one end of a socat pty pair, palven on the other, every file size
in both directions."""

import os
import shutil
import subprocess
import tempfile

from harness import Session, main, wait_for
from test_transfer import (SIZES, TRANSFER_TIMEOUT, make_file, open_transfer_screen, padded, read, set_field,
                           wait_transfer_end)


class PtyPair:
    """Two ptys joined by socat: palven opens one, the host program the other."""

    def __init__(self, work):
        self.palven_side = os.path.join(work, "com1")
        self.host_side = os.path.join(work, "host")
        self.proc = subprocess.Popen(
            ["socat", "PTY,link=%s,raw,echo=0" % self.palven_side, "PTY,link=%s,raw,echo=0" % self.host_side],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(self.palven_side) and os.path.exists(self.host_side),
                 what="socat's ptys")

    def run(self, command, cwd):
        """The host's program with the line as its terminal."""
        return subprocess.Popen("exec %s <%s >%s 2>/dev/null" % (command, self.host_side, self.host_side),
                                shell=True, cwd=cwd)

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def test_transfers_with_the_host_side_started_by_hand(palven):
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    pair = PtyPair(work)
    s = Session(palven, com1=pair.palven_side, cwd=work, host=False)
    try:
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        open_transfer_screen(s)
        set_field(s, "F4", "")
        set_field(s, "F5", "")
        s.keys("Escape")
        for size in SIZES:
            sent = make_file(os.path.join(work, "h%d.bin" % size), size, 100 + size)
            host = pair.run("sx h%d.bin" % size, work)
            # An empty command sends nothing: Enter on it starts the transfer.
            open_transfer_screen(s)
            set_field(s, "F2", "p%d.bin" % size)
            s.keys("F4", "Enter")
            wait_transfer_end(s, "Transfer Complete")
            assert host.wait(TRANSFER_TIMEOUT) == 0
            assert read(os.path.join(work, "p%d.bin" % size)) == padded(sent), size
            for command in ("rx -c", "rx") if size in (1, 128, 40 * 1024) else ("rx -c",):
                name = "r%d%s.bin" % (size, command[-1])
                # The screen first: the receiver's first request then waits
                # in the ring instead of reaching the terminal.
                open_transfer_screen(s)
                host = pair.run("%s %s" % (command, name), work)
                s.keys("F5", "Enter")
                wait_transfer_end(s, "Transfer Completed")
                assert host.wait(TRANSFER_TIMEOUT) == 0
                assert read(os.path.join(work, name)) == padded(sent), (size, command)
    finally:
        s.close()
        pair.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main([test_transfers_with_the_host_side_started_by_hand])
