"""Real host programs over exec: a shell, vttest and less.

vttest's output is recorded on its way to the terminal, and each of its
screens is compared with what this terminal's rules give for the recorded
bytes, computed by the small model below. The rules differ from a real VT100
where vttest counts on them: there is no alignment pattern (ESC # 8), no
double size lines, no insert/delete of lines or characters; so those screens
are not what vttest describes, and that is intended."""

import os
import sys
import tempfile

from harness import Session, Timeout, main, wait_for
from test_emulation import cell, pane, row_text

# The DEC special graphics set, 5Fh to 7Eh, as the glyphs the screen shows.
SPECIAL_GRAPHICS = " ♦░○♀♪◙°±↕♂┘┐┌└┼─────├┤┴┬│≤≥π╪£•"


class RulesModel:
    """The characters of rows 1 to 24 as the terminal's rules make them from a
    host byte stream (renditions are not modelled). Starts as after the reset
    with no setup file: auto wrap off, 80 columns."""

    def __init__(self):
        self.rows = [[" "] * 80 for _ in range(25)]
        self.width = 80
        self.col, self.row = 1, 1
        self.top, self.bottom = 1, 24
        self.origin = self.wrap = self.insert = self.newline = False
        self.tabs = [False] * 134
        self.default_tabs()
        self.g = ["B", "B"]
        self.active = 0
        self.saved = (1, 1, 0, "B", "B", False)
        self.state = self.ground
        self.params, self.previous = [0], 0

    def default_tabs(self):
        for c in range(2, 132):
            self.tabs[c] = (c - 1) % 8 == 0

    def feed(self, data):
        for b in data:
            self.state(b)
            self.previous = b
        return self

    def screen_rows(self):
        return ["".join(r).rstrip() for r in self.rows[1:25]]

    # The cursor
    def move_to(self, col, row):
        if row == 0:
            row = self.row
        elif self.origin:
            row = min(max(row + self.top - 1, self.top), self.bottom)
        else:
            row = min(max(row, 1), 24)
        self.col = min(max(col, 1), self.width) if col else self.col
        self.row = row

    def move_by(self, dc, dr):
        top = self.top if self.row >= self.top else 1
        bottom = self.bottom if self.row <= self.bottom else 24
        self.col = min(max(min(self.col, self.width) + dc, 1), self.width)
        self.row = min(max(self.row + dr, top), bottom)

    def scroll(self, up):
        region = self.rows[self.top:self.bottom + 1]
        region = region[1:] + [[" "] * 80] if up else [[" "] * 80] + region[:-1]
        self.rows[self.top:self.bottom + 1] = region

    def index(self):
        if self.row == self.bottom:
            self.scroll(True)
        elif self.row < 24:
            self.row += 1

    def reverse_index(self):
        if self.row == self.top:
            self.scroll(False)
        elif self.row > 1:
            self.row -= 1

    def clear(self, row, first, last):
        for c in range(max(first, 1), min(last, 80) + 1):
            self.rows[row][c - 1] = " "

    def set_region(self, top, bottom):
        top, bottom = top or 1, bottom or 24
        if 1 <= top <= bottom <= 24:
            self.top, self.bottom = top, bottom
            self.move_to(1, 1)

    def column_mode(self, width):
        self.width = width
        for r in range(1, 25):
            self.clear(r, 1, 80)
        self.origin = False
        self.set_region(0, 0)
        self.move_to(1, 1)

    # Output
    def printable(self, b):
        designation = self.g[self.active]
        ch = bytes([b]).decode("cp437") if b != 0x7F else "⌂"
        if designation == "0" and 0x5F <= b <= 0x7E:
            ch = SPECIAL_GRAPHICS[b - 0x5F]
        elif designation == "A" and b == 0x23:
            ch = "£"
        if self.insert and self.col < 80:
            line = self.rows[self.row]
            line[self.col:80] = line[self.col - 1:79]
        if self.col > self.width:
            if self.wrap:
                self.index()
                self.move_to(1, 0)
            else:
                self.col = self.width
        if self.col <= 80:
            self.rows[self.row][self.col - 1] = ch
        self.col += 1

    # The parser
    def ground(self, b):
        if 0x20 <= b <= 0x7F:
            self.printable(b)
        elif b == 0x08:
            self.move_by(-1, 0)
        elif b == 0x09:
            stops = [c for c in range(self.col + 1, self.width) if self.tabs[c]]
            if self.col < self.width:
                self.move_to(stops[0] if stops else self.width, 0)
        elif b == 0x0A:
            if self.newline:
                self.move_to(1, 0)
            self.index()
        elif b in (0x0B, 0x0C):
            self.index()
        elif b == 0x0D:
            self.move_to(1, 0)
        elif b in (0x0E, 0x0F):
            self.active = 1 if b == 0x0E else 0
        elif b == 0x1B:
            self.state = self.escape

    def escape(self, b):
        self.state = self.ground
        c = chr(b)
        if c == "#":
            self.state = lambda b: setattr(self, "state", self.ground)
        elif c in "()":
            which = 0 if c == "(" else 1

            def designate(final):
                if chr(final) in "0AB":
                    self.g[which] = chr(final)
                self.state = self.ground
            self.state = designate
        elif c == "7":
            self.saved = (self.col, self.row, self.active, self.g[0], self.g[1], self.origin)
        elif c == "8":
            self.col, self.row, self.active, g0, g1, self.origin = self.saved
            self.g = [g0, g1]
        elif c == "D":
            self.index()
        elif c == "E":
            self.move_to(1, 0)
            self.index()
        elif c == "H":
            if 1 <= self.col <= 132:
                self.tabs[self.col] = True
        elif c == "M":
            self.reverse_index()
        elif c == "[":
            self.params = [0]
            self.state = self.csi
        elif c == "c":
            self.__init__()
        elif c in "]P_^X":
            self.state = self.control_string

    def collect(self, b):
        if 0x30 <= b <= 0x39:
            self.params[-1] = (self.params[-1] * 10 + b - 0x30) % 65536
            return True
        if b == 0x3B:
            if len(self.params) == 10:
                self.state = self.ignored
            else:
                self.params.append(0)
            return True
        return False

    def foreign(self, b):
        """Intermediates and parameter bytes no sequence takes: the sequence
        is ignored up to its final byte."""
        if 0x20 <= b <= 0x2F or 0x3A <= b <= 0x3F:
            self.state = self.ignored
            return True
        return False

    def ignored(self, b):
        b &= 0x7F
        if not 0x20 <= b <= 0x3F and b != 0x7F:
            self.state = self.ground

    def control_string(self, b):
        if b == 0x1B:
            self.state = self.control_string_escape
        elif b in (0x07, 0x18, 0x1A):
            self.state = self.ground
        elif b < 0x20:
            self.state = self.ground
            self.ground(b)

    def control_string_escape(self, b):
        self.state = self.ground
        if b != 0x5C:
            self.escape(b)

    def csi(self, b):
        b &= 0x7F
        if self.collect(b):
            return
        if b == 0x3F and self.previous == 0x5B:
            self.state = self.private
            return
        if self.foreign(b):
            return
        self.state = self.ground
        p1 = self.params[0]
        n = p1 or 1
        c = chr(b)
        if c in "ABCD":
            self.move_by(*{"A": (0, -n), "B": (0, n), "C": (n, 0), "D": (-n, 0)}[c])
        elif c in "Hf":
            p2 = self.params[1] if len(self.params) > 1 else 0
            self.move_to(p2 or 1, p1 or 1)
        elif c == "J" and p1 in (0, 1, 2):
            if p1 == 0:
                self.clear(self.row, self.col, 80)
                for r in range(self.row + 1, 25):
                    self.clear(r, 1, 80)
            elif p1 == 1:
                self.clear(self.row, 1, self.col)
                for r in range(1, self.row):
                    self.clear(r, 1, 80)
            else:
                for r in range(1, 25):
                    self.clear(r, 1, 80)
        elif c == "K" and p1 in (0, 1, 2):
            self.clear(self.row, 1 if p1 else self.col, self.col if p1 == 1 else 80)
        elif c == "g":
            if p1 == 0 and 1 <= self.col <= 132:
                self.tabs[self.col] = False
            elif p1 == 3:
                self.tabs = [False] * 134
        elif c in "hl":
            for mode in self.params:
                if mode == 4:
                    self.insert = c == "h"
                elif mode == 20:
                    self.newline = c == "h"
        elif c == "r":
            self.set_region(p1, self.params[1] if len(self.params) > 1 else 0)

    def private(self, b):
        if self.collect(b) or self.foreign(b):
            return
        self.state = self.ground
        if chr(b) not in "hl":
            return
        on = chr(b) == "h"
        for mode in self.params:
            if mode == 3:
                self.column_mode(132 if on else 80)
            elif mode == 6:
                self.origin = on
            elif mode == 7:
                self.wrap = on


