"""Start-up and the ways out of the real binary."""

import os

from harness import Session, main, wait_for


def status_line_and_alt_f10_exit(palven):
    s = Session(palven)
    try:
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        assert s.row(0).rstrip().endswith("v3.1     VT220"), s.row(0)
        s.host.send("hello from the host\r\n")
        s.wait_text("hello from the host")
        s.keys("M-F10")
        assert s.exit_code() == 0
        assert "hello from the host" in s.text()
    finally:
        s.close()


if __name__ == "__main__":
    main([status_line_and_alt_f10_exit])
