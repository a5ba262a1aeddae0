// The settings records and PALVEN.SET: where it is read from, its exact
// layout, its errors, and values that are taken as they are.

#include <filesystem>

#include <sys/stat.h>

#include "terminal_support.h"

namespace palven::testing {
namespace {

class SettingsTest : public ProgramTest {
protected:
    // The line settings the UART was last given.
    SimLineEvent last_line() const {
        SimLineEvent found{SimLineEvent::Kind::modem};
        for (const SimLineEvent& e : machine.line_events()) {
            if (e.kind == SimLineEvent::Kind::line) found = e;
        }
        return found;
    }
    std::string saved() const { return dir.read("PALVEN.SET"); }
    static uint16_t word(const std::string& bytes, size_t at) {
        return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
    }
};

TEST_F(SettingsTest, no_setup_file_anywhere_gives_the_defaults) {
    start();
    EXPECT_EQ(program.setup.setup_loaded, 0);
    EXPECT_EQ(program.line.port, 1);
    EXPECT_EQ(program.line.baud_rate, 2400);
    EXPECT_STREQ(program.line.parity, "NONE");
    EXPECT_EQ(program.line.data_bits, 8);
    EXPECT_EQ(program.line.stop_bits, 1);
    EXPECT_EQ(program.keyboard_settings.key_click, 0);
    EXPECT_EQ(program.keyboard_settings.backspace_mode, 0);
    EXPECT_EQ(program.keyboard_settings.keypad_mode, 0);
    EXPECT_STREQ(program.modes.emulation, "VT220");
    EXPECT_EQ(program.modes.logical_width, 80);
    EXPECT_EQ(program.modes.cursor_visible, 1);
    EXPECT_EQ(program.modes.logging, 0);
    EXPECT_EQ(program.modes.auto_wrap, 0);
    EXPECT_EQ(program.modes.insert_mode, 0);
    EXPECT_EQ(program.modes.new_line_mode, 0);
    EXPECT_EQ(program.modes.screen_reversed, 0);
    EXPECT_STREQ(program.transfer.protocol, "XMODEM    ");
    EXPECT_EQ(std::string(program.transfer.download_command), std::string(20, ' '));
    EXPECT_EQ(std::string(program.transfer.upload_command), std::string(20, ' '));
    EXPECT_FALSE(dir.exists("PALVEN.LOG"));
    // COM1 at 2400 baud (divisor 48), 8N1.
    ASSERT_FALSE(machine.line_events().empty());
    EXPECT_EQ(last_line().divisor, 48);
    EXPECT_EQ(program.serial.port.line_open, 1);
}

// The file must hold 640 bytes; a longer one is read no further.
TEST_F(SettingsTest, a_short_file_is_fatal_and_a_long_one_loads_its_first_640_bytes) {
    struct Case {
        const char* what;
        size_t size;
        bool loads;
        const char* error_line;  // on standard error at the end
    };
    const Case cases[] = {
        {"empty", 0, false, "palven: PALVEN.SET: 0 bytes, not 640"},
        {"one byte short", 639, false, "palven: PALVEN.SET: 639 bytes, not 640"},
        {"exact", 640, true, ""},
        {"700 bytes", 700, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetupFile file;
        file.put16(2, 9600);
        std::string bytes = file.bytes;
        bytes.resize(c.size, '\x55');  // the tail beyond 640 is not a field
        TempDir here;
        SimMachine m;
        m.set_current_directory(here.path());
        here.write("PALVEN.SET", bytes);
        Program p(m);
        m.key(0x7100);  // Alt-F10 once the main loop runs
        const int code = exit_code_of([&] { run_program(p); });
        if (c.loads) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(p.setup.setup_loaded, 1);
            EXPECT_EQ(p.line.baud_rate, 9600);
            EXPECT_EQ(p.setup.image[639], 0);
        } else {
            EXPECT_EQ(code, 1);
            EXPECT_EQ(m.console_output(), "Number of bytes read error on Setup file\a");
            EXPECT_EQ(m.leaving_message(), c.error_line);
            EXPECT_EQ(m.cursor_row(), 24);
            EXPECT_EQ(m.cursor_col(), 0);
            EXPECT_EQ(p.setup.setup_loaded, 0);
            // Nothing was undone on the way out: checking stays off.
            EXPECT_EQ(m.get_break_check(), 0);
        }
    }
}

TEST_F(SettingsTest, a_file_that_cannot_be_read_is_an_io_error) {
    std::filesystem::create_directory(dir.file("PALVEN.SET"));
    EXPECT_EQ(exit_code_of([&] { start(); }), 1);
    EXPECT_EQ(machine.console_output(), "IO error reading Setup file\a");
    EXPECT_EQ(machine.leaving_message(), "palven: PALVEN.SET: not a regular file");
}

TEST_F(SettingsTest, the_current_directory_comes_before_the_program_directory) {
    TempDir program_dir;
    machine.set_program_directory(program_dir.path() + "/");
    SetupFile beside;
    beside.put16(2, 1200);
    program_dir.write("PALVEN.SET", beside.bytes);

    start();
    EXPECT_EQ(program.setup.setup_loaded, 1);
    EXPECT_EQ(program.line.baud_rate, 1200);

    // Saving writes the current directory, never the program's.
    program.line.baud_rate = 19200;
    EXPECT_EQ(save_setup_file(program), 0);
    ASSERT_TRUE(dir.exists("PALVEN.SET"));
    EXPECT_EQ(word(saved(), 2), 19200);
    EXPECT_EQ(program_dir.read("PALVEN.SET"), beside.bytes);

    // With a file in both places the current directory's is read.
    Program again(machine);
    load_setup_file(again);
    init_line_settings(again);
    EXPECT_EQ(again.line.baud_rate, 19200);
}

TEST_F(SettingsTest, a_save_has_zeros_outside_the_fields_and_nul_padded_texts) {
    start();
    std::strcpy(program.line.parity, "EVEN");
    std::strcpy(program.line.parity, "ODD");
    // Whatever the reserved bytes of the image held before.
    program.setup.image.fill(0xAA);
    save_setup_file(program);
    const std::string f = saved();
    ASSERT_EQ(f.size(), 640u);
    struct Range {
        size_t from, to;  // inclusive
    };
    for (const Range r : {Range{13, 127}, Range{131, 255}, Range{259, 383}, Range{404, 511}, Range{565, 639}}) {
        for (size_t i = r.from; i <= r.to; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(f[i], 0);
        }
    }
    EXPECT_EQ(f.substr(4, 5), std::string("ODD\0\0", 5));
    EXPECT_EQ(f.substr(399, 5), "VT220");
    EXPECT_EQ(f.substr(512, 11), std::string("XMODEM    \0", 11));
    EXPECT_EQ(program.setup.setup_loaded, 1);
    EXPECT_EQ(std::memcmp(program.setup.image.data(), f.data(), 640), 0);
}

// Every field goes to its own offset and comes back into its own field.
TEST_F(SettingsTest, every_field_goes_to_its_offset_and_comes_back) {
    start();
    program.line = LineSettings{2, 38400, "EVEN", 7, 2};
    program.video = VideoSettings{1, 14, 5};
    program.keyboard_settings = KeyboardSettings{1, 1, 1};
    TerminalModes& m = program.modes;
    m.origin_mode = 1;
    m.insert_mode = 1;
    m.auto_wrap = 1;
    m.new_line_mode = 1;
    m.cursor_visible = 0;
    m.screen_reversed = 1;
    m.logical_width = 132;
    m.logging = 1;
    std::memcpy(m.emulation, "VT100", 5);
    std::strcpy(program.transfer.download_command, "sz -X file          ");
    std::strcpy(program.transfer.upload_command, "rz -X               ");
    std::strcpy(program.transfer.pc_file, "not saved");
    save_setup_file(program);

    const std::string f = saved();
    struct Field {
        const char* name;
        size_t at;
        std::string bytes;
    };
    const Field fields[] = {
        {"port", 0, std::string("\x02\x00", 2)},
        {"baud_rate", 2, std::string("\x00\x96", 2)},
        {"parity", 4, std::string("EVEN\0", 5)},
        {"data_bits", 9, std::string("\x07\x00", 2)},
        {"stop_bits", 11, std::string("\x02\x00", 2)},
        {"snow_wait", 128, "\x01"},
        {"foreground", 129, "\x0e"},
        {"background", 130, "\x05"},
        {"key_click", 256, "\x01"},
        {"backspace_mode", 257, "\x01"},
        {"keypad_mode", 258, "\x01"},
        {"origin_mode", 384, std::string("\x01\x00", 2)},
        {"insert_mode", 386, std::string("\x01\x00", 2)},
        {"auto_wrap", 388, std::string("\x01\x00", 2)},
        {"new_line_mode", 390, std::string("\x01\x00", 2)},
        {"cursor_visible", 392, std::string("\x00\x00", 2)},
        {"screen_reversed", 394, std::string("\x01\x00", 2)},
        {"logical_width", 396, std::string("\x84\x00", 2)},
        {"logging", 398, "\x01"},
        {"emulation", 399, "VT100"},
        {"protocol", 512, std::string("XMODEM    \0", 11)},
        {"download_command", 523, std::string("sz -X file          \0", 21)},
        {"upload_command", 544, std::string("rz -X               \0", 21)},
    };
    for (const Field& field : fields) {
        SCOPED_TRACE(field.name);
        EXPECT_EQ(f.substr(field.at, field.bytes.size()), field.bytes);
    }

    SimMachine m2;
    m2.set_current_directory(dir.path());
    Program back(m2);
    load_setup_file(back);
    EXPECT_EQ(apply_line_block(back), 1);
    EXPECT_EQ(apply_video_block(back), 1);
    EXPECT_EQ(apply_keyboard_block(back), 1);
    EXPECT_EQ(apply_modes_block(back), 1);
    EXPECT_EQ(apply_transfer_block(back), 1);
    EXPECT_EQ(back.line.port, 2);
    EXPECT_EQ(back.line.baud_rate, 38400);
    EXPECT_STREQ(back.line.parity, "EVEN");
    EXPECT_EQ(back.line.data_bits, 7);
    EXPECT_EQ(back.line.stop_bits, 2);
    EXPECT_EQ(back.video.snow_wait, 1);
    EXPECT_EQ(back.video.foreground, 14);
    EXPECT_EQ(back.video.background, 5);
    EXPECT_EQ(back.keyboard_settings.key_click, 1);
    EXPECT_EQ(back.keyboard_settings.backspace_mode, 1);
    EXPECT_EQ(back.keyboard_settings.keypad_mode, 1);
    EXPECT_EQ(back.modes.origin_mode, 1);
    EXPECT_EQ(back.modes.insert_mode, 1);
    EXPECT_EQ(back.modes.auto_wrap, 1);
    EXPECT_EQ(back.modes.new_line_mode, 1);
    EXPECT_EQ(back.modes.cursor_visible, 0);
    EXPECT_EQ(back.modes.screen_reversed, 1);
    EXPECT_EQ(back.modes.logical_width, 132);
    EXPECT_EQ(back.modes.logging, 1);
    EXPECT_STREQ(back.modes.emulation, "VT100");
    EXPECT_STREQ(back.transfer.protocol, "XMODEM    ");
    EXPECT_STREQ(back.transfer.download_command, "sz -X file          ");
    EXPECT_STREQ(back.transfer.upload_command, "rz -X               ");
    EXPECT_EQ(std::string(back.transfer.pc_file), std::string(30, ' '));
    close_log(back);
}

// DTR and RTS live in a byte of the line block that older files hold as 0:
// such a file reads ON and ON, and a save with both on is the old layout.
TEST_F(SettingsTest, dtr_and_rts_go_to_byte_17_and_an_old_file_reads_on) {
    struct Case {
        uint8_t dtr, rts;
        uint8_t byte;
    };
    const Case cases[] = {{1, 1, 0x00}, {0, 1, 0x01}, {1, 0, 0x02}, {0, 0, 0x03}};
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "DTR " << int(c.dtr) << " RTS " << int(c.rts));
        program.line.dtr = c.dtr;
        program.line.rts = c.rts;
        save_setup_file(program);
        EXPECT_EQ(static_cast<uint8_t>(saved()[17]), c.byte);
        SimMachine m2;
        m2.set_current_directory(dir.path());
        Program back(m2);
        back.line.dtr = back.line.rts = 7;
        load_setup_file(back);
        ASSERT_EQ(apply_line_block(back), 1);
        EXPECT_EQ(back.line.dtr, c.dtr);
        EXPECT_EQ(back.line.rts, c.rts);
    }
    SetupFile old;
    dir.write("PALVEN.SET", old.bytes);
    SimMachine m3;
    m3.set_current_directory(dir.path());
    Program from_old(m3);
    from_old.line.dtr = from_old.line.rts = 0;
    load_setup_file(from_old);
    ASSERT_EQ(apply_line_block(from_old), 1);
    EXPECT_EQ(from_old.line.dtr, 1);
    EXPECT_EQ(from_old.line.rts, 1);
}