RECORDER = r"""
import fcntl, os, pty, select, sys, termios, tty
log = open(sys.argv[1], "wb", buffering=0)
size = fcntl.ioctl(0, termios.TIOCGWINSZ, b"\0" * 8)
pid, fd = pty.fork()
if pid == 0:
    fcntl.ioctl(0, termios.TIOCSWINSZ, size)
    os.execvp(sys.argv[2], sys.argv[2:])
tty.setraw(0)
while True:
    r, _, _ = select.select([0, fd], [], [])
    if 0 in r:
        data = os.read(0, 4096)
        if not data:
            break
        os.write(fd, data)
    if fd in r:
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        log.write(data)
        os.write(1, data)
"""


class Recorded:
    """A host program run through the recorder: what it sent is in self.log."""

    def __init__(self, palven, *command):
        self.dir = tempfile.mkdtemp(prefix="palven-e2e-rec-")
        recorder = os.path.join(self.dir, "recorder.py")
        with open(recorder, "w") as f:
            f.write(RECORDER)
        self.log = os.path.join(self.dir, "sent")
        open(self.log, "wb").close()
        words = [sys.executable, recorder, self.log] + list(command)
        self.s = Session(palven, com1="exec:" + " ".join(words))

    def sent(self):
        with open(self.log, "rb") as f:
            return f.read()

    def wait_sent(self, needle, count):
        """Waits until the program has sent needle count times."""
        return wait_for(lambda: self.sent().count(needle) >= count,
                        what="the program to send %r %d times" % (needle, count))

    def wait_rules_screen(self):
        """Waits until rows 1 to 24 of the pane are what the rules give for
        everything the program sent, and returns the pane."""
        last = {}

        def same():
            expected = RulesModel().feed(self.sent()).screen_rows()
            screen = pane(self.s)
            got = [row_text(screen, r).rstrip() for r in range(1, 25)]
            last["diff"] = [(r + 1, got[r], expected[r]) for r in range(24) if got[r] != expected[r]]
            return not last["diff"]
        try:
            wait_for(same, timeout=10, what="the rules' screen")
        except Timeout:
            raise AssertionError("rows differ from the rules: " + "; ".join(
                "%d: %r, expected %r" % d for d in last["diff"][:6])) from None
        return pane(self.s)

    def close(self):
        self.s.close()


