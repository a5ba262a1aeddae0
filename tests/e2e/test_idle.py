"""An idle program costs no measurable CPU and still answers at once."""

import time

from harness import Session, main, wait_for

IDLE_SECONDS = 10.0
CPU_BUDGET = 0.1


def idle_cpu(s, pid):
    """CPU seconds used over IDLE_SECONDS of doing nothing. The interval is
    what is measured, so it is waited out in full."""
    before = s.cpu_seconds(pid)
    time.sleep(IDLE_SECONDS)
    return s.cpu_seconds(pid) - before


def answers_at_once(s, key, expected):
    start = len(s.host.pump(0.0))
    t = time.monotonic()
    s.keys(key)
    wait_for(lambda: s.host.pump(0.001)[start:] == expected, timeout=5, interval=0.001,
             what="%s at the host" % key)
    return time.monotonic() - t


def idle_costs_no_cpu(palven):
    s = Session(palven)
    try:
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        s.host.send("settled\r\n")
        s.wait_text("settled")
        pid = s.pid()
        failures = []
        for where, enter, leave in (
                ("the main loop", None, None),
                ("a setup screen", "M-F5", "Escape")):
            if enter:
                s.keys(enter)
                wait_for(lambda: "Setup Mode" in s.row(0), what="the setup screen")
            used = idle_cpu(s, pid)
            if used >= CPU_BUDGET:
                failures.append("%s used %.2f s of CPU in %.0f idle seconds" % (where, used, IDLE_SECONDS))
            if leave:
                s.keys(leave)
                s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        # Right after the idle time a key and a received byte get through at
        # once (tmux in the way: a generous bound).
        latency = answers_at_once(s, "k", b"k")
        assert latency < 0.5, "a key after idling took %.3f s" % latency
        s.host.send("woken")
        t = time.monotonic()
        s.wait_text("woken", timeout=5)
        assert time.monotonic() - t < 1.0
        s.keys("M-F10")
        assert s.exit_code() == 0
        assert not failures, "; ".join(failures)
    finally:
        s.close()


if __name__ == "__main__":
    main([idle_costs_no_cpu])
