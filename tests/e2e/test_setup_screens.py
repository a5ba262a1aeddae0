"""The setup screens on the real machine: line settings reaching the pty,
saving PALVEN.SET and reading it back, leaving a screen with Alt-F10."""

import os
import tempfile

import setup_file
from harness import Session, main, wait_for
from test_line import line_state

IDLE = "Press ALT key for Function Menu"


def full_row(s, n):
    return s.row(n).ljust(80)


def wait_field(s, row, label, column, value):
    """Waits until a setting line shows its label at column 2 and value at column."""
    def shown():
        r = full_row(s, row)
        return r[2:2 + len(label)] == label and r[column:column + len(value)] == value
    wait_for(shown, what="row %d to show %r and %r" % (row, label, value))


def open_screen(s, key, title):
    s.keys(key)
    wait_for(lambda: s.row(0).startswith(title + " Setup Mode"), what="the%s screen" % title)


def leave_screen(s, key="Escape"):
    s.keys(key)
    s.wait_row(0, lambda r: IDLE in r, what="the terminal screen back")


def started(s):
    s.wait_row(0, lambda r: IDLE in r)


def cell(s, row, col):
    c = s.screen().buffer[row][col]
    return c.fg, c.bg, c.bold, getattr(c, "blink", None)


def communications_f2_twice_gives_9600(palven):
    s = Session(palven)
    try:
        started(s)
        wait_for(lambda: line_state(s.host) == (2400, False), what="2400 baud at start")
        open_screen(s, "M-F5", " Communications")
        wait_field(s, 7, " F2)  Baud rate", 18, "  2400 ")
        s.keys("F2")
        wait_field(s, 7, " F2)  Baud rate", 18, "  4800 ")
        s.keys("F2")
        wait_field(s, 7, " F2)  Baud rate", 18, "  9600 ")
        assert line_state(s.host) == (2400, False), "the line changes only on leaving"
        leave_screen(s)
        wait_for(lambda: line_state(s.host) == (9600, False), what="9600 baud on the pty")
        # The reopened line carries bytes both ways.
        s.host.send("at 9600 now")
        s.wait_text("at 9600 now")
        s.literal("y")
        s.host.wait_received(b"y")
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        s.close()


def reopened_line_keeps_what_was_received(palven):
    # A shell prints a marker while the Communications screen is open; the
    # visit changes a setting (so the line is reopened) and the marker and
    # the prompt are on the screen when the terminal is back.
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    printed = os.path.join(work, "printed")
    s = Session(palven, com1="exec:/bin/bash --norc --noprofile -i", env={"PS1": "$ "})
    try:
        started(s)
        s.wait_row(1, lambda r: r.startswith("$"), what="the prompt")
        s.literal("clear; sleep 1; echo MARKER-$((1+1)); touch " + printed)
        s.keys("Enter")
        open_screen(s, "M-F5", " Communications")
        s.keys("F2")
        wait_field(s, 7, " F2)  Baud rate", 18, "  4800 ")
        wait_for(lambda: os.path.exists(printed), what="the marker printed while the screen is open")
        assert s.row(0).startswith(" Communications Setup Mode"), s.row(0)
        leave_screen(s)
        s.wait_text("MARKER-2")
        wait_for(lambda: s.row(2) == "$", what="the prompt after the marker")
        s.literal("echo again")
        s.keys("Enter")
        s.wait_text("again")
    finally:
        s.close()


# The keys pressed in each screen, and the settings they lead to from the defaults.
CHANGES = (
    ("M-F5", " Communications", ("F2", "F2", "F3", "F4", "F4", "F5")),  # 9600 EVEN 7 2
    ("M-F6", " Video", ("F2", "F3")),                                  # DARKGRAY on BLUE
    ("M-F7", " KeyBoard", ("F1", "F3")),                               # BACKSPACE, APPLICATION
    ("M-F8", " Emulation", ("F3", "F4", "F8")),                        # wrap, new line, VT100
)
CHANGED = dict(setup_file.DEFAULTS, baud_rate=9600, parity="EVEN", data_bits=7, stop_bits=2,
               foreground=8, background=1, backspace_mode=1, keypad_mode=1,
               auto_wrap=1, new_line_mode=1, emulation="VT100")

# What the screens show for CHANGED: row, label, value column, value.
SHOWN = (
    ("M-F5", " Communications", (
        (5, " F1)  COM port", 17, " 1 "),
        (7, " F2)  Baud rate", 18, "  9600 "),
        (9, " F3)  Parity", 15, " EVEN "),
        (11, " F4)  Data bits", 18, " 7 "),
        (13, " F5)  Stop bits", 18, " 2 "))),
    ("M-F6", " Video", (
        (7, " F2)  Foreground Color", 25, " DARKGRAY     "),
        (9, " F3)  Background Color", 25, " BLUE      "))),
    ("M-F7", " KeyBoard", (
        (5, " F1)  BackSpace Interpretation", 33, " BACKSPACE "),
        (9, " F3)  Key Pad is set to", 26, " APPLICATION "))),
    ("M-F8", " Emulation", (
        (9, " F3)  Auto Wrap mode is", 26, " ON  "),
        (11, " F4)  New Line mode is", 25, " ON  "),
        (19, " F8)  Emulation", 18, " VT100 "))),
)


def check_screens(s):
    """The values each screen shows, and the colours of a window."""
    window = None
    for key, title, lines in SHOWN:
        open_screen(s, key, title)
        for row, label, column, value in lines:
            wait_field(s, row, label, column, value)
        if window is None:
            window = cell(s, 6, 20)
        leave_screen(s)
    return window