PROMPT = b"Push <RETURN>"
MENU = b"Enter choice number"


def vttest_screens(palven):
    r = Recorded(palven, "vttest")
    s = r.s
    try:
        r.wait_sent(MENU, 1)
        screen = r.wait_rules_screen()
        assert any("VT100 test program" in row_text(screen, y) for y in range(1, 25))
        for n, item in ((1, "Test of cursor movements"), (2, "Test of screen features"),
                        (3, "Test of character sets")):
            assert any(row_text(screen, y).strip().startswith("%d. %s" % (n, item))
                       for y in range(1, 25)), item

        prompts, menus = 0, 1

        def choose(text):
            s.literal(text)
            s.keys("Enter")

        def next_screen():
            """Waits for vttest to finish a screen (it then waits for Return)
            or to show a menu, checks the screen against the rules and returns
            it, and whether it is a menu."""
            nonlocal prompts, menus
            wait_for(lambda: r.sent().count(PROMPT) > prompts or r.sent().count(MENU) > menus,
                     what="vttest's next screen")
            at_menu = r.sent().count(MENU) > menus
            prompts, menus = r.sent().count(PROMPT), r.sent().count(MENU)
            return r.wait_rules_screen(), at_menu

        def to_the_menu():
            at_menu = False
            while not at_menu:
                s.keys("Enter")
                _, at_menu = next_screen()

        # 1: the frame of asterisks and plus signs. vttest fills the screen
        # with E's (ESC # 8, not provided: no E's) and draws the inner frame
        # with moves past the margins, which stop at them.
        choose("1")
        first, _ = next_screen()
        assert row_text(first, 1) == "*" * 80 and row_text(first, 24) == "*" * 80
        for y in range(2, 24):
            assert cell(first, y, 79)[0] == "*", y
            assert row_text(first, y).count("E") < 4, y
        for y in range(2, 23):
            assert cell(first, y, 0)[0] == "*", y
        # An unbroken frame of "+" inside the asterisks, as on a VT100.
        assert row_text(first, 2) == "*" + "+" * 78 + "*", row_text(first, 2)
        assert row_text(first, 23) == "*" + "+" * 78 + "*", row_text(first, 23)
        assert any("The screen should be cleared" in row_text(first, y) for y in range(1, 25))
        # The same in 132 columns: columns 81 to 132 are not shown.
        s.keys("Enter")
        wide, _ = next_screen()
        assert row_text(wide, 1) == "*" * 80
        # Auto wrap, mixing control and print characters: the letters in
        # order down both margins, as vttest describes.
        s.keys("Enter")
        wrap, _ = next_screen()
        assert "Test of autowrap" in row_text(wrap, 1)
        for y, letter in zip(range(3, 21), "IJKLMNOPQRSTUVWXYZ"):
            assert row_text(wrap, y) == letter + " " * 78 + letter.lower(), row_text(wrap, y)
        to_the_menu()

        # 2: screen features: tab stops, wrap, scrolling regions, renditions,
        # the reversed screen, saved cursor.
        choose("2")
        features, _ = next_screen()
        assert any("*" in row_text(features, y) for y in range(1, 25))
        to_the_menu()

        # 3: character sets side by side, G0 with SI and G1 with SO: the DEC
        # special graphics as line drawing glyphs, the UK pound. The sets
        # "1" and "2" are not provided and show US ASCII; vttest's
        # designations of G2 and G3 (ESC * and ESC +) are not provided
        # either: their final bytes are printed ("BB" on the last row).
        choose("3")
        sets, _ = next_screen()
        graphics = "♦░○♀♪◙°±↕♂┘┐┌└┼─────├┤┴┬│≤≥π╪£•⌂"
        rows = [row_text(sets, y) for y in range(1, 25)]
        at = next(i for i, line in enumerate(rows) if "DEC Special graphics" in line)
        assert rows[at + 3].split() == [graphics, graphics], rows[at + 3]
        uk = next(i for i, line in enumerate(rows) if "(British)" in line)
        assert rows[uk + 1].count("£") == 2 and "#" not in rows[uk + 1], rows[uk + 1]
        to_the_menu()
        choose("0")
        # vttest ended; the terminal is still there and the last picture stays.
        wait_for(lambda: "Press ALT key for Function Menu" in s.row(0), what="the status line")
    finally:
        r.close()


