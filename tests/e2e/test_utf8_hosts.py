"""Local programs in a UTF-8 locale over exec:, each beside the same program
in a plain tmux pane of the same size: man, htop and mc draw the same
picture in palven, up to the characters the PC has no glyph for (those show
a look-alike or "?", wide ones "??"), and every cell the PC can show is the
same character in the same column."""

import os
import shlex
import subprocess
import itertools
import tempfile

import pyte

from harness import Session, main, wait_for

LOCALE = {"LC_ALL": "C.UTF-8"}

# What the PC screen can show: ASCII, code page 437 80h-FFh and the glyphs of
# the codes below 20h and 7Fh.
PC_GLYPHS = (set(chr(c) for c in range(0x20, 0x7F)) | set(bytes(range(0x80, 0x100)).decode("cp437"))
             | set("☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼⌂"))


_panes = itertools.count()


class PlainPane:
    """A program in a tmux pane of 80x24 with TERM=vt100, as exec: runs it."""

    def __init__(self, command, env):
        self.socket = "palven-e2e-plain-%d-%d" % (os.getpid(), next(_panes))
        variables = dict(env, TERM="vt100")
        assignments = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in variables.items())
        self.tmux("new-session", "-d", "-s", "t", "-x", "80", "-y", "24",
                  "env %s %s; sleep 600" % (assignments, command))

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + list(args),
                              check=True, capture_output=True).stdout.decode("utf-8", "replace")

    def rows(self):
        raw = self.tmux("capture-pane", "-p", "-e", "-N", "-t", "t")
        screen = pyte.Screen(80, 24)
        pyte.Stream(screen).feed("\r\n".join(raw.split("\n")[:24]))
        return [[screen.buffer[y][x].data for x in range(80)] for y in range(24)]

    def close(self):
        try:
            self.tmux("kill-server")
        except subprocess.CalledProcessError:
            pass


def terminal_rows(s):
    """palven's terminal rows 1 to 24 as cells."""
    screen = s.screen()
    return [[screen.buffer[y][x].data for x in range(80)] for y in range(1, 25)]


def differences(plain, drawn, rows=range(24)):
    """Cells where palven does not show what the plain pane shows although
    the PC has the glyph; and how many cells showed a substitute."""
    wrong, substituted = [], 0
    for y in rows:
        for x in range(80):
            want, got = plain[y][x], drawn[y][x]
            if want in PC_GLYPHS or want == "":
                # "" is the second cell of a wide character: palven's "?".
                if want == "" and got == "?":
                    substituted += 1
                elif got != want:
                    wrong.append((y + 1, x + 1, want, got))
            elif got != want:
                substituted += 1
    return wrong, substituted


def side_by_side(palven, command, env, ready, rows=range(24)):
    """Runs the program both ways; once both pictures satisfy ready, gives
    the plain pane's cells, palven's and the differences."""
    plain = PlainPane(command, env)
    s = Session(palven, com1="exec:" + command, env=env)
    try:
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        wait_for(lambda: ready(plain.rows()) and ready(terminal_rows(s)), what="both pictures")
        # Both programs may still be drawing: wait until the pictures agree;
        # if they never do, the differences below say where.
        def agree():
            return not differences(plain.rows(), terminal_rows(s), rows)[0]
        try:
            wait_for(agree, timeout=10, what="the pictures to agree")
        except AssertionError:
            pass
        a, b = plain.rows(), terminal_rows(s)
        s.keys("M-F10")
        s.exit_code()
        return a, b, differences(a, b, rows)
    finally:
        s.close()
        plain.close()


def text(rows, y):
    return "".join(rows[y]).rstrip()


def man_page(palven):
    env = dict(LOCALE, MANPAGER="less", LESS="", LESSHISTFILE="-", MANWIDTH="80")
    plain, drawn, (wrong, substituted) = side_by_side(
        palven, "man ls", env, lambda rows: "Manual page ls(1)" in text(rows, 23))
    assert not wrong, wrong[:10]
    # The page's hyphens are U+2010 in a UTF-8 locale: a minus sign here.
    assert any("‐" in text(plain, y) for y in range(24)), "no hyphen on the page"
    assert substituted > 0
    assert text(drawn, 0).startswith("LS(1)"), text(drawn, 0)


