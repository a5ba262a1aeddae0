"""The capture log on the real machine: the file follows the line, as
`tail -f PALVEN.LOG` would show it, while palven runs."""

import os
import tempfile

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


if __name__ == "__main__":
    main([log_follows_the_line_after_a_quiet_second])
