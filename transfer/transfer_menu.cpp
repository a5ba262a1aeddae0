// The Transfer screen (Alt-F4): the protocol, the PC and host file names,
// the host's start commands, and downloads (F4) and uploads (F5).
#include <cstring>
#include <string>

#include "transfer/transfer.h"
#include "platform/pc_keys.h"
#include "setup/frame.h"
#include "setup/screens.h"
#include "transfer/field_editor.h"
#include "transfer/protocol.h"
#include "transfer/transfer_screen.h"
#include "transfer/xmodem.h"
#include "transfer/zmodem_session.h"

namespace palven {
namespace {

constexpr int protocol_row = 5;
constexpr int pc_file_row = 7;
constexpr int host_file_row = 9;
constexpr int download_row = 11;
constexpr int upload_row = 13;
constexpr int auto_start_row = 14;
constexpr int value_column = 20;

// One direction of the screen: its line, its command and its side.
struct Direction {
    int row;
    const char* label;
    char* command;
};

Direction download_line(Transfer& p) { return {download_row, " F4)  Download ", p.transfer.download_command}; }
Direction upload_line(Transfer& p) { return {upload_row, " F5)  Upload ", p.transfer.upload_command}; }

void draw_command_line(Transfer& p, const Direction& d) {
    put_label(p, d.row, d.label);
    put_text_at(p, d.row, value_column, 0, "%s", d.command);
}

void draw_protocol_line(Transfer& p) {
    put_label(p, protocol_row, " F1)  Protocol");
    put_text_at(p, protocol_row, 17, 0, " %-10s ", selected_protocol(p.transfer).field);
}

void draw_auto_start_line(Transfer& p) {
    put_label(p, auto_start_row, " F6)  ZMODEM auto-start");
    put_text_at(p, auto_start_row, 26, 0, "%-3s", p.transfer.zmodem_auto_start ? "ON" : "OFF");
}

void draw_screen(Transfer& p) {
    const TransferSettings& t = p.transfer;
    draw_protocol_line(p);
    put_label(p, pc_file_row, " F2)  PC file");
    put_text_at(p, pc_file_row, value_column, 0, "%30s", t.pc_file);
    put_label(p, host_file_row, " F3)  Host file");
    put_text_at(p, host_file_row, value_column, 0, "%30s", t.host_file);
    draw_command_line(p, download_line(p));
    draw_command_line(p, upload_line(p));
    draw_auto_start_line(p);
}

// A refusal, shown over the command of its line for a second.
void line_message(Transfer& p, const Direction& d, const char* message) {
    put_text_at(p, d.row, value_column, 0, "%s", message);
    console_bell(p);
    p.platform.pause_seconds(1);
    draw_command_line(p, d);
}

bool blank(const char* field) {
    for (; *field; ++field) {
        if (*field != ' ') return false;
    }
    return true;
}

// The name the file services get: the field without its trailing blanks.
std::string pc_file_name(const Transfer& p) {
    std::string name = p.transfer.pc_file;
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
}

// The line rules, checked before the PC file is opened so that a transfer
// that cannot start costs no existing file.
bool transfer_may_start(Transfer& p, const Direction& d) {
    if (p.line.data_bits != 8) {
        line_message(p, d, "Must be 8 data bits");
        return false;
    }
    // A batch upload's receiver takes the names from the headers.
    const bool host_names_file = d.row == upload_row && selected_protocol(p.transfer).names_files;
    if (!blank(d.command) && blank(p.transfer.host_file) && !host_names_file) {
        line_message(p, d, "Need Host file name");
        return false;
    }
    return true;
}

}  // namespace

bool download_may_start(Transfer& p) { return transfer_may_start(p, download_line(p)); }
bool upload_may_start(Transfer& p) { return transfer_may_start(p, upload_line(p)); }

bool overwrite_confirmed(Transfer& p, int row, int column) {
    put_text_at(p, row, column, 0, "%s", "Overwrite File? Y/N ");
    int answer = 0;
    do {
        console_bell(p);
        answer = p.platform.console_read();
        if (answer >= 'a' && answer <= 'z') answer -= 'a' - 'A';
    } while (answer != 'Y' && answer != 'N');
    return answer == 'Y';
}

bool open_download_file(Transfer& p, int& file) {
    const Direction d = download_line(p);
    const std::string name = pc_file_name(p);
    if (name.empty() && selected_protocol(p.transfer).names_files) {
        file = no_pc_file;
        return true;
    }
    if (!name.empty() && p.platform.file_exists(name.c_str())) {
        const bool overwrite = overwrite_confirmed(p, d.row, value_column);
        draw_command_line(p, d);
        if (!overwrite) return false;
    }
    if (name.empty() || p.platform.file_create(name.c_str(), file) != 0) {
        line_message(p, d, "Cannot open PC file");
        return false;
    }
    return true;
}

bool open_upload_file(Transfer& p, int& file) {
    const std::string name = pc_file_name(p);
    if (name.empty() || p.platform.file_open(name.c_str(), DosOpenMode::read, false, file) != 0) {
        line_message(p, upload_line(p), "Cannot open PC file");
        return false;
    }
    return true;
}

void send_host_command(Transfer& p, const char* command, const char* host_file) {
    send_byte(p, '\r');
    for (const char* c = command; *c; ++c) send_byte(p, static_cast<uint8_t>(*c));
    for (const char* c = host_file; *c; ++c) send_byte(p, static_cast<uint8_t>(*c));
    p.platform.pause_seconds(1);
    // The host's echo of the line goes; the CR submits it.
    flush_receive(p);
    send_byte(p, '\r');
}

// With a command set, the host's own XMODEM program is started by typing it.
void prepare_download(Transfer& p) {
    if (blank(p.transfer.download_command)) return;
    send_host_command(p, p.transfer.download_command, p.transfer.host_file);
    p.platform.pause_seconds(1);
}

void prepare_upload(Transfer& p) {
    if (blank(p.transfer.upload_command)) return;
    send_host_command(p, p.transfer.upload_command, p.transfer.host_file);
}

namespace {

void run_download(Transfer& p, int file) { selected_protocol(p.transfer).receive(p, file); }
void run_upload(Transfer& p, int file) { selected_protocol(p.transfer).send(p, file); }

// One direction's steps after its line: the rules, opening the PC file,
// the host command, the transfer.
struct Steps {
    Direction (*line)(Transfer&);
    bool (*may_start)(Transfer&);
    bool (*open_file)(Transfer&, int&);
    void (*prepare)(Transfer&);
    void (*run)(Transfer&, int);
    const char* direction;  // as the timing file names it
};

constexpr Steps download_steps{&download_line, &download_may_start, &open_download_file, &prepare_download,
                               &run_download, "receive"};
constexpr Steps upload_steps{&upload_line, &upload_may_start, &open_upload_file, &prepare_upload, &run_upload,
                             "send"};

// "xmodem-receive": the protocol's field in lower case, the direction.
std::string timing_name(Transfer& p, const char* direction) {
    std::string name;
    for (const char* c = selected_protocol(p.transfer).field; *c && *c != ' '; ++c) {
        name += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
    }
    return name + "-" + direction;
}

// F4 and F5. True when a transfer ran, whatever its outcome.
bool start_transfer(Transfer& p, const Steps& steps) {
    const Direction d = steps.line(p);
    if (edit_field(p, d.row, value_column, d.command) != key_enter) return false;
    if (!steps.may_start(p)) return false;
    int file = 0;
    if (!steps.open_file(p, file)) return false;
    steps.prepare(p);
    p.transfer_host.note_transfer_start(timing_name(p, steps.direction).c_str(), p.transfer.pc_file);
    steps.run(p, file);
    // A transfer that ended without saying how.
    p.transfer_host.note_transfer_end("aborted");
    if (file != no_pc_file) p.platform.file_close(file);
    return true;
}

}  // namespace

void host_asks_for_upload(Transfer& p) {
    select_protocol(p.transfer, "ZMODEM    ");
    open_setup_screen(p, " Transfer");
    fill_setup_window(p, 21, 53);
    draw_screen(p);
    int file = 0;
    bool sent = false;
    // The name typed for the host's rz is this send's alone: the PC file a
    // later download from the host would go into stays as it was.
    const std::string kept(p.transfer.pc_file, sizeof p.transfer.pc_file);
    if (edit_field(p, pc_file_row, value_column, p.transfer.pc_file) == key_enter && upload_may_start(p) &&
        open_upload_file(p, file)) {
        p.transfer_host.note_transfer_start("zmodem-send", p.transfer.pc_file);
        zmodem_send(p, file);
        p.transfer_host.note_transfer_end("aborted");  // one that ended without saying how
        p.platform.file_close(file);
        sent = true;
    }
    kept.copy(p.transfer.pc_file, sizeof p.transfer.pc_file);
    // The host's receiver ends at once rather than after its timeouts.
    if (!sent) zmodem_refuse_receiver(p);
    restore_screen(p);
}

void transfer_menu(Transfer& p) {
    open_setup_screen(p, " Transfer");
    fill_setup_window(p, 21, 53);
    draw_screen(p);
    for (;;) {
        const uint16_t key = read_key(p);
        if (leaves_setup(key)) break;
        if (key == key_f1) {
            step_protocol(p.transfer);
            draw_protocol_line(p);
        }
        if (key == key_f2) edit_field(p, pc_file_row, value_column, p.transfer.pc_file);
        if (key == key_f6) {
            p.transfer.zmodem_auto_start = p.transfer.zmodem_auto_start ? 0 : 1;
            draw_auto_start_line(p);
        }
        if (key == key_f3) edit_field(p, host_file_row, value_column, p.transfer.host_file);
        if (key == key_f4 && start_transfer(p, download_steps)) break;
        if (key == key_f5 && start_transfer(p, upload_steps)) break;
    }
    restore_screen(p);
}

}  // namespace palven
