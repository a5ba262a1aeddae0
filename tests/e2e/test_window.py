"""palven --window under Xvfb: typed keys reach the host, the screenshot's
pixels are the console font's glyphs in the VGA's colours, a selection is
pasted back from the clipboard and the primary selection, Alt alone shows
the function menu, the title names the endpoint, an idle window wakes only
for the cursor's blink, and closing the window ends palven with the log
written; without a display palven says so. A window whose X connection is
lost (the X server ends, the window is killed) ends palven as a lost
terminal does, with everything received in the log."""

import ctypes
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import time

import setup_file
from harness import END_TIMEOUT, main, wait_for

FONT = "/usr/share/consolefonts/Uni2-VGA16.psf.gz"
TOOLS = ("Xvfb", "xdotool", "import", "setxkbmap")
# Where a picture of the window is left for the README, when asked.
PICTURE = os.environ.get("PALVEN_WINDOW_PICTURE")
IDLE_SECONDS = 10.0
LIGHT_GREY, BLACK = (0xAA, 0xAA, 0xAA), (0, 0, 0)


def load_font(path):
    """The PSF1 font's 8x16 glyphs by code point, read here on its own."""
    data = gzip.open(path).read()
    assert data[:2] == b"\x36\x04", "not a PSF1 font"
    mode, height = data[2], data[3]
    count = 512 if mode & 1 else 256
    glyphs = [data[4 + i * height:4 + (i + 1) * height] for i in range(count)]
    table, at, glyph, in_sequence = {}, 4 + count * height, 0, False
    while glyph < count and at + 1 < len(data):
        value = data[at] | data[at + 1] << 8
        at += 2
        if value == 0xFFFF:
            glyph, in_sequence = glyph + 1, False
        elif value == 0xFFFE:
            in_sequence = True
        elif not in_sequence:
            table.setdefault(chr(value), glyphs[glyph])
    return table


class Display:
    """A private Xvfb: the display number is the server's own choice."""

    def __init__(self):
        read, write = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as r:
            while not number.endswith(b"\n"):
                byte = r.read(1)
                assert byte, "Xvfb did not start"
                number += byte
        self.name = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.name)

    def run(self, *args):
        return subprocess.run(args, env=self.env, check=True, capture_output=True, timeout=30).stdout

    def windows(self, title):
        """The windows of that title; none yet is no error."""
        found = subprocess.run(("xdotool", "search", "--name", title), env=self.env, capture_output=True,
                               timeout=30)
        return found.stdout.decode().split()

    def close(self):
        self.server.terminate()
        self.server.wait(timeout=10)


class Screenshot:
    """The window's pixels, from ImageMagick's import."""

    def __init__(self, display, window):
        ppm = display.run("import", "-window", window, "-depth", "8", "ppm:-")
        header = ppm.split(b"\n", 3)
        assert header[0] == b"P6", header[0]
        self.width, self.height = map(int, header[1].split())
        self.pixels = header[3]
        assert len(self.pixels) == self.width * self.height * 3
        # The 720x400 picture at 1x, centred in the window.
        self.left, self.top = (self.width - 720) // 2, (self.height - 400) // 2

    def pixel(self, x, y):
        at = ((self.top + y) * self.width + self.left + x) * 3
        return tuple(self.pixels[at:at + 3])

    def cell(self, row, col):
        """The cell's 9x16 pixels, row after row."""
        return [[self.pixel(col * 9 + x, row * 16 + y) for x in range(9)] for y in range(16)]

    def cell_is(self, row, col, glyph, fg, bg):
        for y, line in enumerate(self.cell(row, col)):
            for x, colour in enumerate(line):
                lit = x < 8 and glyph[y] & (0x80 >> x)
                if colour != (fg if lit else bg):
                    return False
        return True

    def text(self, row, font):
        """The row read back by matching every cell against the font's
        printable ASCII glyphs, whatever the two colours; '?' where none
        matches."""
        out = ""
        for col in range(80):
            cell = self.cell(row, col)
            colours = {c for line in cell for c in line}
            found = "?"
            if len(colours) == 1:
                found = " "
            elif len(colours) == 2:
                for ch in map(chr, range(0x21, 0x7F)):
                    glyph = font[ch]
                    lit = {cell[y][x] for y in range(16) for x in range(8) if glyph[y] & (0x80 >> x)}
                    dark = {cell[y][x] for y in range(16) for x in range(8) if not glyph[y] & (0x80 >> x)}
                    if len(lit) == 1 and len(dark) == 1 and lit != dark:
                        found = ch
                        break
            out += found
        return out


