"""Faults of the files, the endpoints and the terminal, and the signals that
end palven: nothing received is lost, nothing hangs, and the user's terminal
comes back as it was."""

import errno
import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import tempfile
import termios
import time
import tty

import pyte

import setup_file
from harness import Host, Session, assert_terminal_given_back, main, wait_for


def started(s):
    s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)


def ends_with_message(s, message):
    """palven ends with exit code 1 and the message alone on the last row; its
    line is ended, so it scrolls up one row and what comes next (standard
    error's line, here a file) starts a line of its own."""
    assert s.exit_code() == 1, s.stderr()
    wait_for(lambda: s.row(23).startswith(message), what="row 23 to read %r" % message)
    assert s.row(23).rstrip() == message, repr(s.row(23))
    assert_terminal_given_back(s, cursor=(24, 0))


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


def a_full_disk_under_the_log(palven):
    """The log and its timing file on a full disk: palven ends with the log's
    message and exit 1 at the first block that does not fit."""
    disk = FullDisk()
    if not disk.mounted:
        print("SKIP a_full_disk_under_the_log: no file system to fill")
        return
    try:
        setup_file.write(disk.path, setup_file.build(logging=1))
        # The session's own records stay off the full disk.
        s = Session(palven, cwd=tempfile.mkdtemp(prefix="palven-e2e-"), prelude="cd " + disk.path)
        try:
            started(s)
            disk.fill()
            s.host.send(received_data(5000))
            ends_with_message(s, "IO error writing to log file")
        finally:
            s.close()
    finally:
        disk.close()


def files_that_are_not_regular_files(palven):
    """A FIFO named PALVEN.SET, PALVEN.LOG or PALVEN.TIM, a directory or a link
    named PALVEN.LOG or PALVEN.TIM: palven never waits on one and never writes
    through a link; it ends with the message of the step that failed, alone on
    a cleared row."""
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
            # Standard error names the file and why, on a line of its own.
            file = "PALVEN.SET" if "Setup" in message else "PALVEN.TIM" if "TIM" in name else "PALVEN.LOG"
            reason = "Is a directory" if name.startswith("directory") else "not a regular file"
            assert s.stderr() == "palven: %s: %s\n" % (file, reason), repr(s.stderr())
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
    # The timing file beside the log is opened by the same rules.
    case("FIFO PALVEN.TIM at start-up",
         lambda w: (logging_on(w), os.mkfifo(os.path.join(w, "PALVEN.TIM"))),
         "IO error opening log file for output", False)
    case("directory PALVEN.TIM from the File menu", lambda w: os.mkdir(os.path.join(w, "PALVEN.TIM")),
         "IO error opening log file for output", True)
    case("link PALVEN.TIM", lambda w: os.symlink(target, os.path.join(w, "PALVEN.TIM")),
         "IO error opening log file for output", True)
    with open(target, "rb") as f:
        if f.read() != b"precious":
            failures.append("the link's target was written")
    assert not failures, "; ".join(failures)


def an_unwritable_directory_is_named_on_standard_error(palven):
    """Logging on in a directory the user may not write, or beside a timing
    file the user may not write: the message on row 24 as before, and once
    the terminal is given back one line on standard error with the file and
    the reason, below the message, not run into it."""
    for name, file in (("an unwritable directory", "PALVEN.LOG"), ("a read-only timing file", "PALVEN.TIM")):
        work = tempfile.mkdtemp(prefix="palven-e2e-")
        setup_file.write(work, setup_file.build(logging=1))
        os.chmod(os.path.join(work, "PALVEN.SET"), 0o644)
        if file == "PALVEN.TIM":
            with open(os.path.join(work, "PALVEN.TIM"), "w") as f:
                f.write("kept\n")
            os.chmod(os.path.join(work, "PALVEN.TIM"), 0o444)
        program = palven
        if os.geteuid() == 0:
            # root may write anywhere: the run is the user nobody's.
            os.chmod(work, 0o755 if file == "PALVEN.LOG" else 0o777)
            program = os.path.join(work, "as-nobody")
            with open(program, "w") as f:
                f.write('#!/bin/sh\nexec setpriv --reuid=nobody --regid=nogroup --clear-groups %s "$@"\n'
                        % os.path.abspath(palven))
            os.chmod(program, 0o755)
        else:
            os.chmod(work, 0o555 if file == "PALVEN.LOG" else 0o755)
        s = Session(program, cwd=work, host=False)
        try:
            ends_with_message(s, "IO error opening log file for output")
            assert s.stderr() == "palven: %s: Permission denied\n" % file, (name, s.stderr())
            if file == "PALVEN.TIM":
                with open(os.path.join(work, "PALVEN.TIM")) as f:
                    assert f.read() == "kept\n", name
        finally:
            s.close()
            os.chmod(work, 0o755)