// Every rate of the list survives a save and a load. The fourteen rates that
// fit 16 bits are written exactly as the old layout (the rate at offset 2 and
// nothing in the reserved bytes); 115200 leaves a rate in the 16-bit field
// that no divisor table holds, and the full rate in the reserved bytes.
TEST_F(SettingsTest, every_rate_round_trips_and_old_rates_keep_the_old_layout) {
    start();
    for (uint32_t rate : {50u, 75u, 110u, 150u, 300u, 600u, 1200u, 1800u, 2000u, 2400u, 4800u, 9600u,
                          19200u, 38400u, 57600u, 115200u}) {
        SCOPED_TRACE(rate);
        program.line.baud_rate = rate;
        save_setup_file(program);
        const std::string f = saved();
        SetupFile old_layout;
        old_layout.put16(2, static_cast<int>(rate & 0xFFFF));
        if (rate <= 0xFFFF) {
            // The rest of the file is what the defaults give either way.
            old_layout.bytes.replace(4, 9, f.substr(4, 9));
            EXPECT_EQ(f.substr(0, 128), old_layout.bytes.substr(0, 128));
        } else {
            EXPECT_EQ(word(f, 2), 49664);
            EXPECT_EQ(divisor_for(word(f, 2)), 0);
            EXPECT_EQ(f.substr(13, 4), std::string("\x00\xc2\x01\x00", 4));
            EXPECT_EQ(f.substr(17, 111), std::string(111, '\0'));
        }
        Program back(machine);
        load_setup_file(back);
        init_line_settings(back);
        EXPECT_EQ(back.line.baud_rate, rate);
    }
}

