"""File transfer (Alt-F4) with the real XMODEM peers of lrzsz: sx sends to
palven, rx and rx -c receive from it. The host side is started by the
command palven types into a shell on exec:, or by hand on a socat pty pair,
or behind a TCP socket. A received file is the sent one followed by the
sender's SUB fill up to a multiple of 128."""

import os
import random
import shutil
import socket
import subprocess
import tempfile

import setup_file
from harness import Session, main, wait_for

# The sizes of the files moved: empty, around one block, a block-number wrap
# past 255 (40 KiB is 320 blocks), and 1 MiB.
SIZES = (0, 1, 127, 128, 129, 300, 40 * 1024, 1024 * 1024)
# A 1 MiB transfer over a pty takes a few seconds; an aborted one, a minute.
# lrzsz's rx throws away what arrives between its answer and its next read
# (it purges the line), and on a pty the next block or the EOT can follow the
# answer that closely: rx then asks again after its 5 to 10 seconds' timeout,
# and palven sends it again. On a busy machine a 1 MiB upload meets several.
TRANSFER_TIMEOUT = 180.0


def padded(data):
    return data + b"\x1a" * (-len(data) % 128)


def make_file(path, size, seed):
    data = random.Random(seed).randbytes(size)
    with open(path, "wb") as f:
        f.write(data)
    return data


def read(path):
    with open(path, "rb") as f:
        return f.read()


def open_transfer_screen(s):
    s.keys("M-F4")
    s.wait_text("Transfer Setup Mode")


def set_field(s, key, text):
    """Edits a field through its key: blank it, type the text, Enter."""
    s.keys(key)
    s.keys("C-End")
    if text:
        s.literal(text)
    s.keys("Enter")


def wait_transfer_end(s, outcome):
    """The end message, then the terminal picture back."""
    s.wait_text(outcome, timeout=TRANSFER_TIMEOUT)
    s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)


def transfer(s, pc_file, host_file, key, command, outcome):
    open_transfer_screen(s)
    set_field(s, "F2", pc_file)
    set_field(s, "F3", host_file)
    # Enter in the command starts the transfer.
    set_field(s, key, command)
    wait_transfer_end(s, outcome)


def shell_session(palven, work):
    s = Session(palven, com1="exec:sh", cwd=work, env={"PS1": "$ "})
    s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
    s.wait_text("$")
    return s


def test_downloads_and_uploads_started_by_the_host_command(palven):
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    s = shell_session(palven, work)
    try:
        for size in SIZES:
            sent = make_file(os.path.join(work, "host-%d.bin" % size), size, size)
            transfer(s, "pc-%d.bin" % size, "host-%d.bin" % size, "F4", "sx", "Transfer Complete")
            assert read(os.path.join(work, "pc-%d.bin" % size)) == padded(sent), size
        # Uploads in CRC mode and with the checksum (every size goes both
        # ways over the pty pair below, without the command's pauses). The
        # largest is 128 KiB, not 1 MiB: each of rx's drops below costs 5 to
        # 10 s, and on a loaded two-core machine 1 MiB met enough of them to
        # run out of time; 128 KiB still wraps the block number four times.
        for size, command in ((0, "rx -c"), (129, "rx -c"), (300, "rx"), (40 * 1024, "rx"),
                              (128 * 1024, "rx -c")):
            name = "up-%d-%s.bin" % (size, command[-1])
            if not os.path.exists(os.path.join(work, "pc-%d.bin" % size)):
                make_file(os.path.join(work, "pc-%d.bin" % size), size, size)
            transfer(s, "pc-%d.bin" % size, name, "F5", command, "Transfer Completed")
            assert read(os.path.join(work, name)) == read(os.path.join(work, "pc-%d.bin" % size)), (size, command)
    finally:
        s.close()
        shutil.rmtree(work, ignore_errors=True)


def test_an_upload_from_an_interactive_bash(palven):
    """What ./run gives: COM1 on the user's shell. bash switches bracketed
    paste on and off around its prompt; those bytes are echo like any other."""
    if not shutil.which("bash"):
        return
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    s = Session(palven, com1="exec:bash --norc -i", cwd=work, env={"PS1": "$ "})
    try:
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        s.wait_text("$")
        data = make_file(os.path.join(work, "local.bin"), 5000, 7)
        transfer(s, "local.bin", "remote.bin", "F5", "rx -c", "Transfer Completed")
        assert read(os.path.join(work, "remote.bin")) == padded(data)
        transfer(s, "back.bin", "remote.bin", "F4", "sx", "Transfer Complete")
        assert read(os.path.join(work, "back.bin")) == padded(data)
    finally:
        s.close()
        shutil.rmtree(work, ignore_errors=True)


