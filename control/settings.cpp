#include "control/settings.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "control/program.h"

namespace palven {

namespace {

constexpr const char* setup_file_name = "PALVEN.SET";
// A save is written under this name and a few characters first.
constexpr const char* temporary_prefix = "PALVEN.SET.";

// Offsets of the fields in the setup file; the bytes between are zero.
//
// The line block (offsets 0-127):
//   0  port       16-bit signed
//   2  baud_rate  16-bit unsigned: the rate, or for a rate above 65535 its
//                 low 16 bits (115200 leaves 49664, a rate no reader has a
//                 divisor for, so that a reader that knows only this field
//                 keeps its divisor)
//   4  parity     5 bytes, NUL-terminated and NUL-padded
//   9  data_bits  16-bit signed
//  11  stop_bits  16-bit signed
//  13  wide rate  32-bit unsigned, in bytes other readers ignore: the full
//                 rate when it is above 65535, else 0. It counts only while
//                 the 16-bit field still holds its low 16 bits, so that a
//                 reader which changed the rate there and kept these bytes
//                 is believed.
//  17  modem      8 bits: bit 0 set drops DTR at open, bit 1 RTS; a file
//                 written before these bytes had a meaning reads ON and ON.
// A file with a rate of 65535 or less and DTR and RTS on is thus byte for
// byte the old layout.
constexpr size_t at_port = 0;
constexpr size_t at_baud_rate = 2;
constexpr size_t at_wide_baud_rate = 13;
constexpr size_t at_modem_lines = 17;
constexpr uint8_t dtr_dropped = 0x01, rts_dropped = 0x02;
constexpr size_t at_parity = 4;
constexpr size_t at_data_bits = 9;
constexpr size_t at_stop_bits = 11;
constexpr size_t at_snow_wait = 128;
constexpr size_t at_foreground = 129;
constexpr size_t at_background = 130;
constexpr size_t at_key_click = 256;
constexpr size_t at_backspace_mode = 257;
constexpr size_t at_keypad_mode = 258;
constexpr size_t at_origin_mode = 384;
constexpr size_t at_insert_mode = 386;
constexpr size_t at_auto_wrap = 388;
constexpr size_t at_new_line_mode = 390;
constexpr size_t at_cursor_visible = 392;
constexpr size_t at_screen_reversed = 394;
constexpr size_t at_logical_width = 396;
constexpr size_t at_logging = 398;
constexpr size_t at_emulation = 399;
constexpr size_t at_protocol = 512;
constexpr size_t at_download_command = 523;
constexpr size_t at_upload_command = 544;
// In the transfer block's reserved bytes, which older files hold as zero:
// 1 is off, anything else on.
constexpr size_t at_zmodem_auto_start_off = 565;

uint16_t get16(const SetupState& s, size_t at) {
    return static_cast<uint16_t>(s.image[at] | s.image[at + 1] << 8);
}

void put16(SetupState& s, size_t at, uint16_t value) {
    s.image[at] = static_cast<uint8_t>(value);
    s.image[at + 1] = static_cast<uint8_t>(value >> 8);
}

int16_t get_signed(const SetupState& s, size_t at) { return static_cast<int16_t>(get16(s, at)); }

void put_signed(SetupState& s, size_t at, int16_t value) { put16(s, at, static_cast<uint16_t>(value)); }

uint32_t get32(const SetupState& s, size_t at) {
    return static_cast<uint32_t>(get16(s, at)) | static_cast<uint32_t>(get16(s, at + 2)) << 16;
}

void put32(SetupState& s, size_t at, uint32_t value) {
    put16(s, at, static_cast<uint16_t>(value));
    put16(s, at + 2, static_cast<uint16_t>(value >> 16));
}

uint32_t get_baud_rate(const SetupState& s) {
    const uint16_t narrow = get16(s, at_baud_rate);
    const uint32_t wide = get32(s, at_wide_baud_rate);
    return wide > 0xFFFF && (wide & 0xFFFF) == narrow ? wide : narrow;
}

void put_baud_rate(SetupState& s, uint32_t rate) {
    put16(s, at_baud_rate, static_cast<uint16_t>(rate));
    if (rate > 0xFFFF) put32(s, at_wide_baud_rate, rate);
}

}  // namespace

void load_setup_file(Program& p) {
    Platform& pc = p.platform;
    int handle = -1;
    std::string opened = setup_file_name;
    if (pc.file_open(setup_file_name, DosOpenMode::read, false, handle) != 0) {
        opened = pc.program_directory() + setup_file_name;
        if (pc.file_open(opened.c_str(), DosOpenMode::read, false, handle) != 0) return;
    }
    size_t count = 0;
    if (pc.file_read(handle, p.setup.image.data(), setup_file_size, count) != 0) {
        fatal_error(p, "IO error reading Setup file", opened.c_str());
    }
    if (count != setup_file_size) {
        const std::string reason = std::to_string(count) + " bytes, not " + std::to_string(setup_file_size);
        fatal_error(p, "Number of bytes read error on Setup file", opened.c_str(), reason);
    }
    if (pc.file_close(handle) != 0) fatal_error(p, "File Close error on Setup file", opened.c_str());
    p.setup.setup_loaded = 1;
}

int save_setup_file(Program& p) {
    SetupState& s = p.setup;
    s.image.fill(0);
    put_signed(s, at_port, p.line.port);
    put_baud_rate(s, p.line.baud_rate);
    std::memcpy(&s.image[at_parity], p.line.parity, 5);
    put_signed(s, at_data_bits, p.line.data_bits);
    put_signed(s, at_stop_bits, p.line.stop_bits);
    s.image[at_modem_lines] = static_cast<uint8_t>((p.line.dtr ? 0 : dtr_dropped) | (p.line.rts ? 0 : rts_dropped));
    s.image[at_snow_wait] = p.video.snow_wait;
    s.image[at_foreground] = p.video.foreground;
    s.image[at_background] = p.video.background;
    s.image[at_key_click] = p.keyboard_settings.key_click;
    s.image[at_backspace_mode] = p.keyboard_settings.backspace_mode;
    s.image[at_keypad_mode] = p.keyboard_settings.keypad_mode;
    put_signed(s, at_origin_mode, p.modes.origin_mode);
    put_signed(s, at_insert_mode, p.modes.insert_mode);
    put_signed(s, at_auto_wrap, p.modes.auto_wrap);
    put_signed(s, at_new_line_mode, p.modes.new_line_mode);
    put_signed(s, at_cursor_visible, p.modes.cursor_visible);
    put_signed(s, at_screen_reversed, p.modes.screen_reversed);
    put_signed(s, at_logical_width, p.modes.logical_width);
    s.image[at_logging] = p.modes.logging;
    std::memcpy(&s.image[at_emulation], p.modes.emulation, 5);
    std::memcpy(&s.image[at_protocol], p.transfer.protocol, 11);
    std::memcpy(&s.image[at_download_command], p.transfer.download_command, 21);
    std::memcpy(&s.image[at_upload_command], p.transfer.upload_command, 21);
    s.image[at_zmodem_auto_start_off] = p.transfer.zmodem_auto_start ? 0 : 1;
    // The texts go out as they stand in memory; their terminators are part of
    // the field, so a text that lost its NUL still ends inside the field.
    s.image[at_parity + 4] = 0;
    s.image[at_protocol + 10] = 0;
    s.image[at_download_command + 20] = 0;
    s.image[at_upload_command + 20] = 0;

    // The settings go to a new file beside PALVEN.SET and take its name only
    // once they are on the disk: a save that fails leaves the old file as it
    // was. A link named PALVEN.SET is replaced, not written through.
    Platform& pc = p.platform;
    std::string temporary;
    int handle = -1;
    if (pc.file_create_temporary(temporary_prefix, temporary, handle) != 0) {
        fatal_error(p, "IO error Opening setup file for output", setup_file_name);
    }
    auto give_up = [&](const char* message, bool close) {
        const std::string reason = pc.extended_error();
        if (close) pc.file_close(handle);
        pc.file_delete(temporary.c_str());
        fatal_error(p, message, setup_file_name, reason);
    };
    size_t count = 0;
    if (pc.file_write(handle, s.image.data(), setup_file_size, count) != 0 || count != setup_file_size ||
        pc.file_commit(handle) != 0) {
        give_up("Number of bytes write error on Setup file", true);
    }
    if (pc.file_close(handle) != 0) give_up("File Close error on Setup file", false);
    if (pc.file_rename(temporary.c_str(), setup_file_name) != 0) give_up("IO error Opening setup file for output", false);
    s.setup_loaded = 1;
    return 0;
}

int apply_line_block(Program& p) {
    const SetupState& s = p.setup;
    if (!s.setup_loaded) return 0;
    p.line.port = get_signed(s, at_port);
    p.line.baud_rate = get_baud_rate(s);
    std::memcpy(p.line.parity, &s.image[at_parity], 5);
    p.line.data_bits = get_signed(s, at_data_bits);
    p.line.stop_bits = get_signed(s, at_stop_bits);
    p.line.dtr = (s.image[at_modem_lines] & dtr_dropped) ? 0 : 1;
    p.line.rts = (s.image[at_modem_lines] & rts_dropped) ? 0 : 1;
    return 1;
}

int apply_video_block(Program& p) {
    const SetupState& s = p.setup;
    if (!s.setup_loaded) return 0;
    p.video.snow_wait = s.image[at_snow_wait];
    p.video.foreground = s.image[at_foreground];
    p.video.background = s.image[at_background];
    std::memcpy(&p.idle_status[status_emulation_column], &s.image[at_emulation], 5);
    return 1;
}

int apply_keyboard_block(Program& p) {
    const SetupState& s = p.setup;
    if (!s.setup_loaded) return 0;
    p.keyboard_settings.key_click = s.image[at_key_click];
    p.keyboard_settings.backspace_mode = s.image[at_backspace_mode];
    p.keyboard_settings.keypad_mode = s.image[at_keypad_mode];
    return 1;
}

int apply_modes_block(Program& p) {
    const SetupState& s = p.setup;
    if (!s.setup_loaded) return 0;
    p.modes.origin_mode = get_signed(s, at_origin_mode);
    p.modes.insert_mode = get_signed(s, at_insert_mode);
    p.modes.auto_wrap = get_signed(s, at_auto_wrap);
    p.modes.new_line_mode = get_signed(s, at_new_line_mode);
    p.modes.cursor_visible = get_signed(s, at_cursor_visible);
    p.modes.screen_reversed = get_signed(s, at_screen_reversed);
    p.modes.logical_width = get_signed(s, at_logical_width);
    p.modes.logging = s.image[at_logging];
    std::memcpy(p.modes.emulation, &s.image[at_emulation], 5);
    if (p.modes.logging == 1) open_log(p);
    return 1;
}

int apply_transfer_block(Program& p) {
    const SetupState& s = p.setup;
    if (!s.setup_loaded) return 0;
    std::memcpy(p.transfer.protocol, &s.image[at_protocol], 11);
    std::memcpy(p.transfer.download_command, &s.image[at_download_command], 21);
    std::memcpy(p.transfer.upload_command, &s.image[at_upload_command], 21);
    p.transfer.zmodem_auto_start = s.image[at_zmodem_auto_start_off] == 1 ? 0 : 1;
    // A damaged file may lack the terminators; the fields never run over.
    p.transfer.protocol[10] = 0;
    p.transfer.download_command[20] = 0;
    p.transfer.upload_command[20] = 0;
    return 1;
}

void init_line_settings(Program& p) {
    if (apply_line_block(p) == 0) p.line = LineSettings{};
    const LineOverrides& given = p.line_overrides;
    if (given.baud_rate) p.line.baud_rate = *given.baud_rate;
    if (given.data_bits) p.line.data_bits = *given.data_bits;
    if (given.parity) {
        std::memset(p.line.parity, 0, sizeof p.line.parity);
        std::memcpy(p.line.parity, given.parity, std::min(std::strlen(given.parity), sizeof p.line.parity - 1));
    }
    if (given.stop_bits) p.line.stop_bits = *given.stop_bits;
    if (given.dtr) p.line.dtr = *given.dtr;
    if (given.rts) p.line.rts = *given.rts;
}

void init_transfer_settings(Program& p) { apply_transfer_block(p); }

}  // namespace palven
