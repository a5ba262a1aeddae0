"""Keys typed into tmux reach the host as VT220/VT100 keyboard bytes.

Inside tmux the frontend sees tmux's own key encoding (tmux 3.3a, measured):
F1-F4 SS3 P-S, F5-F12 CSI n ~, modifiers as CSI 1;m P / CSI n;m ~, Home and
End CSI 1~ / CSI 4~, Alt as an ESC prefix, BSpace 7Fh, Enter CR, and - since
the frontend asks for the application keypad (ESC =) - the keypad as SS3 p-y,
SS3 j/k/m/n/o and SS3 M. The PC codes those give are the ones of an enhanced
keyboard read with the old BIOS call, which has no code for Ctrl with the grey
keys (Ctrl-Up, Ctrl-Home, ...): they send nothing. F11 and F12 send the
VT220's F11 and F12, as Shift-F1 and Shift-F2 do.
"""

import tempfile

import setup_file
from harness import Session, main, wait_for

ESC = b"\x1b"
SENTINEL = "."

# tmux key name, bytes the host receives; the PC key code in the comment.
VT220_DEFAULTS = (
    ("F1", ESC + b"OP"),            # 3B00h PF1
    ("F2", ESC + b"OQ"),            # 3C00h PF2
    ("F3", ESC + b"OR"),            # 3D00h PF3
    ("F4", ESC + b"OS"),            # 3E00h PF4
    ("F5", b""),                    # 3F00h: no VT220 key
    ("F6", ESC + b"[17~"),          # 4000h
    ("F7", ESC + b"[18~"),          # 4100h
    ("F8", ESC + b"[19~"),          # 4200h
    ("F9", ESC + b"[20~"),          # 4300h
    ("F10", ESC + b"[21~"),         # 4400h
    ("F11", ESC + b"[23~"),         # 8500h F11
    ("F12", ESC + b"[24~"),         # 8600h F12
    ("S-F1", ESC + b"[23~"),        # 5400h F11
    ("S-F2", ESC + b"[24~"),        # 5500h F12
    ("S-F3", ESC + b"[25~"),        # 5600h F13 (tmux CSI 1;2R)
    ("S-F4", ESC + b"[26~"),        # 5700h F14
    ("S-F5", ESC + b"[28~"),        # 5800h Help
    ("S-F6", ESC + b"[29~"),        # 5900h Do
    ("S-F7", ESC + b"[31~"),        # 5A00h F17
    ("S-F8", ESC + b"[32~"),        # 5B00h F18
    ("S-F9", ESC + b"[33~"),        # 5C00h F19
    ("S-F10", ESC + b"[34~"),       # 5D00h F20
    ("C-F1", b""),                  # 5E00h: no character, in no table
    ("C-F10", b""),                 # 6700h
    ("M-F2", b""),                  # 6900h: not a function-menu key, sends nothing
    ("M-F3", b""),                  # 6A00h
    ("Up", ESC + b"[A"),            # 4800h
    ("Down", ESC + b"[B"),          # 5000h
    ("Right", ESC + b"[C"),         # 4D00h
    ("Left", ESC + b"[D"),          # 4B00h
    ("S-Up", ESC + b"[A"),          # Shift with a grey key: the plain code
    ("C-Up", b""),                  # 8DE0h, dropped by the BIOS read
    ("C-Left", b""),                # 7300h: no character
    ("Home", ESC + b"[1~"),         # 4700h Find
    ("IC", ESC + b"[2~"),           # 5200h Insert Here
    ("DC", ESC + b"[3~"),           # 5300h Remove
    ("End", ESC + b"[4~"),          # 4F00h Select
    ("PPage", ESC + b"[5~"),        # 4900h Prev Screen
    ("NPage", ESC + b"[6~"),        # 5100h Next Screen
    ("C-End", b""),                 # 7500h: a break, no byte
    ("BSpace", b"\x7f"),            # 0E08h, DELETE mode
    ("Enter", b"\r"),               # 1C0Dh
    ("Tab", b"\t"),                 # 0F09h
    ("BTab", ESC + b"[Z"),          # 0F00h Shift-Tab: back tab
    ("Escape", ESC),                # 011Bh, after the lone-ESC wait
    ("Space", b" "),
    ("a", b"a"),                    # 1E61h
    ("A", b"A"),                    # 1E41h
    ("7", b"7"),
    ("~", b"~"),
    ("M-a", ESC + b"a"),            # 1E00h Alt-A: a Meta key
    ("M-A", ESC + b"A"),            # 1E00h with the character typed
    ("M-x", ESC + b"x"),            # 2D00h
    ("M-:", ESC + b":"),            # 2700h: Esc then ":" at once, as vim gets it
    ("M-Enter", ESC + b"\r"),       # 1C00h
    ("C-a", b"\x01"),               # 1E01h
    ("C-c", b"\x03"),               # 2E03h: a key, not a signal
    ("C-s", b"\x13"),               # 1F13h: a key, not flow control
    ("C-q", b"\x11"),               # 1011h
    ("C-z", b"\x1a"),
    ("C-\\", b"\x1c"),
    ("KP7", b"7"),                  # 4737h, numeric keypad
    ("KP8", b"8"),
    ("KP9", b"9"),
    ("KP4", b"4"),
    ("KP5", b"5"),
    ("KP6", b"6"),
    ("KP1", b"1"),
    ("KP2", b"2"),
    ("KP3", b"3"),
    ("KP0", b"0"),
    ("KP.", b"."),                  # 532Eh
    ("KP*", b"*"),                  # 372Ah, enhanced keyboard: itself
    ("KP-", b"-"),                  # 4A2Dh
    ("KP+", b","),                  # 4E2Bh: the VT keypad's comma
    ("KP/", b"/"),
    ("KPEnter", b"\r"),             # grey Enter, numeric mode: CR (tmux itself would send LF)
)