def shell_over_exec(palven):
    s = Session(palven, com1="exec:/bin/bash --norc --noprofile -i", env={"PS1": "$ "})
    try:
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        s.wait_row(1, lambda r: r.startswith("$"), what="the prompt")
        s.literal("stty size; tput cols; tput lines; echo T=$TERM R=$((6*7))")
        s.keys("Enter")
        s.wait_text("R=42")
        rows = s.text().split("\n")
        at = next(i for i, line in enumerate(rows) if line.startswith("T=palven-nam R=42"))
        assert rows[at - 3:at] == ["24 80", "80", "24"], rows[at - 4:at + 1]
        s.literal(r"printf '\033[32m%s\033[0m plain\n' GR$((1+1))EEN")
        s.keys("Enter")
        s.wait_text("GR2EEN plain")
        screen = pane(s)
        y = next(i for i in range(25) if row_text(screen, i).startswith("GR2EEN"))
        assert cell(screen, y, 0) == ("G", 2, 0), cell(screen, y, 0)
        # ESC [ 0 m gives the user's colours back.
        assert cell(screen, y, 7) == ("p", 7, 0), cell(screen, y, 7)
        # clear: home and erase to the end of the display.
        s.literal("clear; echo cleared")
        s.keys("Enter")
        wait_for(lambda: s.row(1).startswith("cleared"), what="the cleared screen")
        assert s.row(2) == "$" and all(s.row(n) == "" for n in range(3, 25))
        s.literal("exit")
        s.keys("Enter")
        s.wait_text("exit")
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        s.close()


def less_pages(palven):
    work = tempfile.mkdtemp(prefix="palven-e2e-less-")
    path = os.path.join(work, "numbers.txt")
    with open(path, "w") as f:
        for n in range(1, 101):
            f.write("line %03d of the file\n" % n)
    s = Session(palven, com1="exec:env TERM=vt100 LESS= LESSHISTFILE=- less " + path)
    try:
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        wait_for(lambda: s.row(23).startswith("line 023"), what="the first page")
        for n in range(1, 24):
            assert s.row(n) == "line %03d of the file" % n, (n, s.row(n))
        assert s.row(24).startswith("numbers.txt") or s.row(24).startswith(path), s.row(24)
        # The prompt is in standout: reversed colours.
        screen = pane(s)
        assert cell(screen, 24, 0)[1:] == (0, 7), cell(screen, 24, 0)
        s.keys("Space")
        wait_for(lambda: s.row(23).startswith("line 046"), what="the second page")
        for n in range(1, 24):
            assert s.row(n) == "line %03d of the file" % (n + 23), (n, s.row(n))
        assert s.row(24) == ":", s.row(24)
        s.keys("G")
        wait_for(lambda: s.row(23).startswith("line 100"), what="the end of the file")
        assert s.row(24) == "(END)", s.row(24)
        assert s.row(1) == "line 078 of the file", s.row(1)
        s.keys("g")
        wait_for(lambda: s.row(1).startswith("line 001"), what="the start again")
        assert s.row(23) == "line 023 of the file", s.row(23)
        s.keys("q")
        wait_for(lambda: s.row(24) == "", what="less to clear its prompt line")
        assert s.row(23) == "line 023 of the file"
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        s.close()


if __name__ == "__main__":
    main([vttest_screens, shell_over_exec, less_pages])