def received_data(count):
    """count bytes of lines for the host to send, the last one "END OF DATA"."""
    end = "END OF DATA\r\n"
    lines = []
    n = 0
    while sum(len(l) for l in lines) < count - 100:
        lines.append("line %05d of the data\r\n" % n)
        n += 1
    body = "".join(lines)
    body += "x" * (count - len(body) - len(end) - 2) + "\r\n"
    data = (body + end).encode("latin-1")
    assert len(data) == count
    return data


def logging_session(palven, **kwargs):
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    setup_file.write(work, setup_file.build(logging=1))
    return Session(palven, cwd=work, **kwargs), work


def read_log(work):
    try:
        with open(os.path.join(work, "PALVEN.LOG"), "rb") as f:
            return f.read()
    except OSError:
        return b""


def timed_length(work):
    """The sum of the timing file's rx records: the log's length it accounts for."""
    total = 0
    try:
        with open(os.path.join(work, "PALVEN.TIM"), "rb") as f:
            for line in f.read().decode("utf-8", "replace").splitlines():
                fields = line.split(" ")
                if len(fields) >= 3 and fields[1] == "rx":
                    total += int(fields[2])
    except OSError:
        pass
    return total


def process_gone(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def signals_write_the_log_first(palven):
    """Every way palven ends by a signal writes what the capture log and its
    timing file hold first; the terminal comes back as it was; the exit code
    says which."""
    data = received_data(5000)
    failures = []
    for name in ("SIGTERM", "SIGINT", "SIGQUIT", "SIGUSR1", "SIGUSR2", "SIGALRM", "kill-server"):
        s, work = logging_session(palven)
        try:
            started(s)
            s.host.send(data)
            s.wait_text("END OF DATA")
            pid = s.pid()
            if name == "kill-server":
                # Closing the window: SIGHUP, and the terminal gone.
                s.tmux("kill-server")
                wait_for(lambda: process_gone(pid), what="palven to end")
            else:
                number = getattr(signal, name)
                os.kill(pid, number)
                assert s.exit_code() == 128 + number, (s.exit_code(), s.stderr())
                assert "END OF DATA" in s.text(), "the last picture stays"
                assert_terminal_given_back(s)
            log = read_log(work)
            assert log == data, "the log holds %d of %d bytes" % (len(log), len(data))
            assert timed_length(work) == len(data), "the timing file times %d bytes" % timed_length(work)
        except AssertionError as e:
            failures.append("%s: %s" % (name, e))
        finally:
            s.close()
    assert not failures, "; ".join(failures)


class _Screen(pyte.Screen):
    # CSI ? Pm r (restore private modes) reaches pyte as a margins call.
    def set_margins(self, *args, **kwargs):
        if kwargs.pop("private", False):
            return
        super().set_margins(*args, **kwargs)


class DirectTerminal:
    """palven run straight on a pty that is not its controlling terminal and
    does not answer its queries; the test holds the master."""

    def __init__(self, palven, cwd, host):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.before = termios.tcgetattr(slave)
        self.slave = slave
        self.output = b""
        self.screen = _Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        env = dict(os.environ, PALVEN_COM1=host.path, TERM="xterm-256color", COLORTERM="")
        self.process = subprocess.Popen([os.path.abspath(palven)], cwd=cwd, env=env, stdin=slave,
                                        stdout=slave, stderr=subprocess.PIPE, start_new_session=True)

    def read_until(self, done, timeout=15.0):
        """Reads what palven writes until done() holds."""
        deadline = time.monotonic() + timeout
        while not done():
            left = deadline - time.monotonic()
            assert left > 0, "timed out waiting for " + done.__doc__
            r, _, _ = select.select([self.master], [], [], left)
            if r:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    break
                self.output += chunk
                self.stream.feed(chunk)

    def wait_output(self, needle):
        def done():
            return needle in self.output
        done.__doc__ = repr(needle)
        self.read_until(done)

    def wait_text(self, needle):
        def done():
            return any(needle in line for line in self.screen.display)
        done.__doc__ = "the screen to show %r" % needle
        self.read_until(done)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


def sigterm_while_the_terminal_is_asked(palven):
    """SIGTERM while palven waits for the terminal's answer to its queries:
    the terminal still comes back as it was found."""
    host = Host()
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    t = DirectTerminal(palven, work, host)
    try:
        t.wait_output(b"\x1b[c")
        t.process.send_signal(signal.SIGTERM)
        assert t.process.wait(15) == 128 + signal.SIGTERM
        t.wait_output(b"\x1b[?2004l")
        assert termios.tcgetattr(t.slave) == t.before, "the terminal's modes are back"
    finally:
        t.close()
        host.close()


def a_terminal_that_goes_away(palven):
    """The terminal closes without a SIGHUP: palven ends as a SIGHUP ends it,
    with the capture log written and COM1 free again."""
    host = Host()
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    setup_file.write(work, setup_file.build(logging=1))
    data = received_data(3000)
    t = DirectTerminal(palven, work, host)
    try:
        t.wait_text("Press ALT key")
        host.send(data)
        t.wait_text("END OF DATA")
        os.close(t.master)
        assert t.process.wait(15) == 128 + signal.SIGHUP
        assert read_log(work) == data, "the log holds %d bytes" % len(read_log(work))
        fcntl.flock(host.slave, fcntl.LOCK_EX | fcntl.LOCK_NB)
    finally:
        t.close()
        host.close()


def stop_and_continue(palven):
    """kill -TSTP gives the terminal back and stops palven; kill -CONT takes it
    again, redraws everything, and keys reach the host."""
    s = Session(palven)
    try:
        started(s)
        s.host.send("before the stop\r\n")
        s.wait_text("before the stop")
        pid = s.pid()
        os.kill(pid, signal.SIGTSTP)

        def state():
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0]
        wait_for(lambda: state() == "T", what="palven to stop")
        tty_path = s.pane("pane_tty")["pane_tty"]
        fd = os.open(tty_path, os.O_RDWR | os.O_NOCTTY)
        try:
            lflag = termios.tcgetattr(fd)[3]
            assert lflag & termios.ECHO and lflag & termios.ICANON, "cooked while stopped"
            os.write(fd, b"\x1b[H\x1b[2Jscribbled over while stopped")
        finally:
            os.close(fd)
        s.wait_text("scribbled over")
        os.kill(pid, signal.SIGCONT)
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        wait_for(lambda: "scribbled" not in s.text() and "before the stop" in s.text(),
                 what="the whole picture redrawn")
        s.literal("k")
        s.host.wait_received(b"k")
        s.keys("M-F10")
        assert s.exit_code() == 0, s.stderr()
        assert_terminal_given_back(s)
    finally:
        s.close()