# After ESC = (application keypad) and ESC [ ? 1 h (cursor-key mode) from the host.
APPLICATION_MODES = (
    ("F1", ESC + b"OP"),
    ("F6", ESC + b"[17~"),          # the VT220 keys stay CSI in cursor-key mode
    ("S-F1", ESC + b"[23~"),
    ("Up", ESC + b"OA"),
    ("Left", ESC + b"OD"),
    ("Home", ESC + b"[1~"),
    ("DC", ESC + b"[3~"),
    ("End", ESC + b"[4~"),
    ("NPage", ESC + b"[6~"),
    ("KP7", ESC + b"Ow"),
    ("KP8", ESC + b"Ox"),
    ("KP9", ESC + b"Oy"),
    ("KP4", ESC + b"Ot"),
    ("KP5", ESC + b"Ou"),
    ("KP6", ESC + b"Ov"),
    ("KP1", ESC + b"Oq"),
    ("KP2", ESC + b"Or"),
    ("KP3", ESC + b"Os"),
    ("KP0", ESC + b"Op"),
    ("KP.", ESC + b"On"),
    ("KP*", b"*"),
    ("KP-", ESC + b"Om"),
    ("KP+", ESC + b"Ol"),
    ("KPEnter", ESC + b"OM"),       # the grey Enter key
    ("Enter", b"\r"),               # the main Enter key
    ("BSpace", b"\x7f"),
)

# A PALVEN.SET with VT100 emulation and BACKSPACE mode.
VT100_BACKSPACE = (
    ("F1", ESC + b"P"),
    ("F2", ESC + b"Q"),
    ("F3", ESC + b"R"),
    ("F4", ESC + b"S"),
    ("F6", b""),
    ("F10", b""),
    ("S-F1", b""),
    ("Home", b""),
    ("DC", b""),
    ("NPage", b""),
    ("Up", ESC + b"[A"),
    ("BSpace", b"\x08"),
    ("KP7", b"7"),
    ("KP+", b","),
    ("a", b"a"),
)


