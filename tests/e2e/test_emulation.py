"""What the host sends, drawn by the real binary: cursor moves and their
edges, renditions and colours, erasing, the scrolling region, character
sets, tabs, the wrap rule and the device-attributes reply. Each case runs in a
fresh program (colour renditions change the colour settings for the rest of
the run) and reads the pane back through pyte, colours included."""

import pyte

from harness import Session, Timeout, main, wait_for

DA_REPLY = b"\x1b[?1;2c"
ESC = "\x1b"

# ANSI colour number of each PC colour (PC 1 blue is ANSI 4, PC 4 red is ANSI 1).
PC_TO_ANSI = (0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15)
ANSI_TO_PC = {ansi: pc for pc, ansi in enumerate(PC_TO_ANSI)}
ANSI_NAMES = ("black", "red", "green", "brown", "blue", "magenta", "cyan", "white")


class AnsiScreen(pyte.Screen):
    """pyte reads the bright colours 90-97 as bold plus the dark colour and
    keeps the bold; here they are colours of their own ("bright" + name), so
    a cell's colour tells the PC colour exactly."""

    def select_graphic_rendition(self, *attrs):
        chunk = []
        for a in attrs:
            if 90 <= a <= 97 or 100 <= a <= 107:
                if chunk:
                    super().select_graphic_rendition(*chunk)
                    chunk = []
                key = "fg" if a < 100 else "bg"
                name = "bright" + ANSI_NAMES[a % 10]
                self.cursor.attrs = self.cursor.attrs._replace(**{key: name})
            else:
                chunk.append(a)
        if chunk or not attrs:
            super().select_graphic_rendition(*chunk)


def pc_colour(name):
    """The PC colour number a pyte colour name shows, None for the default."""
    if name == "default":
        return None
    bright = name.startswith("bright")
    ansi = ANSI_NAMES.index(name[6:] if bright else name) + (8 if bright else 0)
    return ANSI_TO_PC[ansi]


def pane(s):
    """The pane as an AnsiScreen, with the cursor tmux reports."""
    raw = s.tmux("capture-pane", "-p", "-e", "-N", "-t", "t")
    screen = AnsiScreen(80, 25)
    pyte.Stream(screen).feed("\r\n".join(raw.split("\n")[:25]))
    y, x, shown = s.tmux("display-message", "-p", "-t", "t",
                         "#{cursor_y} #{cursor_x} #{cursor_flag}").split()
    screen.tmux_cursor = (int(y), int(x), shown == "1")
    return screen


def row_text(screen, n):
    return "".join(screen.buffer[n][x].data for x in range(80))


def cell(screen, y, x):
    """(character, PC foreground, PC background) of a pane cell."""
    c = screen.buffer[y][x]
    return c.data, pc_colour(c.fg), pc_colour(c.bg)


def mismatches(screen, expect):
    """What differs from the expectation: rows (text, padded to 80), cells
    (character or None, PC foreground, PC background), cursor (row, column,
    shown)."""
    problems = []
    for n, text in expect.get("rows", {}).items():
        got = row_text(screen, n)
        if got != text.ljust(80):
            problems.append("row %d: %r, expected %r" % (n, got.rstrip(), text))
    for (y, x), want in expect.get("cells", {}).items():
        got = cell(screen, y, x)
        if want[0] is None:
            got = (None,) + got[1:]
        if got != want:
            problems.append("cell %d,%d: %r, expected %r" % (y, x, got, want))
    if "cursor" in expect and screen.tmux_cursor[:len(expect["cursor"])] != expect["cursor"]:
        problems.append("cursor %r, expected %r" % (screen.tmux_cursor, expect["cursor"]))
    return problems


def show(s, data, expect, replies=1):
    """Sends data and a device-attributes query, waits for the replies (so
    everything before them was handled), then for the pane to match."""
    before = s.host.pump().count(DA_REPLY)
    s.host.send(data.encode("latin-1") + b"\x1b[c")
    wait_for(lambda: s.host.pump(0.05).count(DA_REPLY) >= before + replies,
             what="the device-attributes reply")
    last = []

    def matches():
        last[:] = mismatches(pane(s), expect)
        return not last
    try:
        wait_for(matches, timeout=5, what="the pane")
    except Timeout:
        raise AssertionError("; ".join(last)) from None


def started(palven):
    s = Session(palven)
    s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
    return s


def at(row, col):
    """CUP to a terminal row and column (1-based)."""
    return "%s[%d;%dH" % (ESC, row, col)


