"""A session recorded by the capture log and its timing file, played back:
vttest's first screens through palven, then replay: at --speed 0 and 1, with
a timing file cut or not matching, and --export asciicast read by pyte."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time

import pyte

import setup_file
from harness import Session, main, wait_for

TITLE_POSITION = re.compile(r"replay:PALVEN\.LOG (\d+\.\d) s of (\d+\.\d) s")


def rows(s):
    return [line.rstrip() for line in s.text().split("\n")[:25]]


def record_vttest(palven):
    """vttest's menu and the first two screens of its first test, with pauses
    between them; the work directory and the last picture's rows."""
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    setup_file.write(work, setup_file.build(logging=1))
    s = Session(palven, com1="exec:vttest", cwd=work)
    try:
        s.wait_text("Enter choice number")
        time.sleep(0.5)  # pauses the replay must keep
        s.literal("1")
        s.keys("Enter")
        s.wait_text("The screen should be cleared")
        time.sleep(1.0)
        # The frame comes at 132 columns, then at 80; then the test of
        # autowrap.
        for _ in range(3):
            s.keys("Enter")
            try:
                wait_for(lambda: "Push <RETURN>" in s.text() and "Test of autowrap" in s.text(), timeout=3,
                         what="vttest's test of autowrap")
                break
            except AssertionError:
                continue
        s.wait_text("Test of autowrap")
        wait_for(lambda: "Push <RETURN>" in s.text(), what="the whole screen")
        last = rows(s)
        s.keys("M-F10")
        assert s.exit_code() == 0, s.stderr()
    finally:
        s.close()
    return work, last


def replay_dir(work, timing=None):
    """A directory of its own with the recording (the timing file as given),
    and settings that log nothing."""
    d = tempfile.mkdtemp(prefix="palven-e2e-replay-")
    shutil.copy(os.path.join(work, "PALVEN.LOG"), d)
    if timing is None:
        shutil.copy(os.path.join(work, "PALVEN.TIM"), d)
    elif timing is not False:
        with open(os.path.join(d, "PALVEN.TIM"), "wb") as f:
            f.write(timing)
    setup_file.write(d, setup_file.build())
    return d


def recorded_duration(work):
    last = 0.0
    for line in open(os.path.join(work, "PALVEN.TIM")).read().splitlines():
        if not line.startswith("palven "):
            last = float(line.split(" ")[0])
    return last


def played_out(s):
    m = TITLE_POSITION.search(s.title())
    return m is not None and m.group(1) == m.group(2)


def replay(palven, d, speed, until):
    """Plays the recording to its end and until the rows are those given
    (the title says it ended once the bytes are handed over, before they
    are drawn); the last picture's rows and the title."""
    s = Session(palven, com1="replay:PALVEN.LOG", cwd=d, args=("--speed", speed))
    try:
        wait_for(lambda: played_out(s), what="the replay to end (title %r)" % s.title())
        try:
            wait_for(lambda: rows(s) == until, what="the last picture")
        except AssertionError:
            pass  # the caller compares
        last = rows(s)
        title = s.title()
        s.keys("a", "M-F10")  # typed keys go nowhere
        assert s.exit_code() == 0, s.stderr()
        return last, title
    finally:
        s.close()


