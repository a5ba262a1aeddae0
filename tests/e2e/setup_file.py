"""Builds and reads PALVEN.SET images: 640 bytes, five 128-byte blocks."""

import os
import struct

SIZE = 640

DEFAULTS = {
    "port": 1, "baud_rate": 2400, "parity": "NONE", "data_bits": 8, "stop_bits": 1,
    "snow_wait": 0, "foreground": 7, "background": 0,
    "key_click": 0, "backspace_mode": 0, "keypad_mode": 0,
    "origin_mode": 0, "insert_mode": 0, "auto_wrap": 0, "new_line_mode": 0,
    "cursor_visible": 1, "screen_reversed": 0, "logical_width": 80, "logging": 0,
    "emulation": "VT220",
    "protocol": "XMODEM    ", "download_command": " " * 20, "upload_command": " " * 20,
}


def _text(value, size):
    raw = value.encode("latin-1")[:size]
    return raw + b"\0" * (size - len(raw))


def build(**fields):
    """The 640 bytes the program writes for these settings (defaults for the rest)."""
    v = dict(DEFAULTS)
    unknown = set(fields) - set(v)
    assert not unknown, unknown
    v.update(fields)
    image = bytearray(SIZE)
    image[0:13] = (struct.pack("<hH", v["port"], v["baud_rate"] & 0xFFFF) + _text(v["parity"], 5)
                   + struct.pack("<hh", v["data_bits"], v["stop_bits"]))
    # A rate above 16 bits: its low 16 bits stay in the field, the whole rate
    # goes into the line block's reserved bytes.
    if v["baud_rate"] > 0xFFFF:
        image[13:17] = struct.pack("<I", v["baud_rate"])
    image[128:131] = bytes([v["snow_wait"], v["foreground"], v["background"]])
    image[256:259] = bytes([v["key_click"], v["backspace_mode"], v["keypad_mode"]])
    image[384:404] = (struct.pack("<7h", v["origin_mode"], v["insert_mode"], v["auto_wrap"],
                                  v["new_line_mode"], v["cursor_visible"], v["screen_reversed"],
                                  v["logical_width"])
                      + bytes([v["logging"]]) + v["emulation"].encode("latin-1")[:5])
    image[512:565] = (_text(v["protocol"], 11) + _text(v["download_command"], 21)
                      + _text(v["upload_command"], 21))
    return bytes(image)


def parse(image):
    """The settings held by an image (the inverse of build for its fields)."""
    assert len(image) == SIZE, len(image)
    port, baud, = struct.unpack_from("<hH", image, 0)
    wide, = struct.unpack_from("<I", image, 13)
    if wide > 0xFFFF and wide & 0xFFFF == baud:
        baud = wide
    data_bits, stop_bits = struct.unpack_from("<hh", image, 9)
    modes = struct.unpack_from("<7h", image, 384)

    def text(offset, size):
        return image[offset:offset + size].split(b"\0", 1)[0].decode("latin-1")

    return {
        "port": port, "baud_rate": baud, "parity": text(4, 5),
        "data_bits": data_bits, "stop_bits": stop_bits,
        "snow_wait": image[128], "foreground": image[129], "background": image[130],
        "key_click": image[256], "backspace_mode": image[257], "keypad_mode": image[258],
        "origin_mode": modes[0], "insert_mode": modes[1], "auto_wrap": modes[2],
        "new_line_mode": modes[3], "cursor_visible": modes[4], "screen_reversed": modes[5],
        "logical_width": modes[6], "logging": image[398],
        "emulation": image[399:404].decode("latin-1"),
        "protocol": text(512, 11), "download_command": text(523, 21),
        "upload_command": text(544, 21),
    }


def write(directory, image):
    with open(os.path.join(directory, "PALVEN.SET"), "wb") as f:
        f.write(image)