def htop_header(palven):
    home = tempfile.mkdtemp(prefix="palven-e2e-htop-")
    env = dict(LOCALE, HOME=home)

    def ready(rows):
        return any("PID USER" in text(rows, y) for y in range(24)) and "F10Quit" in text(rows, 23)
    # The meters and the processes change from moment to moment; the column
    # header and the key bar do not.
    plain, drawn, _ = side_by_side(palven, "htop -d 100", env, ready, rows=[])
    header = next(y for y in range(24) if "PID USER" in text(plain, y))
    wrong, substituted = differences(plain, drawn, rows=[header, 23])
    assert not wrong, wrong
    # The sort column's marker: the white triangle as the PC's black one.
    assert "▽" in text(plain, header), text(plain, header)
    assert text(drawn, header).replace("▼", "▽") == text(plain, header), text(drawn, header)


def mc_panels(palven):
    home = tempfile.mkdtemp(prefix="palven-e2e-mc-")
    work = tempfile.mkdtemp(prefix="palven-e2e-mc-dir-")
    for name in ("café", "notes.txt", "中文.txt"):
        open(os.path.join(work, name), "w").close()
    os.mkdir(os.path.join(work, "sub"))
    env = dict(LOCALE, HOME=home)
    # The frames and the panels. The mini-status and the command line rows
    # show what mc makes of the XOFF and XON that palven sends while the
    # first picture floods in: to a program in raw mode they are Ctrl-S and
    # Ctrl-Q, keys.
    rows = [y for y in range(24) if y not in (19, 22)]
    plain, drawn, (wrong, substituted) = side_by_side(
        palven, "mc -u %s %s" % (work, work), env, lambda r: "10Quit" in text(r, 23) and "notes.txt" in "".join(r[5] + r[6]),
        rows=rows)
    assert not wrong, wrong[:10]
    assert drawn[1][0] == "┌" and drawn[1][79] == "┐", text(drawn, 1)
    assert drawn[2][0] == "│" and drawn[20][0] == "└", (text(drawn, 2), text(drawn, 20))
    listing = "\n".join(text(drawn, y) for y in range(24))
    assert "café" in listing and "??.txt" in listing, listing


def ls_of_cafe(palven):
    work = tempfile.mkdtemp(prefix="palven-e2e-ls-")
    open(os.path.join(work, "café"), "w").close()
    s = Session(palven, com1="exec:ls %s; sleep 100" % work, env=LOCALE)
    try:
        s.wait_row(1, lambda r: r.strip() != "", what="the listing")
        assert s.row(1).rstrip() == "café", s.row(1)
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        s.close()


def typed_and_pasted_in_both_character_sets(palven):
    """What the host reads for typed é € ß and a pasted line, and what a code
    page 437 host's program is given: LC_CTYPE=C, its UTF-8 bytes ignored."""
    program = "printf 'A\\342\\200\\220B|%s|\\303\\251|\\n' \"$LC_CTYPE\"; stty -icanon -echo -icrnl; od -An -tx1 -w16"
    cases = (
        ({}, "A-B||é|", "61 c3 a9 e2 82 ac c3 9f 0d 47 72 c3 bc c3 9f 65 20 e2 82 ac 35 0d"),
        ({"PALVEN_CHARSET": "cp437"}, "AB|C||", "61 82 e1 0d 47 72 81 e1 65 20 35 0d"),
    )
    for env, shown, read in cases:
        s = Session(palven, com1="exec:" + program, env=dict(LOCALE, **env))
        try:
            s.wait_row(1, lambda r: r.rstrip().endswith("|"), what="the program's first line")
            assert s.row(1).rstrip() == shown, (env, s.row(1))
            s.literal("aé€ß")
            s.keys("Enter")
            s.tmux("set-buffer", "Grüße €5")
            s.tmux("paste-buffer", "-p", "-t", "t")
            s.keys("Enter")
            # od prints a line per 16 bytes read: what is left of the last one comes.
            s.literal("." * 32)
            wait_for(lambda: read in " ".join(s.text().split()), what="od to show " + read)
            s.keys("M-F10")
            assert s.exit_code() == 0
        finally:
            s.close()


if __name__ == "__main__":
    main([man_page, htop_header, mc_panels, ls_of_cafe, typed_and_pasted_in_both_character_sets])