def test_transfers_over_tcp_carry_every_byte_value(palven):
    """A TCP endpoint is a byte pipe: XON, XOFF, NUL, FFh and every other
    value arrive as sent, in both directions."""
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    every = bytes(range(256)) * 40 + b"\x11\x13\xff\x00" * 64
    with open(os.path.join(work, "every.bin"), "wb") as f:
        f.write(every)
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    # A shell on a pty behind each connection, as a terminal server gives.
    server = subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % port,
                               "EXEC:sh,pty,stderr,setsid,sigint,ctty"],
                              cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = None
    try:
        def listening():
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
                return True
            except OSError:
                return False
        wait_for(listening, what="socat to listen")
        s = Session(palven, com1="tcp:127.0.0.1:%d" % port, cwd=work, host=False)
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
        transfer(s, "got.bin", "every.bin", "F4", "sx", "Transfer Complete")
        assert read(os.path.join(work, "got.bin")) == padded(every)
        transfer(s, "got.bin", "back.bin", "F5", "rx -c", "Transfer Completed")
        assert read(os.path.join(work, "back.bin")) == padded(every)
    finally:
        if s:
            s.close()
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)


def test_an_existing_file_is_kept_on_n_and_at_7_data_bits(palven):
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    with open(os.path.join(work, "keep.txt"), "wb") as f:
        f.write(b"precious")
    s = shell_session(palven, work)
    try:
        open_transfer_screen(s)
        set_field(s, "F2", "keep.txt")
        set_field(s, "F3", "nothing.bin")
        set_field(s, "F4", "sx")
        s.wait_row(11, lambda r: "Overwrite File? Y/N" in r)
        s.literal("n")
        s.wait_row(11, lambda r: "F4)  Download    sx" in r)
        assert read(os.path.join(work, "keep.txt")) == b"precious"
        s.keys("Escape")
        s.wait_row(0, lambda r: "Press ALT key for Function Menu" in r)
    finally:
        s.close()
    # 7 data bits from PALVEN.SET, with a saved download command.
    with open(os.path.join(work, "PALVEN.SET"), "wb") as f:
        f.write(setup_file.build(data_bits=7, download_command="sx"))
    s = shell_session(palven, work)
    try:
        open_transfer_screen(s)
        s.wait_row(11, lambda r: "F4)  Download    sx" in r)
        set_field(s, "F2", "keep.txt")
        set_field(s, "F3", "nothing.bin")
        s.keys("F4", "Enter")
        s.wait_row(11, lambda r: "Must be 8 data bits" in r)
        s.wait_row(11, lambda r: "F4)  Download    sx" in r)
        assert read(os.path.join(work, "keep.txt")) == b"precious"
        s.keys("Escape")
    finally:
        s.close()
        shutil.rmtree(work, ignore_errors=True)


def test_the_commands_are_saved_and_the_file_names_are_not(palven):
    work = tempfile.mkdtemp(prefix="palven-e2e-")
    s = shell_session(palven, work)
    try:
        open_transfer_screen(s)
        set_field(s, "F2", "local.name")
        set_field(s, "F3", "remote.name")
        # Esc leaves a command field as it was.
        s.keys("F4")
        s.literal("sz -X")
        s.keys("Escape")
        s.keys("F5")
        s.literal("rx -c")
        s.keys("Escape")
        s.wait_row(13, lambda r: "F5)  Upload" in r and "rx" not in r)
        # Run past the last character: the field keeps what it shows and no
        # transfer starts (only Enter starts one).
        s.keys("F4", "C-End")
        s.literal("sz -X")
        s.keys(*["Right"] * 15)
        s.wait_row(11, lambda r: "F4)  Download    sz -X" in r)
        s.keys("Escape")
        s.keys("M-F9")
        s.wait_text("File Setup Mode")
        s.keys("F1")
        s.wait_text("*DONE*")
        image = read(os.path.join(work, "PALVEN.SET"))
        assert image[523:544] == b"sz -X" + b" " * 15 + b"\0", image[523:544]
        assert image[544:565] == b" " * 20 + b"\0"
        assert b"local.name" not in image and b"remote.name" not in image
    finally:
        s.close()
        shutil.rmtree(work, ignore_errors=True)

if __name__ == "__main__":
    main([test_downloads_and_uploads_started_by_the_host_command,
          test_an_upload_from_an_interactive_bash,
          test_transfers_over_tcp_carry_every_byte_value,
          test_an_existing_file_is_kept_on_n_and_at_7_data_bits,
          test_the_commands_are_saved_and_the_file_names_are_not])
