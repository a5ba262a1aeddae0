"""Start-up and the ways out of the real binary."""

import os
import signal
import tempfile

import setup_file
from harness import Session, assert_terminal_given_back, main, wait_for

IDLE_STATUS = "  Press ALT key for Function Menu                              v3.1     VT220   "
FUNCTION_MENU = " F1-DOS  F4-Xfer  F5-Comm  F6-Video  F7-Keyboard  F8-Emulate  F9-File  F10-Exit "


def full_row(s, n):
    """Row n with its trailing blanks (capture-pane drops them)."""
    return s.row(n).ljust(80)


def status_line_and_alt_f10_exit(palven):
    s = Session(palven)
    try:
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        assert full_row(s, 0) == IDLE_STATUS, repr(s.row(0))
        s.host.send("hello from the host\r\n")
        s.wait_text("hello from the host")
        # Inside tmux no key release is reported: the Alt bit never shows the
        # function menu, whatever is typed with Alt.
        s.keys("M-a")
        s.keys("M-F2")
        s.keys("z")
        s.host.wait_received(b"z")
        assert "F1-DOS" not in s.text(), s.row(0)
        assert full_row(s, 0) == IDLE_STATUS, repr(s.row(0))
        s.keys("M-F10")
        assert s.exit_code() == 0
        assert "hello from the host" in s.text()
        assert full_row(s, 0) == IDLE_STATUS, "the last picture stays"
        assert s.stderr() == ""
        assert_terminal_given_back(s)
    finally:
        s.close()


def the_end_of_an_exec_program_ends_palven(palven):
    # As a terminal window closes when its program ends: the last output is
    # drawn, the terminal given back, one line says why, exit status 0.
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    ready = os.path.join(work, "typed")
    command = "exec:/bin/bash --norc --noprofile -i"
    s = Session(palven, com1=command, env={"PS1": "$ "})
    try:
        s.wait_row(1, lambda r: r.startswith("$"), what="the prompt")
        s.literal("touch %s; echo last words; exit 3" % ready)
        s.keys("Enter")
        assert s.exit_code() == 0
        assert os.path.exists(ready)
        assert "last words" in s.text(), s.text()
        assert s.stderr() == "palven: COM1 (%s): the program ended with exit status 3\n" % command, s.stderr()
        assert_terminal_given_back(s)
    finally:
        s.close()


