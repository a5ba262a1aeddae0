"""Devices that come and go, and what the window title says of the line."""

import os
import signal
import subprocess
import tempfile
import time

from harness import Session, main, wait_for, assert_terminal_given_back


class PtyPair:
    """A socat pty pair standing for a USB adapter: palven opens `device`
    (a symlink, gone once the pair ends), the test plays the far end.

    socat makes its link to a pty before it sets the pty's modes (raw, and
    the speed it found): a palven waiting for the path could open it and set
    its speed in between, and socat's modes would undo it. So the link is
    made under another name and renamed to `device` once socat has gone on
    to the far end's pty, as a device node appears ready."""

    def __init__(self, directory):
        self.device = os.path.join(directory, "ttyUSB0")
        self.far_link = os.path.join(directory, "far")
        self.start()

    def start(self):
        hidden = self.device + ".being-made"
        self.process = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=%s" % hidden, "pty,raw,echo=0,link=%s" % self.far_link],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.lexists(hidden) and os.path.exists(self.far_link), what="socat's ptys")
        os.rename(hidden, self.device)
        self.far = os.open(self.far_link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.received = b""

    def stop(self):
        os.close(self.far)
        self.process.send_signal(signal.SIGTERM)
        self.process.wait()
        # socat removes the link by the name it made: the device's is ours.
        os.unlink(self.device)

    def send(self, data):
        os.write(self.far, data)

    def pump(self):
        try:
            self.received += os.read(self.far, 65536)
        except BlockingIOError:
            pass
        return self.received

    def speed(self):
        out = subprocess.run(["stty", "-F", self.device], capture_output=True, text=True).stdout
        return out.split(";")[0]


def started(s):
    s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)


def an_adapter_pulled_and_plugged_back(palven):
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    pair = PtyPair(work)
    s = Session(palven, com1="/nonexistent/not-this-one", args=(pair.device,), cwd=work)
    try:
        started(s)
        s.wait_title("palven - COM1 %s 2400 8N1" % pair.device)
        # F2 six times from the marker at 2400: 4800 ... 38400, 57600, 115200.
        s.keys("M-F5")
        s.wait_text("Baud rate")
        for _ in range(6):
            s.keys("F2")
        s.wait_text("115200")
        s.keys("Escape")
        wait_for(lambda: pair.speed() == "speed 115200 baud", what="115200 on the device (%s)" % pair.speed())
        s.wait_title("palven - COM1 %s 115200 8N1" % pair.device)

        pair.stop()
        s.wait_title("palven - COM1 waiting for %s" % pair.device)
        s.wait_row(0, lambda r: r.startswith(" Line lost: waiting for the device"), what="the status line to say so")
        s.literal("typed while away")
        s.wait_row(0, lambda r: r.startswith(" Line lost, 16 bytes sent went nowhere: "),
                   what="the status line to count what was typed")
        pid = s.pid()
        before = s.cpu_seconds(pid)
        time.sleep(2)
        used = s.cpu_seconds(pid) - before
        assert used < 0.05, "%.3f s of CPU in 2 s of waiting" % used

        pair.start()
        s.wait_title("palven - COM1 %s 115200 8N1" % pair.device)
        s.wait_row(0, lambda r: r.startswith(" Line back; 16 bytes sent went nowhere"), what="the line back")
        wait_for(lambda: pair.speed() == "speed 115200 baud", what="115200 on the new device")
        pair.send(b"back again\r\n")
        s.wait_text("back again")
        s.literal("k")
        wait_for(lambda: b"k" in pair.pump(), what="the far end to get a key")
        assert pair.received == b"k", pair.received
        s.keys("M-F10")
        assert s.exit_code() == 0
        assert s.stderr() == "", s.stderr()
    finally:
        s.close()
        pair.process.kill()


def a_device_that_never_existed_is_waited_for(palven):
    s = Session(palven, com1="/dev/ttyS0", args=("/dev/nonexistent",),
                prelude="printf '\\033]2;the user title\\033\\\\'")
    try:
        started(s)
        s.wait_title("palven - COM1 waiting for /dev/nonexistent")
        s.keys("M-F10")
        assert s.exit_code() == 0
        s.wait_title("the user title")
        assert "/dev/nonexistent" in s.stderr(), s.stderr()
        assert_terminal_given_back(s)
    finally:
        s.close()


if __name__ == "__main__":
    main([an_adapter_pulled_and_plugged_back,
          a_device_that_never_existed_is_waited_for])