def line_of(text, width=80):
    return (text * width)[:width]


STATUS = "  Press ALT key for Function Menu                              v3.1     VT220"

# name, bytes from the host, expectation (pane rows: 0 is the status line,
# terminal row r is pane row r; pane column = terminal column - 1).
CASES = [
    ("absolute moves, CUP and HVP",
     at(5, 10) + "A" + at(1, 1) + "B" + at(24, 80) + "C" + ESC + "[12;40fD" + ESC + "[;H" + "E",
     {"rows": {0: STATUS, 1: "E", 5: " " * 9 + "A", 12: " " * 39 + "D", 24: " " * 79 + "C"},
      "cursor": (1, 1, True)}),
    # A move past an edge stops at the edge, as on a VT100: hosts find the
    # screen size with CUP 999;999 and go to the line start with CUB 1000.
    ("moves past an edge stop at the edge",
     at(3, 10) + ESC + "[5AX" + at(10, 10) + ESC + "[42DY" + ESC + "[25;1HZ" + ESC + "[5;81HW"
     + at(20, 5) + ESC + "[100BV" + at(15, 5) + ESC + "[100CU",
     {"rows": {1: " " * 9 + "X", 10: "Y", 24: "Z   V", 5: " " * 79 + "W", 15: " " * 79 + "U"}}),
    ("relative moves within the screen",
     at(20, 20) + ESC + "[2A" + ESC + "[3C" + ESC + "[B" + ESC + "[D*" + ESC + "[0A" + "+"
     + at(2, 5) + "ab\bc",
     {"rows": {2: "    ac", 19: " " * 21 + "*", 18: " " * 22 + "+"}}),
    # ESC [ 31 m makes PC red (4) the colour: ANSI red; bold is the intensity
    # bit (light red, ANSI bright red). SGR 0 gives the user's light grey on
    # black back, also after a bold in the same sequence (which stays).
    ("colour renditions and bold as the intensity bit",
     ESC + "[31mR" + ESC + "[1mB" + ESC + "[0mP" + ESC + "[44mQ" + ESC + "[7mV" + ESC + "[1;0mW"
     + ESC + "[4mU" + ESC + "[m" + at(3, 1) + ESC + "[K",
     {"cells": {(1, 0): ("R", 4, 0), (1, 1): ("B", 12, 0), (1, 2): ("P", 7, 0),
                (1, 3): ("Q", 7, 1), (1, 4): ("V", 1, 7), (1, 5): ("W", 15, 0),
                (1, 6): ("U", 0, 7), (3, 0): (" ", 7, 0), (3, 79): (" ", 7, 0),
                (2, 0): (" ", 7, 0)}}),
    # Yellow is PC 14, bright brown: plain text after it (SGR 22, which keeps
    # the colours) loses the intensity bit and shows brown; white (PC 15)
    # plain shows light grey. Bold then a colour stays bold.
    ("yellow and white colours, plain after them",
     ESC + "[33mY" + ESC + "[22mb" + ESC + "[37;45mw" + ESC + "[22mg" + ESC + "[0;1;31mF"
     + ESC + "[2;1H" + ESC + "[45m" + ESC + "[2K",
     {"cells": {(1, 0): ("Y", 14, 0), (1, 1): ("b", 6, 0), (1, 2): ("w", 15, 5),
                (1, 3): ("g", 7, 5), (1, 4): ("F", 12, 0), (2, 40): (" ", 4, 5)}}),
    ("erase in line, to the end, from the start, the whole line",
     "".join(at(r, 1) + line_of(str(r)) for r in (1, 2, 3, 4))
     + at(1, 5) + ESC + "[K" + at(2, 5) + ESC + "[1K" + at(3, 5) + ESC + "[2K" + at(4, 5) + ESC + "[3K",
     {"rows": {1: "1111", 2: "     " + "2" * 75, 3: "", 4: "4" * 80}}),
    ("erase in display, to the end and from the start",
     "".join(at(r, 1) + line_of(chr(ord("a") + r)) for r in range(1, 25))
     + at(5, 10) + ESC + "[1J" + at(20, 30) + ESC + "[J" + ESC + "[3J",
     {"rows": dict([(r, "") for r in (1, 2, 3, 4)] + [(5, " " * 10 + "f" * 70)]
                   + [(r, line_of(chr(ord("a") + r))) for r in range(6, 20)]
                   + [(20, "u" * 29)] + [(r, "") for r in range(21, 25)])}),
    ("erase display keeps the status line and the cursor",
     at(7, 7) + "x" + ESC + "[2J",
     {"rows": dict([(0, STATUS)] + [(r, "") for r in range(1, 25)]), "cursor": (7, 7, True)}),
    ("line feeds scroll only the region",
     "".join(at(r, 1) + "line %02d" % r for r in range(1, 25))
     + ESC + "[5;10r" + "H" + at(10, 1) + "\n\n" + "new",
     {"rows": dict([(1, "Hine 01"), (4, "line 04"), (5, "line 07"), (8, "line 10"),
                    (9, ""), (10, "new"), (11, "line 11"), (24, "line 24"), (0, STATUS)])}),
    ("reverse index at the top margin scrolls the region down",
     "".join(at(r, 1) + "line %02d" % r for r in range(1, 25))
     + ESC + "[5;10r" + at(5, 1) + ESC + "M" + ESC + "M" + "top" + at(6, 1) + ESC + "[6;5r" + "*",
     {"rows": {4: "line 04", 5: "top", 6: "*", 7: "line 05", 10: "line 08", 11: "line 11"}}),
    ("origin mode counts rows from the top margin and holds them in the region",
     ESC + "[5;20r" + ESC + "[?6h" + ESC + "[1;1HO" + ESC + "[17;5HN" + ESC + "[16;3HL\rC",
     {"rows": {5: "O", 20: "C L N", 1: ""}}),
    ("line feed at the bottom of the screen scrolls rows 1 to 24 only",
     at(1, 1) + "first" + at(24, 1) + "last\n" + "after",
     {"rows": {0: STATUS, 1: "", 23: "last", 24: "    after"}}),
    # DEC special graphics: lqk is the top of a box, x its sides, mqj the foot.
    ("DEC special graphics in G0, shift out to G1, the UK pound",
     ESC + "(0lqqk\r\nx  x\r\nmqqj" + ESC + "(B q" + at(4, 1) + ESC + ")0q\x0eq\x0fq"
     + ESC + "(A#" + ESC + "(B#" + at(5, 1) + ESC + "(0`afgjklmnotuvwxyz{|}~" + ESC + "(B"
     + at(6, 1) + "\x7f",
     {"rows": {1: "┌──┐", 2: "│  │", 3: "└──┘ q", 4: "q─q£#", 5: "♦░°±┘┐┌└┼─├┤┴┬│≤≥π╪£•",
               6: "⌂"}}),
    ("tab stops: defaults, the last column after the last stop, set and cleared",
     "\tA\tB" + at(2, 73) + "\tX" + ESC + "[3g" + at(3, 30) + ESC + "H" + at(3, 1) + "\tT\tU"
     + at(4, 30) + ESC + "[g" + at(4, 1) + "\tV",
     {"rows": {1: " " * 8 + "A" + " " * 7 + "B", 2: " " * 79 + "X", 3: " " * 29 + "T" + " " * 49 + "U",
               4: " " * 79 + "V"}}),
    # Auto wrap is off after a reset with no setup file: the last column is
    # overwritten. With it on, the 81st character goes to the next row, and a
    # full line with CR LF leaves no empty line.
    ("the wrap rule with auto wrap off and on",
     line_of("abcdefghij") + "XYZ" + at(3, 1) + ESC + "[?7h" + line_of("0123456789") + "W"
     + at(6, 1) + line_of("-") + "\r\nnext",
     {"rows": {1: line_of("abcdefghij")[:79] + "Z", 2: "", 3: line_of("0123456789"), 4: "W",
               6: "-" * 80, 7: "next"}}),
    ("wrap on the bottom margin scrolls the region first",
     ESC + "[?7h" + at(1, 1) + "top" + ESC + "[1;3r" + at(3, 1) + line_of("=") + "+",
     {"rows": {1: "", 2: "=" * 80, 3: "+", 4: ""}}),
    ("insert mode pushes the row right, the last column falls off",
     "ABCDEFGH" + at(1, 3) + ESC + "[4hx" + ESC + "[4l" + "y"
     + at(2, 1) + line_of("0123456789") + at(2, 1) + ESC + "[4hI",
     {"rows": {1: "ABxyDEFGH", 2: "I" + line_of("0123456789")[:79]}}),
    ("132 columns: characters beyond column 80 are counted, not shown",
     ESC + "[?3h" + ESC + "[?7h" + line_of("x", 132) + "W" + at(3, 100) + "hidden\rseen",
     {"rows": {1: "x" * 80, 2: "W", 3: "seen"}}),
    ("save and restore bring back the position and the character sets",
     at(5, 5) + ESC + "(0" + ESC + "7" + ESC + "(B" + at(10, 10) + "q" + ESC + "8q"
     + ESC + "[31m" + ESC + "7" + ESC + "[0m" + ESC + "8" + "k",
     {"rows": {5: "    ─┐", 10: " " * 9 + "q"}}),
    # Sequences the terminal does not have are dropped whole, whatever their
    # parameter and intermediate bytes, and so are control strings (a window
    # title, a colour query); an ESC inside a sequence abandons it.
    ("unsupported sequences and control strings are dropped whole",
     ESC + "[1?25l" + at(2, 1) + ESC + "[1" + ESC + "[2J" + at(3, 1) + "ab" + ESC + "[1@"
     + ESC + "[2Lcd" + ESC + "[1;2;3;4;5;6;7;8;9;10mX" + ESC + "[1;2;3;4;5;6;7;8;9;10;11m"
     + ESC + "#8" + ESC + "[1 qY" + at(4, 1) + ESC + "]0;a title\a" + ESC + "[>c" + ESC + "]11;?" + ESC + "\\"
     + ESC + "[?2026$p" + ESC + "[!p" + "Z",
     {"rows": {1: "", 2: "[2J", 3: "abcdXY", 4: "Z"}}),
]