def sigterm_during_the_shell_ends_it(palven):
    """SIGTERM while the Alt-F1 shell runs: the shell is ended (SIGHUP) before
    palven goes, and the terminal is given back."""
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    script = os.path.join(work, "shell.sh")
    pid_file = os.path.join(work, "shell.pid")
    with open(script, "w") as f:
        f.write("#!/bin/sh\necho $$ > %s\necho the shell reads\nexec cat\n" % pid_file)
    os.chmod(script, 0o755)
    s = Session(palven, cwd=work, env={"COMSPEC": script})
    try:
        started(s)
        s.keys("M-F1")
        s.wait_text("the shell reads")
        shell = int(wait_for(lambda: open(pid_file).read().strip() if os.path.exists(pid_file) else None,
                             what="the shell's pid"))
        os.kill(s.pid(), signal.SIGTERM)
        assert s.exit_code() == 128 + signal.SIGTERM, s.stderr()
        wait_for(lambda: process_gone(shell), what="the shell to end")
        assert_terminal_given_back(s)
    finally:
        s.close()


def a_paste_cut_short(palven):
    """A bracketed paste whose end marker never comes ends a second after its
    last byte: Alt-F10 then ends palven instead of going to the host as text."""
    s = Session(palven)
    try:
        started(s)
        s.tmux("send-keys", "-t", "t", "-H", *("%02x" % b for b in b"\x1b[200~cut paste"))
        s.host.wait_received(b"cut paste")
        # The paste's own timeout, on the real clock: nothing to watch for.
        time.sleep(1.2)
        s.keys("M-F10")
        assert s.exit_code() == 0, s.stderr()
        assert b"\x1b[21" not in s.host.pump(0.0), "Alt-F10 went to the host"
        assert_terminal_given_back(s)
    finally:
        s.close()