def close_window(display, window):
    """What a window manager does when the user closes a window: the
    WM_DELETE_WINDOW message of the window's protocols."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(XEvent)]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x.XOpenDisplay(display.name.encode())
    assert d, "cannot open " + display.name
    e = XEvent()
    e.xclient.type = 33  # ClientMessage
    e.xclient.window = int(window)
    e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
    e.xclient.format = 32
    e.xclient.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(d, int(window), 0, 0, ctypes.byref(e))
    x.XCloseDisplay(d)


def kill_client(display, window):
    """What xkill does: the X server closes the connection of the window's
    client."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XKillClient.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x.XOpenDisplay(display.name.encode())
    assert d, "cannot open " + display.name
    x.XKillClient(d, int(window))
    x.XCloseDisplay(d)


def wake_ups(pid):
    """The window thread's sleeps so far (its voluntary context switches: a
    busy machine also takes the core from a thread that runs, which is no
    wake-up), and every context switch of all the others (a thread that
    sleeps has none of either)."""
    window = others = 0
    for task in os.listdir("/proc/%d/task" % pid):
        base = "/proc/%d/task/%s/" % (pid, task)
        try:
            name = open(base + "comm").read().strip()
            status = open(base + "status").read().split("\n")
        except OSError:
            continue
        counted = ("voluntary_ctxt_switches",) if name == "window" else \
            ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")
        count = sum(int(line.split()[1]) for line in status if line.startswith(counted))
        if name == "window":
            window += count
        else:
            others += count
    return window, others


def idle_wake_ups(pid):
    # The capture log is written a second after the last byte came.
    time.sleep(1.5)
    before = wake_ups(pid)
    time.sleep(IDLE_SECONDS)  # the interval is what is measured
    after = wake_ups(pid)
    return after[0] - before[0], after[1] - before[1]


