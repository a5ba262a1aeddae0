"""palven's own terminfo entry, as exec: programs see it: TERM by the auto
wrap setting, long lines as the entry says, and curses programs' screens and
keys (vim, less, htop, mc, dialog)."""

import os
import re
import subprocess
import tempfile

from harness import Session, main, wait_for
import setup_file

SHELL = "exec:/bin/bash --norc --noprofile -i"


def shell(palven, **settings):
    work = tempfile.mkdtemp(prefix="palven-e2e-ti-")
    if settings:
        setup_file.write(work, setup_file.build(**settings))
    s = Session(palven, com1=SHELL, cwd=work, env={"PS1": "$ ", "LANG": "C", "LC_ALL": "C"})
    s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
    s.wait_row(1, lambda r: r.startswith("$"), what="the prompt")
    return s, work


def run(s, command, needle):
    s.literal(command)
    s.keys("Enter")
    s.wait_text(needle)


def terminfo_option_gives_a_host_both_entries(palven):
    # What a host's `tic -x -` makes of the output is what the build
    # compiled, entry for entry.
    printed = subprocess.run([palven, "--terminfo"], capture_output=True, check=True, timeout=30)
    assert printed.stderr == b"", printed.stderr
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "terminfo", "palven.ti")
    assert printed.stdout == open(source, "rb").read(), "the source as it is, comments and all"
    built = os.path.join(os.path.dirname(os.path.abspath(palven)), "terminfo")
    with tempfile.TemporaryDirectory() as host:
        subprocess.run(["tic", "-x", "-o", host, "-"], input=printed.stdout, check=True, timeout=30)
        for entry in ("palven", "palven-nam"):
            compiled = [subprocess.run(["infocmp", "-x", "-A", folder, entry], capture_output=True, check=True,
                                       text=True, timeout=30).stdout.split("\n")[1:] for folder in (host, built)]
            assert compiled[0] == compiled[1], entry


def long_lines_follow_the_entry(palven):
    # Auto wrap off (no setup file): palven-nam, and a long line is cut at
    # the last column. On: palven, and it goes on in the next row.
    for settings, term, margins in (({}, "palven-nam", "cut"), ({"auto_wrap": 1}, "palven", "wraps")):
        s, _ = shell(palven, **settings)
        try:
            run(s, "echo T=$TERM; tput am && echo wraps || echo cut; infocmp -x >/dev/null && echo F$((1+1))",
                "F2")
            rows = s.text().split("\n")
            assert "T=" + term in rows and margins in rows, (term, rows[:6])
            run(s, "clear; printf '0123456789%.0s' {1..9}; echo; echo D$((1+1))", "D2")
            rows = s.text().split("\n")
            if margins == "cut":
                assert rows[1] == "0123456789" * 7 + "012345678" + "9", rows[1:3]
                assert rows[2] == "D2", rows[1:3]
            else:
                assert rows[1] == "0123456789" * 8 and rows[2] == "0123456789", rows[1:4]
        finally:
            s.close()


def ls_colours_a_directory(palven):
    # palven-nam is in no dircolors list: COLORTERM is what makes ls colour.
    s, work = shell(palven)
    os.mkdir(os.path.join(work, "adir"))
    try:
        run(s, "echo C=$COLORTERM; env -u LS_COLORS ls --color=auto -d adir; echo L$((1+1))", "L2")
        rows = s.text().split("\n")
        assert "C=palven" in rows, rows[:4]
        y = rows.index("adir")
        assert s.screen().buffer[y][0].fg == "blue", s.screen().buffer[y][0]
    finally:
        s.close()


def vim_keys_change_the_file(palven):
    s, work = shell(palven)
    path = os.path.join(work, "text")
    with open(path, "w") as f:
        f.write("first line here\nsecond line\n")
    try:
        s.literal("vim -u NONE -N -i NONE -n " + path)
        s.keys("Enter")
        # Normal mode, the file named on the bottom row.
        s.wait_row(24, lambda r: r.startswith('"' + path + '"'), what="vim's file name on the bottom row")
        # vim may clear and draw the screen again once the terminal has
        # answered its queries: the text is waited for, not looked at once.
        s.wait_row(1, lambda r: r == "first line here", what="the file's first line")
        # Insert mode: Delete takes the character under the cursor, End goes
        # to the end of the line, Home back to its start.
        s.keys("i")
        s.wait_row(24, lambda r: "INSERT" in r, what="insert mode")
        s.keys("DC", "End")
        s.literal("!")
        s.keys("Home", "Down")
        s.literal(">")
        s.wait_row(2, lambda r: r == ">second line", what="the second line changed")
        s.wait_row(1, lambda r: r == "irst line here!", what="the first line changed")
        s.keys("Escape")
        s.wait_row(24, lambda r: "INSERT" not in r, what="normal mode again")
        s.literal(":wq")
        s.keys("Enter")
        wait_for(lambda: open(path).read() == "irst line here!\n>second line\n",
                 what="the edited file: " + repr(open(path).read()))
    finally:
        s.close()


