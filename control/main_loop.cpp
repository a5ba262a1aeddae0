#include "control/main_loop.h"

#include <cstdlib>
#include <cstring>

#include "control/program.h"
#include "platform/pc_keys.h"
#include "transfer/transfer_screen.h"
#include "transfer/zmodem_codec.h"
#include "transfer/zmodem_session.h"

namespace palven {

namespace {

using ScreenAction = void (*)(Program&);

struct FunctionKey {
    uint16_t code;
    ScreenAction action;
};

// Alt-F2 and Alt-F3 have no entry: they go to translate_key like any key.
// Alt-F10 is recognised by process_key.
constexpr FunctionKey function_keys[] = {
    {key_alt_f1, &dos_shell},                                  // DOS
    {key_alt_f4, [](Program& p) { transfer_menu(p); }},        // Xfer
    {key_alt_f5, [](Program& p) { communications_menu(p); }},  // Comm
    {key_alt_f6, [](Program& p) { video_menu(p); }},           // Video
    {key_alt_f7, [](Program& p) { keyboard_menu(p); }},        // Keyboard
    {key_alt_f8, [](Program& p) { emulation_menu(p); }},       // Emulate
    {key_alt_f9, [](Program& p) { file_menu(p); }},            // File
};

// The host has not taken what was sent for a while.
bool keys_wait_for_the_line(Program& p) {
    return p.serial.port.line_open && p.platform.transmit_backlogged(p.serial.port.data_port);
}

// An Alt-F10 waits behind keys that only type.
bool exit_key_behind_keys(Program& p) {
    uint16_t key = 0;
    return exit_key_first(p) && p.platform.bios_key_waiting(key) && key != key_alt_f10;
}

void cursor_to_last_row(Program& p) { bios_video(p, 0x0200, 0, 0, 24 << 8); }

}  // namespace

void install_end_hook(Program& p) {
    p.platform.set_end_hook({[](void* program) { flush_log_best_effort(*static_cast<Program*>(program)); }, &p});
}

void run_program(Program& p) {
    Platform& pc = p.platform;
    install_end_hook(p);
    p.saved_break_check = pc.get_break_check();
    pc.set_break_check(0);
    initialise(p);
    open_line(p);
    main_loop(p);
    close_line(p);
    close_log(p);
    cursor_to_last_row(p);
    pc.set_break_check(p.saved_break_check);
    pc.terminate(0);
    std::abort();  // a machine's terminate() never comes back
}

void initialise(Program& p) {
    load_setup_file(p);
    init_line_settings(p);
    const bool video_block_applied = apply_video_block(p) != 0;
    if (!init_video(p, video_block_applied, p.idle_status))
        fatal_error(p, "No memory available for video screen save buffer");
    start_keyboard(p, apply_keyboard_block(p) != 0);
    reset_terminal(p);
    init_transfer_settings(p);
}

void main_loop(Program& p) {
    bool end = false;
    while (!end) {
        bool busy = false;
        if (poll_function_keys(p) != 0) {
            busy = true;
            if (exit_key_behind_keys(p)) {
                // Alt-F10 ends the program as soon as it is typed, however
                // many keys wait before it (a paste the host is slow to
                // take): they are dropped.
                end = true;
            } else if (keys_wait_for_the_line(p)) {
                // Nothing typed is dropped: the keys wait in the keyboard
                // buffer until the host takes bytes again. Alt-F10 typed
                // behind them still ends the program.
                if (exit_key_waiting(p)) {
                    end = true;
                } else {
                    busy = false;
                }
            } else if (process_key(p) == -1) {
                end = true;
            }
        }
        // Behind Alt-F10, one byte more.
        if (feed_waiting(p, end ? 1 : bytes_per_look) != 0) busy = true;
        if (!busy) {
            // Nothing waits in the ring: what the host sent last is drawn.
            flush_pending_run(p);
            if (p.platform.end_requested()) {
                end = true;
            } else {
                note_idle(p);
                flush_log_when_quiet(p);
                watch_line_notice(p);
                p.platform.idle();
            }
        }
    }
    // What the last slice put in a pending run belongs to the last picture.
    flush_pending_run(p);
}

namespace {

using zmodem::ZDLE;
using zmodem::ZPAD;

// The first ZPAD of the bytes that may open a host's ZMODEM request: one
// followed by another ZPAD or by ZDLE, or the last of the bytes. A '*' in
// text followed by anything else opens nothing and stays in its slice.
const uint8_t* request_pad(const uint8_t* bytes, int length) {
    const uint8_t* end = bytes + length;
    for (const uint8_t* at = bytes; at < end; ++at) {
        at = static_cast<const uint8_t*>(std::memchr(at, ZPAD, static_cast<size_t>(end - at)));
        if (at == nullptr) return nullptr;
        if (at + 1 == end || at[1] == ZPAD || at[1] == ZDLE) return at;
    }
    return nullptr;
}

}  // namespace

int feed_waiting(Program& p, int limit) {
    const ReceivedSlice slice = received_slice(p.serial, p.platform, limit);
    if (slice.length == 0) return 0;
    int length = slice.length;
    // With auto-start on, the bytes up to a ZPAD that may open a request are
    // fed, and such a ZPAD first in the slice is a transfer's when the bytes
    // behind it are a host's request.
    if (p.transfer.zmodem_auto_start) {
        const uint8_t* pad = request_pad(slice.bytes, length);
        if (pad == slice.bytes) {
            if (zmodem_host_start(p)) return 1;
            length = 1;
        } else if (pad != nullptr) {
            length = static_cast<int>(pad - slice.bytes);
        }
    }
    const int taken = feed_received(p, slice.bytes, length);
    take_received(p.serial, p.platform, taken);
    return taken;
}

int poll_function_keys(Program& p) {
    Platform& pc = p.platform;
    const bool alt_held = (pc.bios_shift_flags() & pc::shift_alt) != 0;
    if (alt_held && p.function_menu_flag == 0) {
        flush_pending_run(p);
        put_text_at(p, 0, 0, 1, "%s", function_menu_text);
        p.function_menu_flag = pc::shift_alt;
    } else if (!alt_held && p.function_menu_flag != 0) {
        flush_pending_run(p);
        draw_idle_status_line(p);
        p.function_menu_flag = 0;
    }
    uint16_t key = 0;
    if (!pc.bios_key_waiting(key)) return 0;
    for (const FunctionKey& entry : function_keys) {
        if (entry.code == key) {
            read_key(p);
            entry.action(p);
            // Bytes waited meanwhile: the next one logged reads the clock.
            p.timing.clock_stale = true;
            return 0;
        }
    }
    return 1;
}

int process_key(Program& p) {
    const uint16_t key = read_key(p);
    if (key == key_alt_f10) return -1;
    line_notice_key_typed(p);
    translate_key(p, key);
    return 0;
}

void dos_shell(Program& p) {
    save_screen(p);
    bios_video(p, 0x0600, 0x0700, 0x0000, static_cast<uint16_t>(24 << 8 | (p.screen.physical_columns - 1)));
    bios_video(p, 0x0200, 0, 0, 0);
    const char* comspec = p.platform.get_environment("COMSPEC");
    p.platform.exec_program(comspec ? comspec : "");
    restore_screen(p);
}

void fatal_error(Program& p, const char* message, const char* file, std::string reason) {
    if (file != nullptr && reason.empty()) reason = p.platform.extended_error();
    std::string line = "palven: ";
    if (file != nullptr) line += std::string(file) + ": ";
    line += reason.empty() ? message : reason;
    p.platform.leave_message(line);
    // What the capture log holds in its buffer is received data: write it
    // out first, unless the log itself is what failed.
    flush_log_best_effort(p);
    close_line(p);
    // The message goes on a blank row: nothing of the picture or a screen's
    // hint line may read as part of it.
    bios_video(p, 0x0600, 0x0700, 24 << 8, static_cast<uint16_t>(24 << 8 | (p.screen.physical_columns - 1)));
    cursor_to_last_row(p);
    char text[200];
    size_t length = 0;
    for (const char* c = message; *c && *c != '$' && length < sizeof text - 3; ++c) text[length++] = *c;
    text[length++] = '\a';
    text[length++] = '$';
    text[length] = 0;
    p.platform.display_string(text);
    p.platform.terminate(1);
    std::abort();
}

}  // namespace palven