def the_window_is_the_pc(palven):
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing or not os.path.exists(FONT):
        print("SKIP: needs %s" % ", ".join(missing + ([] if os.path.exists(FONT) else [FONT])))
        return
    probe = subprocess.run([palven, "--window", "exec:true"], capture_output=True, text=True, timeout=30,
                           env=dict(os.environ, DISPLAY="", WAYLAND_DISPLAY=""))
    if "built without SDL2" in probe.stderr:
        print("SKIP: this palven has no window")
        return
    # Without a display there is no window: said, not an unseen one.
    assert probe.returncode == 1 and "no display to open it on" in probe.stderr, (probe.returncode, probe.stderr)
    palven = os.path.abspath(palven)
    font = load_font(FONT)
    display = Display()
    work = tempfile.mkdtemp(prefix="palven-window-")
    setup_file.write(work, setup_file.build(logging=1))
    proc = subprocess.Popen([palven, "--window", "exec:sh"], cwd=work, env=dict(display.env, PS1="$ "),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        # The title names the endpoint.
        # A sanitizer build on a busy machine takes its time to start.
        window = wait_for(lambda: display.windows("palven - COM1 exec:sh"), timeout=END_TIMEOUT,
                          what="the window with its title")[0]
        shot = lambda: Screenshot(display, window)
        wait_for(lambda: "Press ALT key for Function Menu" in shot().text(0, font), what="the status line")
        wait_for(lambda: shot().text(1, font).startswith("$"), what="the prompt")

        # Ctrl-Break is a key of the PC without a character: the host gets
        # nothing for it.
        display.run("xdotool", "key", "--window", window, "ctrl+Pause")
        display.run("xdotool", "type", "--window", window, "--delay", "20", "echo hi")
        display.run("xdotool", "key", "--window", window, "Return")

        # "hi" alone on a row under the command: the font's h and i in light
        # grey on black, cell for cell, the ninth column blank.
        def hi_row():
            s = shot()
            for row in range(2, 25):
                if s.cell_is(row, 0, font["h"], LIGHT_GREY, BLACK) and \
                        s.cell_is(row, 1, font["i"], LIGHT_GREY, BLACK) and \
                        s.cell_is(row, 2, font[" "], LIGHT_GREY, BLACK) and "echo hi" in s.text(row - 1, font):
                    return row
            return None
        row = wait_for(hi_row, what="h and i drawn under the command")

        # Dragging over "hi" copies it to the clipboard and the selection;
        # Shift-Insert and the middle button type them to the host.
        def at(r, c):
            return str(c * 9 + 4), str(r * 16 + 8)
        display.run("xdotool", "mousemove", "--window", window, *at(row, 0), "mousedown", "1")
        display.run("xdotool", "mousemove", "--window", window, *at(row, 1), "mouseup", "1")
        display.run("xdotool", "type", "--window", window, "--delay", "20", "echo x")
        display.run("xdotool", "key", "--window", window, "shift+Insert", "space")
        display.run("xdotool", "click", "--window", window, "2")
        display.run("xdotool", "key", "--window", window, "Return")
        wait_for(lambda: any(shot().text(r, font).startswith("xhi hi ") for r in range(row + 1, 25)),
                 what="the pasted clipboard and selection echoed")

        if PICTURE:
            # Colours and line drawing for the picture.
            display.run("xdotool", "type", "--window", window, "--delay", "5",
                        "for c in 41 42 43 44 45 46 47; do printf '\\033[1;37;%sm  %s  ' $c $c; done; "
                        "printf '\\033[0m\\n\\033(0lqqqqqqqqk\\nx\\033(B palven \\033(0x\\nmqqqqqqqqj\\033(B\\n'")
            display.run("xdotool", "key", "--window", window, "Return")
            wait_for(lambda: "palven" in "".join(shot().text(r, font) for r in range(25)), what="the picture")

        # Alt alone shows the function menu; its release the status line again.
        display.run("xdotool", "keydown", "--window", window, "Alt_L")
        wait_for(lambda: "F1-DOS" in shot().text(0, font) and "F10-Exit" in shot().text(0, font),
                 what="the function menu while Alt is held")
        if PICTURE:
            display.run("import", "-window", window, PICTURE)
        display.run("xdotool", "keyup", "--window", window, "Alt_L")
        wait_for(lambda: "Press ALT key for Function Menu" in shot().text(0, font), what="the status line back")

        # Idle: with the cursor shown only the window thread wakes, for the
        # blink (8 VGA frames at 70 Hz a change; a change is drawn and shown
        # with the X server's answer, two or three context switches); with
        # it hidden nobody does.
        # ThreadSanitizer's runtime has a thread of its own that wakes
        # several times a second: there only the window thread is counted.
        pid = proc.pid
        tsan = b"__tsan_init" in open(palven, "rb").read()
        window_wakes, other_wakes = idle_wake_ups(pid)
        blink_changes = IDLE_SECONDS * 70 / 8
        assert tsan or other_wakes == 0, \
            "the rest of palven woke %d times in %.0f idle s" % (other_wakes, IDLE_SECONDS)
        assert blink_changes / 2 < window_wakes <= blink_changes * 3 + 10, \
            "the window thread woke %d times for %d blink changes" % (window_wakes, blink_changes)
        display.run("xdotool", "type", "--window", window, "--delay", "20", "printf '\\033[?25l'")
        display.run("xdotool", "key", "--window", window, "Return")
        window_wakes, other_wakes = idle_wake_ups(pid)
        assert window_wakes == 0 and (tsan or other_wakes == 0), \
            "with the cursor hidden: %d wake-ups of the window, %d of the rest" % (window_wakes, other_wakes)

        # On a German layout right Alt is AltGr: AltGr-Q types @, not Alt-Q.
        display.run("setxkbmap", "-layout", "de")
        for key in ("e", "c", "h", "o", "space", "x", "ISO_Level3_Shift+q", "Return"):
            display.run("xdotool", "key", "--window", window, key)
        wait_for(lambda: any(shot().text(row, font).startswith("x@") for row in range(1, 25)),
                 what="AltGr-Q typed as @")

        # Closing the window ends palven as Alt-F10 does: exit status 0, the
        # log written.
        close_window(display, window)
        assert proc.wait(timeout=30) == 0, proc.stderr.read()
        log = open(os.path.join(work, "PALVEN.LOG"), "rb").read()
        assert b"hi\r\n" in log and b"xhi hi\r\n" in log and b"\r\nx@\r\n" in log, log[-200:]
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        display.close()
        shutil.rmtree(work, ignore_errors=True)


def window_tools_missing(palven):
    missing = [t for t in ("Xvfb", "xdotool") if not shutil.which(t)]
    if missing:
        return "needs " + ", ".join(missing)
    probe = subprocess.run([palven, "--window", "exec:true"], capture_output=True, text=True, timeout=30,
                           env=dict(os.environ, DISPLAY="", WAYLAND_DISPLAY=""))
    return "this palven has no window" if "built without SDL2" in probe.stderr else None


# How the window's X connection is lost.
LOSSES = (
    ("the X server ends", lambda display, window: display.server.kill()),
    ("the window is killed", kill_client),
)


def a_lost_display_ends_palven_with_the_log_written(palven):
    why = window_tools_missing(palven)
    if why:
        print("SKIP: " + why)
        return
    palven = os.path.abspath(palven)
    for name, lose in LOSSES:
        display = Display()
        work = tempfile.mkdtemp(prefix="palven-window-lost-")
        setup_file.write(work, setup_file.build(logging=1))
        # The host keeps talking, so that the log's buffer is never written
        # for a quiet line; it counts what it sent in a file of its own.
        host = ("exec:sh -c 'i=0; while :; do i=$((i+1)); echo tick $i; echo $i > count; sleep 0.05; done'")
        proc = subprocess.Popen([palven, "--window", host], cwd=work, env=display.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            window = wait_for(lambda: display.windows("palven - COM1"), timeout=END_TIMEOUT,
                              what="the window")[0]
            count = os.path.join(work, "count")
            wait_for(lambda: os.path.exists(count) and int(open(count).read() or 0) >= 10, timeout=END_TIMEOUT,
                     what="ticks")
            lose(display, window)
            status = proc.wait(timeout=END_TIMEOUT)
            stderr = proc.stderr.read().decode()
            # As a lost terminal: the end of SIGHUP, said on standard error.
            assert status == 129 and "X connection is gone" in stderr, (name, status, stderr)
            sent = int(open(count).read() or 0)
            log = open(os.path.join(work, "PALVEN.LOG"), "rb").read()
            # Every tick palven read is in the log, in order; the host may
            # have sent one or two more before it heard palven had gone.
            ticks = [line for line in log.split(b"\r\n") if line]
            expected = [b"tick %d" % i for i in range(1, len(ticks) + 1)]
            assert ticks == expected and len(ticks) >= sent - 2, (name, sent, ticks[-3:])
            timing = open(os.path.join(work, "PALVEN.TIM")).read().split("\n")
            logged = sum(int(r.split()[2]) for r in timing if len(r.split()) == 3 and r.split()[1] == "rx")
            assert logged == len(log), (name, logged, len(log))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            if display.server.poll() is None:
                display.close()
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main([the_window_is_the_pc, a_lost_display_ends_palven_with_the_log_written])