def a_terminal_shrunk_below_80x25_shows_the_size_needed(palven):
    s = Session(palven)
    try:
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        s.host.send("\x1b[12;1Hon row twelve")
        s.wait_text("on row twelve")
        s.tmux("resize-window", "-t", "t", "-x", "70", "-y", "20")
        line = "palven needs a terminal of at least 80x25; this one is 70x20"
        wait_for(lambda: s.row(9).strip() == line, what="the size line in the middle")
        rows = s.text().split("\n")
        assert [r for r in rows if r.strip()] == [s.row(9)], rows
        assert s.row(9).startswith(" " * ((70 - len(line)) // 2) + "palven"), s.row(9)
        # What comes meanwhile is drawn once the terminal is big enough.
        s.host.send("\x1b[13;1Hwhile small")
        s.tmux("resize-window", "-t", "t", "-x", "80", "-y", "25")
        wait_for(lambda: full_row(s, 0) == IDLE_STATUS and s.row(13) == "while small", what="the whole picture")
        assert s.row(12) == "on row twelve", s.row(12)
        assert "needs a terminal" not in s.text()
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        s.close()


def vt100_setup_file_names_vt100_in_status_line(palven):
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    setup_file.write(work, setup_file.build(emulation="VT100"))
    s = Session(palven, cwd=work)
    try:
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        assert full_row(s, 0) == IDLE_STATUS.replace("VT220", "VT100"), repr(s.row(0))
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        s.close()


def setup_file_one_byte_short_is_fatal(palven):
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    setup_file.write(work, setup_file.build()[:639])
    s = Session(palven, cwd=work)
    try:
        assert s.exit_code() == 1
        assert s.stderr() == "palven: PALVEN.SET: 639 bytes, not 640\n", repr(s.stderr())
        # The message's line is ended: what follows it starts a line.
        assert s.row(23).startswith("Number of bytes read error on Setup file"), repr(s.row(23))
        assert_terminal_given_back(s, cursor=(24, 0))
    finally:
        s.close()


def signals_give_the_terminal_back(palven):
    for name in ("SIGTERM", "SIGHUP"):
        s = Session(palven)
        try:
            s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
            s.host.send("before the %s\r\n" % name)
            s.wait_text("before the %s" % name)
            os.kill(s.pid(), getattr(signal, name))
            code = s.exit_code()
            assert code != 0, (name, code)
            assert "before the %s" % name in s.text(), (name, "the last picture stays")
            assert_terminal_given_back(s)
        except AssertionError as e:
            raise AssertionError("%s: %s" % (name, e)) from e
        finally:
            s.close()


def help_and_version_leave_the_screen_alone(palven):
    for option, first_line in (("--help", "Usage: palven"), ("--version", "palven 3.1")):
        s = Session(palven, args=(option,), prelude="echo line before palven", height=80)
        try:
            assert s.exit_code() == 0, option
            lines = s.text().split("\n")
            assert lines[0] == "line before palven", (option, lines[:3])
            assert lines[1].startswith(first_line), (option, lines[:3])
            assert s.stderr() == "", (option, s.stderr())
            assert_terminal_given_back(s, cursor=None)
        finally:
            s.close()
    s = Session(palven, args=("--help",), height=80)
    try:
        assert s.exit_code() == 0
        text = s.text()
        for name in ("PALVEN_COM1", "PALVEN_COM2", "PALVEN_ADAPTER", "PALVEN_CHARSET", "COMSPEC", "--list", "2400 8N1",
                     "palven /dev/ttyUSB0", "palven rfc2217:", "palven tcp:", "palven 'exec:"):
            assert name in text, "the help names " + name
        lines = text.split("\n")
        for key in ("Alt-F1", "Alt-F4", "Alt-F5", "Alt-F6", "Alt-F7", "Alt-F8", "Alt-F9", "Alt-F10"):
            assert sum(1 for line in lines if line.startswith("  " + key + " ")) == 1, key
        assert max(len(line) for line in lines) <= 80
    finally:
        s.close()


def list_prints_the_devices_and_exits(palven):
    s = Session(palven, args=("--list",), prelude="echo line before palven")
    try:
        assert s.exit_code() == 0, s.stderr()
        lines = s.text().split("\n")
        assert lines[0] == "line before palven", lines[:3]
        # Whatever this machine has: device paths, or a word that there are none.
        listed = [l for l in lines[1:] if l.startswith("/dev/")]
        assert listed or "no serial devices" in s.stderr(), (lines[:5], s.stderr())
        assert_terminal_given_back(s, cursor=None)
    finally:
        s.close()


def one_line_error(s):
    lines = s.stderr().splitlines()
    assert len(lines) == 1, lines
    assert lines[0].startswith("palven: ") and not lines[0].startswith("palven: palven:"), lines[0]
    return lines[0]


def wrong_invocations_exit_with_a_message(palven):
    cases = (
        # name, Session arguments, exit code, words the message holds
        ("unknown argument", {"args": ("--bogus",)}, 2, ("--bogus",)),
        ("two endpoints", {"args": ("/dev/ttyS0", "/dev/ttyS1")}, 2, ("one endpoint",)),
        ("unknown character set", {"env": {"PALVEN_CHARSET": "latin1"}}, 2, ("PALVEN_CHARSET", "latin1")),
        ("stdin not a terminal", {"stdin": "/dev/null"}, 1, ("terminal",)),
        ("terminal of 79x25", {"width": 79}, 1, ("80x25",)),
        ("terminal of 80x24", {"height": 24}, 1, ("80x25",)),
    )
    failures = []
    for name, kwargs, code, words in cases:
        s = Session(palven, **kwargs)
        try:
            assert s.exit_code() == code, (s.exit_code(), s.stderr())
            line = one_line_error(s)
            for w in words:
                assert w in line, line
            assert_terminal_given_back(s, cursor=None)
        except AssertionError as e:
            failures.append("%s: %s" % (name, e))
        finally:
            s.close()
    assert not failures, "; ".join(failures)


if __name__ == "__main__":
    main([status_line_and_alt_f10_exit,
          vt100_setup_file_names_vt100_in_status_line,
          the_end_of_an_exec_program_ends_palven,
          a_terminal_shrunk_below_80x25_shows_the_size_needed,
          setup_file_one_byte_short_is_fatal,
          signals_give_the_terminal_back,
          help_and_version_leave_the_screen_alone,
          list_prints_the_devices_and_exits,
          wrong_invocations_exit_with_a_message])
