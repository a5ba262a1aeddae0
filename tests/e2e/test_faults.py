"""Faults of the files, the endpoints and the terminal, and the signals that
end palven: nothing received is lost, nothing hangs, and the user's terminal
comes back as it was."""

import errno
import os
import subprocess
import tempfile

import setup_file
from harness import Session, assert_terminal_given_back, main, wait_for


def started(s):
    s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)


def ends_with_message(s, message):
    """palven ends with exit code 1 and the message alone on row 24."""
    assert s.exit_code() == 1, s.stderr()
    wait_for(lambda: s.row(24).startswith(message), what="row 24 to read %r" % message)
    assert s.row(24).rstrip() == message, repr(s.row(24))
    assert_terminal_given_back(s, cursor=None)


class FullDisk:
    """A small file system of its own, filled up; None where none can be mounted."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="palven-e2e-full-")
        self.mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", self.path],
                                      capture_output=True).returncode == 0

    def fill(self):
        fd = os.open(os.path.join(self.path, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            while os.write(fd, b"\0" * 512) > 0:
                pass
        except OSError as e:
            assert e.errno == errno.ENOSPC, e
        finally:
            os.close(fd)

    def close(self):
        if self.mounted:
            subprocess.run(["umount", "-l", self.path], capture_output=True)


def a_failed_save_keeps_the_setup_file(palven):
    """Alt-F9 F1 on a full disk: the message and exit 1 as before, but the old
    PALVEN.SET is still whole (palven starts from it again) and no temporary
    file is left beside it. Without a file system to fill, a directory where
    no file can be created stands in."""
    disk = FullDisk()
    work = disk.path
    # The sessions' own records stay off the full disk.
    def records():
        return tempfile.mkdtemp(prefix="palven-e2e-")
    old = setup_file.build(baud_rate=9600)
    setup_file.write(work, old)
    if disk.mounted:
        disk.fill()
        message = "Number of bytes write error on Setup file"
    elif os.geteuid() != 0:
        os.chmod(work, 0o555)
        message = "IO error Opening setup file for output"
    else:
        print("SKIP a_failed_save_keeps_the_setup_file: no file system to fill")
        return
    try:
        s = Session(palven, cwd=records(), prelude="cd " + work)
        try:
            started(s)
            s.keys("M-F9")
            s.wait_text("Save Setup to")
            s.keys("F1")
            ends_with_message(s, message)
        finally:
            s.close()
        with open(os.path.join(work, "PALVEN.SET"), "rb") as f:
            assert f.read() == old, "PALVEN.SET changed"
        left = sorted(n for n in os.listdir(work) if not n.startswith("."))
        assert left in (["PALVEN.SET"], ["PALVEN.SET", "filler"]), left
        s = Session(palven, cwd=records(), prelude="cd " + work)
        try:
            started(s)
            s.keys("M-F10")
            code = s.exit_code()
            assert code == 0, (code, s.stderr(), s.text())
        finally:
            s.close()
    finally:
        if not disk.mounted:
            os.chmod(work, 0o755)
        disk.close()


def a_save_replaces_a_link(palven):
    """A PALVEN.SET that is a symbolic link: the save puts a new file in its
    place and the file it pointed to is untouched."""
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    outside = tempfile.mkdtemp(prefix="palven-e2e-outside-")
    target = os.path.join(outside, "PALVEN.SET")
    old = setup_file.build(baud_rate=9600)
    setup_file.write(outside, old)
    os.symlink(target, os.path.join(work, "PALVEN.SET"))
    s = Session(palven, cwd=work)
    try:
        started(s)
        s.keys("M-F9")
        s.wait_text("Save Setup to")
        s.keys("F1")
        s.wait_text("*DONE*")
        s.keys("M-F10")
        s.keys("M-F10")
        assert s.exit_code() == 0, s.stderr()
    finally:
        s.close()
    with open(target, "rb") as f:
        assert f.read() == old
    saved = os.path.join(work, "PALVEN.SET")
    assert not os.path.islink(saved)
    assert setup_file.parse(open(saved, "rb").read())["baud_rate"] == 9600


def files_that_are_not_regular_files(palven):
    """A FIFO named PALVEN.SET or PALVEN.LOG, a directory or a link named
    PALVEN.LOG: palven never waits on one and never writes through a link; it
    ends with the message of the step that failed, alone on a cleared row."""
    failures = []

    def case(name, prepare, message, from_file_menu):
        work = tempfile.mkdtemp(prefix="palven-e2e-")
        prepare(work)
        s = Session(palven, cwd=work)
        try:
            if from_file_menu:
                started(s)
                s.keys("M-F9")
                s.wait_text("Logging of incoming characters is")
                s.keys("F2")
            ends_with_message(s, message)
        except AssertionError as e:
            failures.append("%s: %s" % (name, e))
        finally:
            s.close()
        return work

    def logging_on(work):
        setup_file.write(work, setup_file.build(logging=1))

    case("FIFO PALVEN.SET", lambda w: os.mkfifo(os.path.join(w, "PALVEN.SET")),
         "IO error reading Setup file", False)
    case("FIFO PALVEN.LOG at start-up",
         lambda w: (logging_on(w), os.mkfifo(os.path.join(w, "PALVEN.LOG"))),
         "IO error opening log file for output", False)
    case("FIFO PALVEN.LOG from the File menu", lambda w: os.mkfifo(os.path.join(w, "PALVEN.LOG")),
         "IO error opening log file for output", True)
    case("directory PALVEN.LOG from the File menu", lambda w: os.mkdir(os.path.join(w, "PALVEN.LOG")),
         "IO error opening log file for output", True)
    outside = tempfile.mkdtemp(prefix="palven-e2e-outside-")
    target = os.path.join(outside, "precious")
    with open(target, "wb") as f:
        f.write(b"precious")
    case("link PALVEN.LOG", lambda w: os.symlink(target, os.path.join(w, "PALVEN.LOG")),
         "IO error opening log file for output", True)
    with open(target, "rb") as f:
        if f.read() != b"precious":
            failures.append("the link's target was written")
    assert not failures, "; ".join(failures)


if __name__ == "__main__":
    main([a_failed_save_keeps_the_setup_file,
          a_save_replaces_a_link,
          files_that_are_not_regular_files])
