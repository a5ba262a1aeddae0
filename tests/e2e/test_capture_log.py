"""The capture log on the real machine: the file follows the line, as
`tail -f PALVEN.LOG` would show it, while palven runs; the timing file beside
it says when each byte came and what was sent, and changes nothing of it."""

import os
import tempfile
import time

import setup_file
from harness import Session, main, wait_for


def log_follows_the_line_after_a_quiet_second(palven):
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    setup_file.write(work, setup_file.build(logging=1))
    path = os.path.join(work, "PALVEN.LOG")

    def logged():
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return b""

    s = Session(palven, cwd=work)
    try:
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        s.host.send("first line\r\n")
        s.wait_text("first line")
        # Far less than the 1024 bytes that fill the buffer.
        wait_for(lambda: logged() == b"first line\r\n", what="the first line in the log")
        s.host.send("second")
        s.wait_text("second")
        wait_for(lambda: logged() == b"first line\r\nsecond", what="the second line in the log")
        s.keys("M-F10")
        assert s.exit_code() == 0
        assert logged() == b"first line\r\nsecond"
    finally:
        s.close()


def read(work, name):
    try:
        with open(os.path.join(work, name), "rb") as f:
            return f.read()
    except OSError:
        return b""


def records(work):
    """The timing file's records as (seconds, word, rest), headers left out."""
    out = []
    for line in read(work, "PALVEN.TIM").decode("utf-8", "replace").splitlines():
        if line.startswith("palven "):
            continue
        at, _, rest = line.partition(" ")
        word, _, rest = rest.partition(" ")
        out.append((float(at), word, rest))
    return out


def session_with_pauses(palven, env=None):
    """A host's lines with pauses between them and a key typed; the work
    directory afterwards."""
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    setup_file.write(work, setup_file.build(logging=1))
    s = Session(palven, cwd=work, env=env)
    try:
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        s.host.send("login: ")
        s.wait_text("login:")
        s.keys("r")
        s.host.wait_received(b"r")
        time.sleep(0.4)  # the pause the timing file must show
        s.host.send("\r\nPassword: ")
        s.wait_text("Password:")
        s.keys("M-F10")
        assert s.exit_code() == 0, s.stderr()
    finally:
        s.close()
    return work


def timing_file_beside_the_log(palven):
    work = session_with_pauses(palven)
    log = read(work, "PALVEN.LOG")
    assert log == b"login: \r\nPassword: ", log
    header = read(work, "PALVEN.TIM").decode().splitlines()[0]
    assert header.startswith("palven ") and header.endswith(" log 0"), header
    recs = records(work)
    rx = [(at, int(n)) for at, word, n in recs if word == "rx"]
    assert sum(n for _, n in rx) == len(log), rx
    assert rx[-1][0] - rx[0][0] >= 0.4, rx
    assert ("tx", "72") in [(w, r) for _, w, r in recs], recs
    words = [w for _, w, _ in recs]
    assert "open" in words and "settings" in words and "size" in words, words
    opened = [r for _, w, r in recs if w == "open"][0]
    assert opened.startswith("/dev/pts/") and opened.endswith(" 2400 8N1"), opened
    assert [at for at, _, _ in recs] == sorted(at for at, _, _ in recs), "times go back"


def the_log_is_the_same_with_timing_off(palven):
    on = session_with_pauses(palven)
    off = session_with_pauses(palven, env={"PALVEN_TIMING": "off"})
    assert not os.path.exists(os.path.join(off, "PALVEN.TIM"))
    assert read(on, "PALVEN.LOG") == read(off, "PALVEN.LOG")


if __name__ == "__main__":
    main([log_follows_the_line_after_a_quiet_second,
          timing_file_beside_the_log,
          the_log_is_the_same_with_timing_off])