def curses_programs_quit_with_f10(palven):
    s, _ = shell(palven)
    try:
        run(s, "htop", "F10Quit")
        s.keys("F10")
        s.wait_row(24, lambda r: r.startswith("$"), what="the prompt after htop")
        run(s, "clear; echo C$((1+1))", "C2")
        run(s, "mc -u -X", "10Quit")
        wait_for(lambda: "\u250c" in s.row(2) and "\u2502" in s.row(3), what="mc's panel frames")
        s.keys("F10")
        wait_for(lambda: "10Quit" not in s.text(), what="mc to end")
        run(s, "clear; echo C$((2+1))", "C3")
        # dialog: a box of DEC graphics, Tab between the buttons, Enter.
        run(s, "dialog --yesno 'Go on?' 7 30; echo answer=$?", "< Yes >")
        wait_for(lambda: any("\u250c" in r for r in s.text().split("\n")), what="dialog's frame")
        s.keys("Tab")
        s.keys("Enter")
        s.wait_text("answer=1")
    finally:
        s.close()


def blinking_cells(s):
    """The cells of the pane that blink, as (row, column, character): read from
    tmux's capture with its escape sequences, since pyte keeps no blink."""
    raw = s.tmux("capture-pane", "-p", "-e", "-N", "-t", "t")
    found = []
    for y, line in enumerate(raw.split("\n")[:25]):
        blink, x = False, 0
        for piece in re.split(r"(\x1b\[[0-9;]*m)", line):
            if piece.startswith("\x1b["):
                params = [int(v) if v else 0 for v in piece[2:-1].split(";")]
                i = 0
                while i < len(params):
                    v = params[i]
                    if v in (38, 48):
                        i += 3 if params[i + 1:i + 2] == [5] else 5
                        continue
                    if v == 0:
                        blink = False
                    elif v == 5:
                        blink = True
                    elif v == 25:
                        blink = False
                    i += 1
                continue
            for ch in piece:
                if blink:
                    found.append((y, x, ch))
                x += 1
    return found


def host_colours_never_blink(palven):
    # A white or yellow background is no blink: dialog's and mc's boxes stand
    # still; only SGR 5 blinks.
    s, _ = shell(palven)
    try:
        run(s, "printf '\\e[37;47mW\\e[30;43mY\\e[0m \\e[5mK\\e[0m\\n'; echo B$((1+1))", "B2")
        blinking = blinking_cells(s)
        assert [c for _, _, c in blinking] == ["K"], blinking
        run(s, "clear; dialog --msgbox 'Standing still' 7 30; clear; echo M$((1+1))", "<  OK  >")
        wait_for(lambda: any("\u250c" in r for r in s.text().split("\n")), what="dialog's frame")
        assert blinking_cells(s) == [], blinking_cells(s)
        s.keys("Enter")
        s.wait_text("M2")
        run(s, "mc -u -X", "10Quit")
        wait_for(lambda: "\u250c" in s.row(2) and "\u2502" in s.row(3), what="mc's panel frames")
        # F9 opens the menu bar's first menu: a box of its own colours.
        s.keys("F9")
        s.keys("Down")
        s.wait_text("Listing format")
        assert blinking_cells(s) == [], blinking_cells(s)
        s.keys("Escape", "Escape")
        s.keys("F10")
        wait_for(lambda: "10Quit" not in s.text(), what="mc to end")
    finally:
        s.close()


def less_pages_with_the_entry(palven):
    s, work = shell(palven)
    path = os.path.join(work, "numbers")
    with open(path, "w") as f:
        for n in range(1, 101):
            f.write("line %03d\n" % n)
    try:
        run(s, "LESSHISTFILE=- less " + path, "line 023")
        s.keys("NPage")
        wait_for(lambda: s.row(1) == "line 024", what="the next page with PgDn")
        s.keys("End")
        wait_for(lambda: s.row(23) == "line 100", what="the end with End")
        s.keys("Home")
        wait_for(lambda: s.row(1) == "line 001", what="the start with Home")
        s.keys("q")
        wait_for(lambda: s.row(24).startswith("$"), what="the prompt after less")
    finally:
        s.close()


if __name__ == "__main__":
    main([terminfo_option_gives_a_host_both_entries, long_lines_follow_the_entry, ls_colours_a_directory,
          vim_keys_change_the_file, curses_programs_quit_with_f10, host_colours_never_blink,
          less_pages_with_the_entry])