def save_writes_the_live_settings_and_a_restart_reads_them(palven):
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    s = Session(palven, cwd=work)
    try:
        started(s)
        for key, title, presses in CHANGES:
            open_screen(s, key, title)
            for p in presses:
                s.keys(p)
            # The last key's effect is drawn before the screen is left.
            if key == "M-F8":
                wait_field(s, 19, " F8)  Emulation", 18, " VT100 ")
            elif key == "M-F7":
                wait_field(s, 9, " F3)  Key Pad is set to", 26, " APPLICATION ")
            elif key == "M-F6":
                wait_field(s, 9, " F3)  Background Color", 25, " BLUE      ")
            else:
                wait_field(s, 13, " F5)  Stop bits", 18, " 2 ")
            leave_screen(s)
        # Row 0 shows the new emulation name only once the idle text is
        # written again (when Alt is let go, which tmux never reports).
        wait_for(lambda: line_state(s.host) == (9600, True), what="9600 baud, 2 stop bits")
        s.host.send("\x1b[2J\x1b[12;10Hcolour sample")
        s.wait_text("colour sample")
        sample = cell(s, 11, 9)
        window = check_screens(s)
        assert sample[:2] == ("black", "blue"), sample  # DARKGRAY: bright black
        assert window[:2] == ("black", "black"), window  # 80h: foreground 8 as background, blink

        open_screen(s, "M-F9", " File")
        s.keys("F1")
        wait_field(s, 5, " F1)  Save Setup to", 22, " PALVEN.SET  *DONE* ")
        leave_screen(s)
        with open(os.path.join(work, "PALVEN.SET"), "rb") as f:
            saved = f.read()
        assert setup_file.parse(saved) == CHANGED, setup_file.parse(saved)
        assert saved == setup_file.build(**CHANGED), "reserved bytes are zero"
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        s.close()

    s = Session(palven, cwd=work)
    try:
        started(s)
        assert full_row(s, 0)[72:77] == "VT100", repr(s.row(0))
        wait_for(lambda: line_state(s.host) == (9600, True), what="9600 baud, 2 stop bits after restart")
        s.host.send("\x1b[2J\x1b[12;10Hcolour sample")
        s.wait_text("colour sample")
        assert cell(s, 11, 9) == sample, (cell(s, 11, 9), sample)
        assert check_screens(s) == window
        # The keyboard settings act: VT100 F1, BACKSPACE, the application keypad.
        for key, expected in (("F1", b"\x1bP"), ("BSpace", b"\x08"), ("KP7", b"\x1bOw")):
            start = len(s.host.pump(0.0))
            s.keys(key)
            wait_for(lambda: s.host.pump(0.02)[start:] == expected, what=key)
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        s.close()


def stable_snapshot(s):
    last = [None]

    def same():
        now = s.snapshot()
        if now == last[0]:
            return now
        last[0] = now
        return None
    return wait_for(same, what="a settled picture", interval=0.1)


def alt_f10_in_a_screen_only_leaves_it(palven):
    s = Session(palven)
    try:
        started(s)
        s.host.send("\x1b[5;5H\x1b[1;32mthe terminal picture\x1b[0m\x1b[8;30H")
        s.wait_text("the terminal picture")
        before = stable_snapshot(s)
        for key, title in (("M-F4", " Transfer"), ("M-F5", " Communications"), ("M-F6", " Video"),
                           ("M-F7", " KeyBoard"), ("M-F8", " Emulation"), ("M-F9", " File")):
            open_screen(s, key, title)
            s.keys("M-F10")
            s.wait_snapshot(before, what="the picture back after Alt-F10 in%s" % title)
            assert not os.path.exists(s.exit_file), "the program ended from%s" % title
        s.literal("w")
        s.host.wait_received(b"w")
        s.host.send(" still running")
        s.wait_text("still running")
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        s.close()


def a_rate_no_table_has_from_the_setup_file(palven):
    """A damaged PALVEN.SET whose rate has no divisor: the line keeps its
    divisor, the title says the rate is unknown, the Communications screen
    shows the rate within its field, and the first F2 steps from the marker."""
    rows = [(0, "     0 "), (65535, " 65535 "), (230400, " 230400"), (4294967295, " ??????")]
    for rate, shown in rows:
        work = tempfile.mkdtemp(prefix="palven-e2e-")
        with open(os.path.join(work, "PALVEN.SET"), "wb") as f:
            f.write(setup_file.build(baud_rate=rate))
        s = Session(palven, cwd=work)
        try:
            started(s)
            s.wait_title("palven - COM1 %s rate ? 8N1" % s.host.path)
            open_screen(s, "M-F5", " Communications")
            wait_field(s, 7, " F2)  Baud rate", 18, shown)
            assert full_row(s, 7)[25:] == full_row(s, 5)[25:], (rate, full_row(s, 7))
            s.keys("F2")
            wait_field(s, 7, " F2)  Baud rate", 18, "  4800 ")
            leave_screen(s)
            s.wait_title("palven - COM1 %s 4800 8N1" % s.host.path)
            wait_for(lambda: line_state(s.host) == (4800, False), what="4800 baud on the pty")
            s.keys("M-F10")
            assert s.exit_code() == 0
        finally:
            s.close()


if __name__ == "__main__":
    main([communications_f2_twice_gives_9600,
          reopened_line_keeps_what_was_received,
          save_writes_the_live_settings_and_a_restart_reads_them,
          alt_f10_in_a_screen_only_leaves_it,
          a_rate_no_table_has_from_the_setup_file])