def check_keys(s, cases):
    """Each key gives exactly its bytes: a sentinel typed after it must follow
    them directly."""
    failures = []
    for key, expected in cases:
        start = len(s.host.pump(0.0))
        s.keys(key)
        if expected:
            # A lone ESC is told from a sequence by a short wait: let it
            # arrive before the next key.
            s.host.wait_received(expected)
        s.literal(SENTINEL)
        try:
            wait_for(lambda: s.host.pump(0.02)[start:].endswith(SENTINEL.encode()),
                     what="the sentinel after %s" % key)
        except AssertionError:
            failures.append("%s: got %r" % (key, s.host.pump(0.0)[start:]))
            continue
        got = s.host.pump(0.0)[start:-1]
        if got != expected:
            failures.append("%s: expected %r, got %r" % (key, expected, got))
    assert not failures, "; ".join(failures)


def started(s):
    s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)


def vt220_defaults(palven):
    s = Session(palven)
    try:
        started(s)
        check_keys(s, VT220_DEFAULTS)
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        s.close()


def host_set_application_modes(palven):
    s = Session(palven)
    try:
        started(s)
        s.host.send("\x1b=\x1b[?1h")
        # The modes are taken in order with what follows: the reply to a
        # device-attributes query shows they were.
        s.host.send("\x1b[c")
        s.host.wait_received(b"\x1b[?1;2c")
        check_keys(s, APPLICATION_MODES)
        s.host.send("\x1b>\x1b[?1l\x1b[c")
        wait_for(lambda: s.host.pump(0.05).count(b"\x1b[?1;2c") == 2, what="the second reply")
        check_keys(s, (("Up", ESC + b"[A"), ("KP7", b"7"), ("KPEnter", b"\r"), ("F6", ESC + b"[17~")))
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        s.close()


def vt100_and_backspace_from_the_setup_file(palven):
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    setup_file.write(work, setup_file.build(emulation="VT100", backspace_mode=1))
    s = Session(palven, cwd=work)
    try:
        started(s)
        check_keys(s, VT100_BACKSPACE)
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        s.close()


def a_paste_arrives_whole_and_runs_no_action(palven):
    s = Session(palven)
    try:
        started(s)
        # Numbered lines of printable ASCII, and in the middle what tmux sends
        # for Alt-F1 and Alt-F10: inside a paste they are characters.
        lines = ["%04d pasted text ~!@#$%%^&*()_+{}|:<>?" % n for n in range(100)]
        lines[50] += "\x1b[1;3P\x1b[21;3~"
        text = "\n".join(lines)
        s.tmux("set-buffer", text)
        s.tmux("paste-buffer", "-p", "-t", "t")
        expected = text.replace("\n", "\r").encode()  # paste-buffer sends a line end as CR
        s.host.wait_received(expected[-60:])
        wait_for(lambda: s.host.pump(0.05).endswith(expected[-60:]), what="the end of the paste")
        assert s.host.pump(0.0) == expected, "the paste arrived changed"
        assert "Press ALT key for Function Menu" in s.row(0), "no shell was started"
        s.literal("z")
        s.host.wait_received(expected + b"z")
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        s.close()


def a_paste_in_a_setup_screen_does_not_leave_it(palven):
    s = Session(palven)
    try:
        started(s)
        s.keys("M-F7")
        s.wait_text("KeyBoard Setup Mode")
        # An Esc inside pasted text is a character, not the key that leaves.
        s.tmux("set-buffer", "a\x1bb")
        s.tmux("paste-buffer", "-p", "-t", "t")
        s.keys("F2")
        s.wait_row(7, lambda r: "KeyClick is" in r and "ON" in r, what="the screen to take F2 after the paste")
        s.keys("Escape")
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r, what="the screen to be left by Esc")
        s.keys("M-F10")
        assert s.exit_code() == 0
    finally:
        s.close()


if __name__ == "__main__":
    main([vt220_defaults,
          host_set_application_modes,
          vt100_and_backspace_from_the_setup_file,
          a_paste_arrives_whole_and_runs_no_action,
          a_paste_in_a_setup_screen_does_not_leave_it])