def replayed_at_once_and_in_time(palven):
    work, recorded = record_vttest(palven)
    last, title = replay(palven, replay_dir(work), "0", recorded)
    assert last == recorded, "\n".join(last)
    assert ";" not in title, title

    # At the recorded pace: from the title's first "replay" to its end.
    duration = recorded_duration(work)
    assert duration >= 1.5, duration
    s = Session(palven, com1="replay:PALVEN.LOG", cwd=replay_dir(work), args=("--speed", "1"))
    try:
        wait_for(lambda: "replay:" in s.title(), interval=0.005, what="the replay to start")
        start = time.monotonic()
        wait_for(lambda: played_out(s), interval=0.005, what="the replay to end")
        took = time.monotonic() - start
        assert abs(took - duration) <= 0.05 * duration, (took, duration)
        wait_for(lambda: rows(s) == recorded, what="the last picture: %s" % "\n".join(rows(s)))
        s.keys("M-F10")
        assert s.exit_code() == 0, s.stderr()
    finally:
        s.close()

    # A timing file cut in a line, one that counts a byte more than the log
    # has, and none: the log is played to its end all the same.
    timing = open(os.path.join(work, "PALVEN.TIM"), "rb").read()
    lines = timing.split(b"\n")
    first_rx = next(i for i, l in enumerate(lines) if b" rx " in l)
    at, _, n = lines[first_rx].rpartition(b" ")
    miscounted = b"\n".join(lines[:first_rx] + [at + b" " + str(int(n) + 1).encode()] + lines[first_rx + 1:])
    cut = timing.rindex(b"\n", 0, len(timing) // 2) + 3  # in a line
    for name, text, problem in (("cut", timing[:cut], "cut short"),
                                ("miscounted", miscounted, "ends before"),
                                ("none", False, "no timing file")):
        last, title = replay(palven, replay_dir(work, text), "0", recorded)
        assert last == recorded, "%s:\n%s" % (name, "\n".join(last))
        if problem:
            assert problem in title, (name, title)


def exported_to_asciicast(palven):
    work, recorded = record_vttest(palven)
    d = replay_dir(work)
    out = subprocess.run([os.path.abspath(palven), "--export", "asciicast", "PALVEN.LOG"], cwd=d,
                         capture_output=True, timeout=60)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.decode("utf-8").splitlines()
    header = json.loads(lines[0])
    assert header["version"] == 2 and header["width"] == 80 and header["height"] == 25, header
    assert abs(header["timestamp"] - time.time()) < 600, header
    screen = pyte.Screen(80, 25)
    stream = pyte.Stream(screen)
    last_time = 0.0
    for line in lines[1:]:
        at, kind, data = json.loads(line)
        assert kind == "o" and at >= last_time, line
        last_time = at
        stream.feed(data)
    assert [r.rstrip() for r in screen.display] == recorded, "\n".join(screen.display)
    # The events keep the recording's times.
    assert abs(last_time - recorded_duration(work)) < 0.1, (last_time, recorded_duration(work))


SHORT_LOG = b"hello\r\nworld\r\n"
HEAD = b"palven 3.1 2026-12-31T12:00:00Z log 0\n"
# Timing files the log does not come with: each is played and exported to
# the log's end, at once where its times cannot be read.
BAD_TIMING = (
    ("garbage", bytes(range(256)) * 40),
    ("a header cut short", b"palven 3.1 2026-12-3"),
    ("times past a hundred years", HEAD + b"3200000000.000000 rx 7\n0.000001 rx 7\n"),
    ("fifty years between two lines", HEAD + b"0.000001 rx 7\n1576800000.000000 rx 7\n"),
    ("times going back", HEAD + b"9.000000 rx 7\n0.000001 rx 7\n"),
    ("a count past the log", HEAD + b"0.000001 rx 99999999999\n"),
    ("a section from elsewhere", HEAD + b"0.000001 rx 7\npalven 3.1 x log 99\n0.000001 rx 7\n"),
    ("a line of a megabyte", HEAD + b"0.000001 tx " + b"41" * 500000 + b"\n0.000002 rx 14\n"),
)


def export_rows(palven, d):
    out = subprocess.run([os.path.abspath(palven), "--export", "asciicast", "PALVEN.LOG"], cwd=d,
                         capture_output=True, timeout=30)
    assert out.returncode == 0, out.stderr
    screen = pyte.Screen(80, 25)
    stream = pyte.Stream(screen)
    lines = out.stdout.decode("utf-8").splitlines()
    json.loads(lines[0])
    at = 0.0
    for line in lines[1:]:
        at, _, data = json.loads(line)
        stream.feed(data)
    return [r.rstrip() for r in screen.display], at


def bad_timing_files_are_played_to_the_logs_end(palven):
    d = tempfile.mkdtemp(prefix="palven-e2e-bad-")
    setup_file.write(d, setup_file.build())
    with open(os.path.join(d, "PALVEN.LOG"), "wb") as f:
        f.write(SHORT_LOG)
    for name, text in BAD_TIMING:
        with open(os.path.join(d, "PALVEN.TIM"), "wb") as f:
            f.write(text)
        shown, at = export_rows(palven, d)
        assert shown[1:3] == ["hello", "world"], "%s:\n%s" % (name, "\n".join(shown))
        # Long waits keep their length.
        if name == "fifty years between two lines":
            assert abs(at - 1576800000) < 1, at
    # At the recorded pace: what is due is shown, a wait of fifty years is
    # waited and still ends with Alt-F10.
    for name, text, shown in (("garbage", BAD_TIMING[0][1], ["hello", "world"]),
                              ("fifty years", BAD_TIMING[3][1], ["hello", ""])):
        with open(os.path.join(d, "PALVEN.TIM"), "wb") as f:
            f.write(text)
        s = Session(palven, com1="replay:PALVEN.LOG", cwd=d, args=("--speed", "1"))
        try:
            s.wait_text(shown[-1] or "hello")
            # The title has the length: the replay has taken what was due.
            wait_for(lambda: re.search(r"replay:PALVEN\.LOG [\d.]+ s of [\d.]+ s", s.title()), what="the title")
            assert rows(s)[1:3] == shown, (name, rows(s))
            s.keys("a", "M-F10")
            assert s.exit_code() == 0, s.stderr()
        finally:
            s.close()


def an_export_to_a_full_output_says_why(palven):
    d = tempfile.mkdtemp(prefix="palven-e2e-full-")
    setup_file.write(d, setup_file.build())
    with open(os.path.join(d, "PALVEN.LOG"), "wb") as f:
        f.write(SHORT_LOG)
    with open("/dev/full", "wb") as full:
        out = subprocess.run([os.path.abspath(palven), "--export", "asciicast", "PALVEN.LOG"], cwd=d,
                             stdout=full, stderr=subprocess.PIPE, timeout=30)
    assert out.returncode == 1, out
    assert out.stderr == b"palven: standard output: No space left on device\n", out.stderr


if __name__ == "__main__":
    main([replayed_at_once_and_in_time, exported_to_asciicast, bad_timing_files_are_played_to_the_logs_end,
          an_export_to_a_full_output_says_why])