def host_streams(palven):
    failures = []
    for name, data, expect in CASES:
        s = started(palven)
        try:
            show(s, data, expect)
        except AssertionError as e:
            failures.append("%s: %s" % (name, e))
        finally:
            s.close()
    assert not failures, "\n  ".join([""] + failures)


def cursor_visibility(palven):
    s = started(palven)
    try:
        show(s, at(5, 10), {"cursor": (5, 9, True)})
        show(s, ESC + "[?25l", {})
        wait_for(lambda: s.pane("cursor_flag")["cursor_flag"] == "0", what="the cursor hidden")
        show(s, ESC + "[?25h" + at(6, 3), {"cursor": (6, 2)})
        wait_for(lambda: s.pane("cursor_flag")["cursor_flag"] == "1", what="the cursor shown")
        # A modern host leaving the alternate screen: not mode 25.
        show(s, ESC + "[?1049l" + ESC + "[?281l" + at(7, 4), {"cursor": (7, 3)})
        assert s.pane("cursor_flag")["cursor_flag"] == "1"
    finally:
        s.close()


def device_attributes_and_status_reports(palven):
    s = started(palven)
    try:
        # The cursor position report comes before the device attributes, in
        # the order asked; an unknown status request gets no answer.
        s.host.send(b"\x1b[6n\x1b[cA\x1b[0cB\x1bZC\x1b[5;1cD\x1b[15n")
        wait_for(lambda: s.host.pump(0.05).count(DA_REPLY) >= 4, what="four replies")
        s.wait_row(1, lambda r: r.startswith("ABCD"))
        s.host.send(b"\x1b[5;20r\x1b[?6h\x1b[3;7H\x1b[6n\x1b[5n\x1b[c")
        wait_for(lambda: s.host.pump(0.05).count(DA_REPLY) >= 5, what="the fifth reply")
        # How a host on a serial line learns the screen size.
        s.host.send(b"\x1b[?6l\x1b[r\x1b[5;5H\x1b7\x1b[999;999H\x1b[6n\x1b8\x1b[c")
        wait_for(lambda: s.host.pump(0.05).count(DA_REPLY) >= 6, what="the sixth reply")
        assert bytes(s.host.received) == (b"\x1b[1;1R" + DA_REPLY * 4 + b"\x1b[3;7R\x1b[0n" + DA_REPLY
                                          + b"\x1b[24;80R" + DA_REPLY), s.host.received
        assert s.row(1) == "ABCD", s.row(1)
    finally:
        s.close()


def reset_clears_and_homes(palven):
    s = started(palven)
    try:
        show(s, ESC + "[5;10r" + ESC + "[?6h" + at(3, 3) + "old" + ESC + "(0" + ESC + "c" + "q"
             + at(24, 1) + "bottom",
             {"rows": dict([(0, STATUS), (1, "q"), (24, "bottom")]
                           + [(r, "") for r in range(2, 24)])})
    finally:
        s.close()


if __name__ == "__main__":
    main([host_streams, cursor_visibility, device_attributes_and_status_reports, reset_clears_and_homes])