// The wide rate counts only beside its own low 16 bits: a reader that knows
// only the 16-bit field and kept the reserved bytes changed the rate there.
TEST_F(SettingsTest, a_wide_rate_beside_another_16_bit_rate_is_not_believed) {
    struct Case {
        const char* name;
        int narrow;
        uint32_t wide, expected;
    };
    const Case cases[] = {
        {"wide rate with its low bits", 49664, 115200, 115200},
        {"16-bit rate changed by another reader", 9600, 115200, 9600},
        {"wide value that fits 16 bits", 9600, 9600, 9600},
        {"no wide rate", 38400, 0, 38400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupFile file;
        file.put16(2, c.narrow);
        file.put16(13, static_cast<int>(c.wide & 0xFFFF));
        file.put16(15, static_cast<int>(c.wide >> 16));
        dir.write("PALVEN.SET", file.bytes);
        Program back(machine);
        load_setup_file(back);
        init_line_settings(back);
        EXPECT_EQ(back.line.baud_rate, c.expected);
    }
}

TEST_F(SettingsTest, apply_operations_do_nothing_before_a_load_or_save) {
    program.line.baud_rate = 1234;
    program.video.foreground = 3;
    program.modes.auto_wrap = 1;
    EXPECT_EQ(apply_line_block(program), 0);
    EXPECT_EQ(apply_video_block(program), 0);
    EXPECT_EQ(apply_keyboard_block(program), 0);
    EXPECT_EQ(apply_modes_block(program), 0);
    EXPECT_EQ(apply_transfer_block(program), 0);
    EXPECT_EQ(program.line.baud_rate, 1234);
    EXPECT_EQ(program.video.foreground, 3);
    EXPECT_EQ(program.modes.auto_wrap, 1);
    init_line_settings(program);
    EXPECT_EQ(program.line.baud_rate, 2400);
}

TEST_F(SettingsTest, a_saved_vt100_shows_in_the_status_line_from_the_start) {
    SetupFile file;
    std::memcpy(&file.bytes[399], "VT100", 5);
    dir.write("PALVEN.SET", file.bytes);
    start();
    EXPECT_EQ(machine.text_at(0, 72, 5), "VT100");
    EXPECT_EQ(machine.text_at(0, 2, 31), "Press ALT key for Function Menu");
    EXPECT_STREQ(program.modes.emulation, "VT100");
}

// A save without a file at start-up: the next terminal reset from the host
// brings the saved modes back instead of the defaults.
TEST_F(SettingsTest, a_reset_after_a_save_brings_back_the_saved_modes) {
    start();
    ASSERT_EQ(program.setup.setup_loaded, 0);
    program.modes.auto_wrap = 1;
    program.modes.new_line_mode = 1;
    program.modes.insert_mode = 1;
    save_setup_file(program);
    host("\x1b[?7l\x1b[20l\x1b[4l");
    ASSERT_EQ(program.modes.auto_wrap, 0);
    host("\x1b" "c");
    EXPECT_EQ(program.modes.auto_wrap, 1);
    EXPECT_EQ(program.modes.new_line_mode, 1);
    EXPECT_EQ(program.modes.insert_mode, 1);
}

TEST_F(SettingsTest, save_errors_end_the_program_with_their_messages) {
    start();
    // No directory to create the file in.
    machine.set_current_directory(dir.file("missing"));
    EXPECT_EQ(exit_code_of([&] { save_setup_file(program); }), 1);
    EXPECT_EQ(machine.console_output(), "IO error Opening setup file for output\a");
    EXPECT_EQ(machine.leaving_message(), "palven: PALVEN.SET: No such file or directory");
}

// A save that fails leaves the file it would have replaced as it was, and
// nothing beside it.
TEST_F(SettingsTest, a_failed_save_keeps_the_old_file) {
    SetupFile file;
    file.put16(2, 9600);
    dir.write("PALVEN.SET", file.bytes);
    start();
    program.line.baud_rate = 300;
    // Room for part of the new file only.
    machine.fill_disk(100);
    EXPECT_EQ(exit_code_of([&] { save_setup_file(program); }), 1);
    EXPECT_EQ(machine.console_output(), "Number of bytes write error on Setup file\a");
    // The reason of the write, not of the clean-up after it.
    EXPECT_EQ(machine.leaving_message(), "palven: PALVEN.SET: No space left on device");
    EXPECT_EQ(dir.read("PALVEN.SET"), file.bytes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// The new file takes the name: a link named PALVEN.SET is replaced, and
// what it pointed to stays as it was.
TEST_F(SettingsTest, a_save_replaces_a_link_instead_of_writing_through_it) {
    SetupFile file;
    file.put16(2, 9600);
    dir.write("elsewhere", file.bytes);
    std::filesystem::create_symlink(dir.file("elsewhere"), dir.file("PALVEN.SET"));
    start();
    EXPECT_EQ(program.line.baud_rate, 9600);
    program.line.baud_rate = 300;
    EXPECT_EQ(exit_code_of([&] { save_setup_file(program); }), -1);
    EXPECT_EQ(dir.read("elsewhere"), file.bytes);
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file("PALVEN.SET")));
    EXPECT_EQ(word(saved(), 2), 300);
}

TEST_F(SettingsTest, a_setup_file_that_is_not_a_regular_file_is_a_read_error) {
    ASSERT_EQ(::mkfifo(dir.file("PALVEN.SET").c_str(), 0600), 0);
    EXPECT_EQ(exit_code_of([&] { start(); }), 1);
    EXPECT_EQ(machine.console_output(), "IO error reading Setup file\a");
}

// Values come from the file as they are; none may make the program read or
// write outside a field or a table.
TEST_F(SettingsTest, a_parity_text_without_its_nul_stays_inside_its_field) {
    SetupFile file;
    std::memcpy(&file.bytes[4], "EVENX", 5);
    file.put16(9, 7);
    dir.write("PALVEN.SET", file.bytes);
    start();
    EXPECT_EQ(std::string(program.line.parity, 5), "EVENX");
    // Not "EVEN": no parity bits, 7 data bits.
    EXPECT_EQ(last_line().line_bits, 0x02);
    save_setup_file(program);
    EXPECT_EQ(saved()[8], 0);
    EXPECT_EQ(word(saved(), 9), 7);
}

TEST_F(SettingsTest, port_7_leaves_the_line_closed_and_the_program_runs) {
    SetupFile file;
    file.put16(0, 7);
    dir.write("PALVEN.SET", file.bytes);
    start();
    EXPECT_EQ(program.line.port, 7);
    EXPECT_EQ(program.serial.port.line_open, 0);
    EXPECT_TRUE(machine.line_events().empty());
    EXPECT_EQ(machine.port_in(pc::pic_mask) & 0x18, 0x18);
    machine.key('a');
    send_break(program);
    run_main_loop();
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(machine.sent(1), "");
    EXPECT_TRUE(machine.line_events().empty());
    machine.host_send("lost?");
    EXPECT_EQ(received_count(program), 0);
    EXPECT_EQ(close_line(program), 0);
}

TEST_F(SettingsTest, a_rate_outside_the_table_leaves_the_divisor_alone) {
    SetupFile file;
    file.put16(2, 1234);
    dir.write("PALVEN.SET", file.bytes);
    start();
    EXPECT_EQ(program.line.baud_rate, 1234);
    EXPECT_EQ(program.serial.port.line_open, 1);
    for (const SimLineEvent& e : machine.line_events()) {
        if (e.kind == SimLineEvent::Kind::line) {
            EXPECT_EQ(e.divisor, 0);
        }
    }
    host("ok");
    EXPECT_EQ(machine.text_at(1, 0, 2), "ok");
}

TEST_F(SettingsTest, colours_above_15_are_kept_and_named_safely) {
    SetupFile file;
    file.bytes[129] = static_cast<char>(200);
    file.bytes[130] = static_cast<char>(77);
    dir.write("PALVEN.SET", file.bytes);
    start();
    EXPECT_EQ(program.video.foreground, 200);
    EXPECT_EQ(program.video.background, 77);
    EXPECT_EQ(program.screen.normal_attr, static_cast<uint8_t>(77 << 4 | 200));
    for (unsigned colour : {16u, 77u, 200u, 255u}) {
        SCOPED_TRACE(colour);
        ASSERT_NE(colour_name(colour), nullptr);
    }
    EXPECT_STREQ(colour_name(15), "WHITE");
    EXPECT_STREQ(colour_name(0), "BLACK");
}

}  // namespace
}  // namespace palven::testing