def a_long_paste_into_a_host_that_reads_slowly(palven):
    """5 MiB pasted into a host that reads slowly (more than the line ever
    holds back, and more than palven once kept before it dropped bytes) arrive
    whole and in order: the keys wait while the line takes nothing."""
    size = 5 << 20
    lines = ["%07d the quick brown fox jumps over the lazy dog" % i for i in range(size // 56)]
    text = "\n".join(lines)
    text += "\n" + "x" * (size - len(text) - 1)
    expected = text.replace("\n", "\r").encode("latin-1")
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    paste = os.path.join(work, "paste.txt")
    with open(paste, "w") as f:
        f.write(text)
    s = Session(palven)
    try:
        started(s)
        s.tmux("load-buffer", paste)
        s.tmux("paste-buffer", "-p", "-t", "t")
        host = s.host
        got = bytearray()
        deadline = time.monotonic() + 120
        while len(got) < len(expected) and time.monotonic() < deadline:
            # A slow host: a little at a time, with pauses.
            r, _, _ = select.select([host.master], [], [], 1.0)
            if r:
                got += os.read(host.master, 4096)
            time.sleep(0.001)
        assert len(got) == len(expected), "%d of %d bytes arrived" % (len(got), len(expected))
        assert bytes(got) == expected, "the bytes differ from the paste"
        s.keys("M-F10")
        assert s.exit_code() == 0, s.stderr()
    finally:
        s.close()


def a_paste_larger_than_the_key_buffer(palven):
    """16 MiB pasted into a host that takes nothing for a while: past 8 MiB of
    waiting keys palven stops reading the terminal (which holds the rest), so
    its memory stops growing at about what the 8 MiB take; once the host
    reads, every byte arrives in order."""
    size = 16 << 20
    text = "".join("%07d pasted past the key buffer's end\n" % i for i in range(size // 40 + 1))[:size]
    expected = text.replace("\n", "\r").encode("latin-1")
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    paste = os.path.join(work, "paste.txt")
    with open(paste, "w") as f:
        f.write(text)
    s = Session(palven)
    try:
        started(s)
        pid = s.pid()
        s.tmux("load-buffer", paste)
        s.tmux("paste-buffer", "-p", "-t", "t")

        def rss_kib():
            with open("/proc/%d/status" % pid) as f:
                return int(next(line for line in f if line.startswith("VmRSS:")).split()[1])
        # The memory the keys take stops growing: sampled until it stands.
        samples = [rss_kib()]
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and (len(samples) < 4 or samples[-1] - samples[-4] > 256):
            time.sleep(0.5)
            samples.append(rss_kib())
        with open(palven, "rb") as f:
            sanitized = b"Sanitizer" in f.read()
        if not sanitized:
            assert samples[-1] - samples[0] < 12 * 1024, samples
        got = bytearray()
        host = s.host
        deadline = time.monotonic() + 120
        while len(got) < len(expected) and time.monotonic() < deadline:
            r, _, _ = select.select([host.master], [], [], 1.0)
            if r:
                got += os.read(host.master, 65536)
        assert len(got) == len(expected), "%d of %d bytes arrived" % (len(got), len(expected))
        assert bytes(got) == expected, "the bytes differ from the paste"
        s.keys("M-F10")
        assert s.exit_code() == 0, s.stderr()
    finally:
        s.close()


def alt_f10_behind_a_paste_the_host_does_not_take(palven):
    """A host that reads nothing and a paste far larger than the line holds
    back: Alt-F10 typed after the paste ends palven within a second (three
    under a sanitizer), the keys ahead of it dropped; whether the host
    is a pty nobody reads or a program that never reads its own."""
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    paste = os.path.join(work, "paste.txt")
    with open(paste, "w") as f:
        f.write("y" * (4 << 20))
    rows = [("a pty nobody reads", {}), ("exec:sleep 1000", {"args": ("exec:sleep 1000",), "host": False})]
    with open(palven, "rb") as f:
        # A sanitizer's palven decodes the paste ahead of the key five to ten
        # times slower: on two busy cores ASan took 1.2 s, TSan 2.3 s.
        limit = 3.0 if b"Sanitizer" in f.read() else 1.0
    for name, how in rows:
        s = Session(palven, **how)
        try:
            started(s)
            s.tmux("load-buffer", paste)
            s.tmux("paste-buffer", "-p", "-t", "t")
            s.keys("M-F10")
            typed = time.monotonic()
            assert s.exit_code() == 0, (name, s.stderr())
            took = time.monotonic() - typed
            assert took < limit, "%s: palven ended %.2f s after Alt-F10" % (name, took)
            assert_terminal_given_back(s)
        finally:
            s.close()

if __name__ == "__main__":
    main([a_failed_save_keeps_the_setup_file,
          a_save_replaces_a_link,
          files_that_are_not_regular_files,
          an_unwritable_directory_is_named_on_standard_error,
          a_full_disk_under_the_log,
          signals_write_the_log_first,
          sigterm_while_the_terminal_is_asked,
          a_terminal_that_goes_away,
          stop_and_continue,
          sigterm_during_the_shell_ends_it,
          a_paste_cut_short,
          a_long_paste_into_a_host_that_reads_slowly,
          a_paste_larger_than_the_key_buffer,
          alt_f10_behind_a_paste_the_host_does_not_take])
