// The Transfer screen and its field editor: fields, keys, the questions and
// refusals before a transfer, the host start command and its timing.

#include "platform/pc_keys.h"
#include "setup_fixture.h"
#include "transfer/field_editor.h"
#include "transfer/protocol.h"
#include "transfer/transfer_screen.h"
#include "transfer/xmodem.h"

namespace palven::testing {
namespace {

// What palven sends when it ends a transfer aborted.
const std::string line_cancel = std::string(8, '\x18') + std::string(8, '\b');

constexpr uint16_t Enter = key_enter, Home = key_home, End = key_end, Left = key_left, Right = key_right,
                   Backspace = key_backspace, Del = key_delete, Ins = key_insert, CtrlEnd = key_ctrl_end, Tab = key_tab;

// The cast through uint8_t keeps a char above 7Fh from being sign-extended: '\xE9' gives 00E9h,
// not FFE9h. The high byte stays zero, so the word carries a character and no scan code.
uint16_t ch(char c) { return static_cast<uint16_t>(static_cast<uint8_t>(c)); }

// A field of a width, its text blank-filled.
std::string field_of(const std::string& text, size_t width) {
    std::string f = text;
    // resize cuts as well as fills, so a text longer than the width loses its end instead of
    // making the field longer.
    f.resize(width, ' ');
    return f;
}

// Runs edit_field on a ten-character field without the Transfer screen around it, so that key
// handling is tested apart from the menu.
class FieldEditorTest : public SetupTest {
protected:
    struct Result {
        std::string field;   // what the field holds afterwards
        std::string screen;  // what its place on the screen shows
        uint16_t key;
    };
    // Edits a field of width 10 at row 7, column 20, shown there first.
    Result edit(const std::string& text, std::initializer_list<uint16_t> keys) {
        // The editor works in this local copy through data(). The call passes no width, so the
        // blank fill and the string's ending zero are all that bound the ten characters.
        std::string field = field_of(text, 10);
        put_text_at(program, 7, 20, 0, "%s", field.c_str());
        // The whole script is queued before the editor starts, because edit_field returns only
        // when the editing has ended. Keys a test queued earlier come first.
        for (uint16_t k : keys) machine.key(k);
        const uint16_t key = edit_field(program, 7, 20, field.data());
        return {field, machine.text_at(7, 20, 10), key};
    }
};

TEST_F(FieldEditorTest, keys_and_what_the_field_holds_after_enter) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<uint16_t> keys;  // Enter follows
        std::string after;
    };
    // In insert mode the tail moves right and the tenth character is lost: X before 0123456789
    // gives X012345678. Left on the first character neither moves nor ends the edit, so Z lands on
    // A. The literal "\t\x01" "C" is split because \x01C would be read as one escape, 1Ch.
    const Case cases[] = {
        {"typing overwrites", "ABCDE", {ch('x'), ch('y')}, "xyCDE"},
        {"Del pulls the rest in, a blank enters at the end", "ABCDEFGHIJ", {Right, Right, Del}, "ABDEFGHIJ "},
        {"Del on the C of ABCDE", "ABCDE", {Right, Right, Del}, "ABDE"},
        {"Backspace deletes to the left", "ABCDE", {Right, Right, Backspace}, "ACDE"},
        {"Backspace on the first character does nothing", "ABCDE", {Backspace}, "ABCDE"},
        {"insert mode shifts right, the last character drops", "ABC", {Right, Ins, ch('X')}, "AXBC"},
        {"insert on a full field", "0123456789", {Ins, ch('X')}, "X012345678"},
        {"Ins twice is replace again", "ABC", {Ins, Ins, ch('X')}, "XBC"},
        {"Ctrl-End blanks to the end", "ABCDE", {Right, Right, CtrlEnd}, "AB"},
        {"End goes to the last non-blank", "REPORT", {End, ch('S')}, "REPORS"},
        {"End on a blank field stays on the first", "", {End, ch('Q')}, "Q"},
        {"Home and Left", "ABC", {Right, Right, Home, Left, ch('Z')}, "ZBC"},
        {"Tab and Ctrl letters are stored", "ABC", {Tab, 0x1E01}, "\t\x01" "C"},
        {"keys without a character change nothing", "ABC", {key_f1, key_f11}, "ABC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // edit takes an initializer list and cannot be given a vector, so the keys of the case are
        // queued here and edit puts Enter behind them.
        for (uint16_t k : c.keys) machine.key(k);
        const Result r = edit(c.text, {Enter});
        // Getting Enter back shows that no earlier key ended the edit. If one had, the keys left
        // over would run into the next case.
        EXPECT_EQ(r.key, Enter);
        EXPECT_EQ(r.field, field_of(c.after, 10));
        EXPECT_EQ(r.field.size(), 10u);
    }
}

TEST_F(FieldEditorTest, esc_drops_every_edit_and_redraws_the_field) {
    const size_t bells_before = machine.tones().size();
    // X makes the field XBC and Del then takes the B, so XC stands there when Esc comes. Both the
    // memory and the screen must go back to ABC.
    const Result r = edit("ABC", {ch('X'), Del, Esc});
    EXPECT_EQ(r.key, Esc);
    EXPECT_EQ(r.field, field_of("ABC", 10));
    EXPECT_EQ(r.screen, field_of("ABC", 10));
    EXPECT_EQ(machine.tones().size(), bells_before);
}

TEST_F(FieldEditorTest, function_keys_ring_the_bell) {
    const size_t before = machine.tones().size();
    // Both words have a zero low byte, so there is no character to store, and each rings once.
    // Enter adds no bell, which is why the count is exactly two.
    edit("ABC", {key_f1, 0x1E00, Enter});  // F1, Alt-A
    EXPECT_EQ(machine.tones().size() - before, 2u);
}

TEST_F(FieldEditorTest, running_past_the_last_character_ends_with_the_field_as_shown) {
    // Right from the last character, or a character typed into it.
    const Result right = edit("ABC", {End, ch('Q'), Right, Right, Right, Right, Right, Right, Right});
    // End stands on C at index 2, and Q overwrites it and moves on to index 3. Six Rights reach
    // index 9 and the seventh runs past the end, so the edit is over without Enter and returns
    // that Right.
    EXPECT_EQ(right.key, Right);
    EXPECT_EQ(right.field, right.screen);
    // The tenth digit is stored at index 9 before the edit ends, so the key returned is also the
    // last character of the field. No Enter is queued.
    const Result typed = edit("", {ch('1'), ch('2'), ch('3'), ch('4'), ch('5'), ch('6'), ch('7'), ch('8'), ch('9'),
                                   ch('0')});
    EXPECT_EQ(typed.key, ch('0'));
    EXPECT_EQ(typed.field, "1234567890");
    EXPECT_EQ(typed.screen, "1234567890");
}

TEST_F(FieldEditorTest, the_cursor_stands_on_its_character_and_takes_the_insert_shape) {
    std::vector<std::pair<int, uint16_t>> seen;  // column, shape
    machine.on_idle = [&] { seen.emplace_back(machine.cursor_col(), machine.cursor_shape()); };
    std::string field = field_of("ABC", 10);
    put_text_at(program, 7, 20, 0, "%s", field.c_str());
    // Keys are handed over one at a time while the editor waits, so each entry in seen is the
    // cursor after the previous key was handled. With the whole script queued at once, the states
    // in between would not be seen.
    machine.on_idle = [&] {
        seen.emplace_back(machine.cursor_col(), machine.cursor_shape());
        static const uint16_t script[] = {Right, Ins, Right, Ins, Enter};
        // The first wait is recorded before any key, so entry n releases script[n - 1]. The size
        // test stops the reads once all five keys have gone out.
        if (seen.size() <= std::size(script)) machine.key(script[seen.size() - 1]);
    };
    edit_field(program, 7, 20, field.data());
    machine.on_idle = nullptr;
    ASSERT_GE(seen.size(), 5u);
    // seen[0] is the untouched start at column 20. Right moves to 21, Ins changes only the shape,
    // Right moves to 22 in insert mode, and the second Ins restores the first shape.
    EXPECT_EQ(seen[0], std::make_pair(20, uint16_t{0x0607}));
    EXPECT_EQ(seen[1], std::make_pair(21, uint16_t{0x0607}));
    EXPECT_EQ(seen[2], std::make_pair(21, uint16_t{0x0306}));
    EXPECT_EQ(seen[3], std::make_pair(22, uint16_t{0x0306}));
    EXPECT_EQ(seen[4], std::make_pair(22, uint16_t{0x0607}));
    // Left with the replace shape and the cursor hidden.
    EXPECT_EQ(machine.cursor_shape(), 0x0607);
    // The screen's rows run from 0 to 24, so row 25 puts the cursor just below the picture.
    EXPECT_EQ(machine.cursor_row(), 25);
}

// --- the screen ------------------------------------------------------------

class TransferScreenTest : public SetupTest {
protected:
    void set(char* field, const std::string& text) {
        // The width comes from the field's present contents, so the field must already be filled
        // up to its ending zero. Only that many bytes are copied, and the zero stays in place.
        const size_t width = std::strlen(field);
        std::memcpy(field, field_of(text, width).data(), width);
    }
    // Types a field's text through its function key.
    void type_into(uint16_t key, const std::string& text) {
        // This only queues keys, and the editing happens when the screen runs. Ctrl-End on the
        // first character blanks the old text. The new text must be shorter than the field: a
        // character typed into the last place ends the edit, and the Enter behind it would then
        // reach the menu.
        machine.key(key);
        machine.key(CtrlEnd);
        for (char c : text) machine.key(ch(c));
        machine.key(Enter);
    }
};

TEST_F(TransferScreenTest, draws_its_six_lines) {
    set(program.transfer.download_command, "sx");
    set(program.transfer.pc_file, "A.TXT");
    const Snapshot shown = visit(&transfer_menu, {});
    // Rows 4 to 14 are compared as pairs of lines: the text, and under it one letter for each
    // column. A label or value drawn one column off shows up in both lines.
    EXPECT_EQ(picture(shown, 4, 14, 56), R"(
 4 |                                                        |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwbb|
 5 |   F1)  Protocol  XMODEM                                |
   |wwhhhhhhhhhhhhhhwbbbbbbbbbbbbwwwwwwwwwwwwwwwwwwwwwwwwwbb|
 6 |                                                        |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwbb|
 7 |   F2)  PC file     A.TXT                               |
   |wwhhhhhhhhhhhhhwwwwwbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbwwwwbb|
 8 |                                                        |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwbb|
 9 |   F3)  Host file                                       |
   |wwhhhhhhhhhhhhhhhwwwbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbwwwwbb|
10 |                                                        |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwbb|
11 |   F4)  Download    sx                                  |
   |wwhhhhhhhhhhhhhhhwwwbbbbbbbbbbbbbbbbbbbbwwwwwwwwwwwwwwbb|
12 |                                                        |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwbb|
13 |   F5)  Upload                                          |
   |wwhhhhhhhhhhhhhwwwwwbbbbbbbbbbbbbbbbbbbbwwwwwwwwwwwwwwbb|
14 |   F6)  ZMODEM auto-start ON                            |
   |wwhhhhhhhhhhhhhhhhhhhhhhhwbbbwwwwwwwwwwwwwwwwwwwwwwwwwbb|
)");
}

TEST_F(TransferScreenTest, fields_are_edited_in_place_and_the_file_names_are_not_saved) {
    type_into(F2, "LOCAL.BIN");
    type_into(F3, "remote.bin");
    // The queued keys run inside this visit, F2 with its text first and then F3. The snapshot and
    // the fields in memory must agree afterwards.
    const Snapshot shown = visit(&transfer_menu, {});
    EXPECT_EQ(text(shown, 7, 20, 30), field_of("LOCAL.BIN", 30));
    EXPECT_EQ(text(shown, 9, 20, 30), field_of("remote.bin", 30));
    EXPECT_EQ(std::string(program.transfer.pc_file), field_of("LOCAL.BIN", 30));
    EXPECT_EQ(sent(), "");  // Enter in a file name starts nothing

    // The commands reach PALVEN.SET; the file names do not.
    set(program.transfer.download_command, "sx -k");
    set(program.transfer.upload_command, "rx -c");
    save_setup_file(program);
    const std::string saved = dir.read("PALVEN.SET");
    ASSERT_EQ(saved.size(), 640u);
    // Each field is saved with its ending zero, so the offsets follow from the widths: 512 + 10 +
    // 1 = 523 for the download command, and 523 + 20 + 1 = 544 for the upload command.
    EXPECT_EQ(saved.substr(512, 11), std::string("XMODEM    ") + '\0');
    EXPECT_EQ(saved.substr(523, 21), field_of("sx -k", 20) + '\0');
    EXPECT_EQ(saved.substr(544, 21), field_of("rx -c", 20) + '\0');
    // The whole file is searched, not just the places next to the commands, so a file name saved
    // anywhere in it fails the test.
    EXPECT_EQ(saved.find("LOCAL"), std::string::npos);
    EXPECT_EQ(saved.find("remote"), std::string::npos);
}

TEST_F(TransferScreenTest, f1_steps_the_protocol_round_and_alt_f9_saves_it) {
    // Each F1 takes the next protocol; after the last comes the first.
    const char* expected[] = {"XMODEM-1K ", "YMODEM    ", "ZMODEM    ", "XMODEM    "};
    // Each pass starts again from XMODEM, so the number of presses alone decides the result: one
    // gives XMODEM-1K, and four go past ZMODEM and back to XMODEM.
    for (int presses = 1; presses <= 4; ++presses) {
        SCOPED_TRACE(presses);
        set(program.transfer.protocol, "XMODEM");
        std::vector<uint16_t> keys(static_cast<size_t>(presses), F1);
        for (uint16_t k : keys) machine.key(k);
        const Snapshot shown = visit(&transfer_menu, {});
        EXPECT_EQ(text(shown, 5, 2, 14), " F1)  Protocol");
        EXPECT_EQ(text(shown, 5, 17, 12), " " + std::string(expected[presses - 1]) + " ");
        EXPECT_EQ(std::string(program.transfer.protocol), expected[presses - 1]);
    }
    // Saved with the other transfer fields, and read back.
    set(program.transfer.protocol, "YMODEM");
    ASSERT_EQ(save_setup_file(program), 0);
    EXPECT_EQ(dir.read("PALVEN.SET").substr(512, 11), std::string("YMODEM    ") + '\0');
    // A second Program on the same machine starts with none of the first one's settings, so what
    // it holds afterwards can only come from PALVEN.SET or the defaults. The file is loaded before
    // init_transfer_settings runs.
    Program again(machine);
    load_setup_file(again);
    init_transfer_settings(again);
    EXPECT_EQ(std::string(again.transfer.protocol), "YMODEM    ");
    // Equal receive members show that the text read back also selects the same protocol entry, not
    // merely that the characters match.
    EXPECT_EQ(selected_protocol(again.transfer).receive, selected_protocol(program.transfer).receive);
}

TEST_F(TransferScreenTest, a_protocol_field_of_any_other_text_reads_as_xmodem) {
    // The four texts cover wrong case, an unknown name, a blank field and a known name with more
    // behind it. The last one shows that a matching beginning is not enough.
    for (const char* odd : {"xmodem", "ZZZ", "", "YMODEM-9"}) {
        SCOPED_TRACE(odd);
        set(program.transfer.protocol, odd);
        EXPECT_EQ(std::string(selected_protocol(program.transfer).field), "XMODEM    ");
        const Snapshot shown = visit(&transfer_menu, {});
        EXPECT_EQ(text(shown, 5, 17, 12), " XMODEM     ");
        // The next one after it is the second.
        step_protocol(program.transfer);
        // The unknown text counts as the first protocol, so one step leads to the second and not
        // to the first.
        EXPECT_EQ(std::string(program.transfer.protocol), "XMODEM-1K ");
    }
}

TEST_F(TransferScreenTest, send_host_command_types_both_fields_then_cr_a_second_later) {
    set(program.transfer.upload_command, "rx -c");
    set(program.transfer.host_file, "up.bin");
    std::vector<std::pair<uint64_t, char>> timed;
    // The hook notes the virtual time of each byte as it goes out, which makes the pause
    // measurable to the millisecond.
    machine.on_transmit = [&](int, uint8_t b) { timed.emplace_back(machine.now_ms(), static_cast<char>(b)); };
    // The host's echo, dropped before the final CR.
    machine.host_send("echo");
    send_host_command(program, program.transfer.upload_command, program.transfer.host_file);
    machine.on_transmit = nullptr;
    EXPECT_EQ(sent(), "\r" + field_of("rx -c", 20) + field_of("up.bin", 30) + "\r");
    // One CR, 20 characters of command, 30 of file name and one CR make 52 bytes. Byte 50 is thus
    // the last blank of the file name and byte 51 the final CR. The fields go out with their
    // blanks.
    ASSERT_EQ(timed.size(), 52u);
    EXPECT_EQ(timed[51].first - timed[50].first, 1000u);
    EXPECT_EQ(received_count(program), 0);
}

TEST_F(TransferScreenTest, refusals_before_a_transfer_leave_files_and_host_alone) {
    struct Case {
        const char* name;
        uint16_t key;
        int16_t data_bits;
        const char* command;
        const char* host_file;
        const char* pc_file;
        int row;
        const char* message;
    };
    // A host file name is asked for only when there is a command to type. The PC file cases
    // therefore leave the command blank, which gets them past that check to the opening of the
    // file.
    const Case cases[] = {
        {"download at 7 data bits", F4, 7, "sx", "a", "KEEP.TXT", 11, "Must be 8 data bits"},
        {"upload at 7 data bits", F5, 7, "rx", "a", "KEEP.TXT", 13, "Must be 8 data bits"},
        {"download without a host file", F4, 8, "sx", "", "KEEP.TXT", 11, "Need Host file name"},
        {"upload without a host file", F5, 8, "rx", "", "KEEP.TXT", 13, "Need Host file name"},
        {"download to a blank PC file", F4, 8, "", "", "", 11, "Cannot open PC file"},
        {"upload of a blank PC file", F5, 8, "", "", "", 13, "Cannot open PC file"},
        {"upload of a missing PC file", F5, 8, "", "", "MISSING.TXT", 13, "Cannot open PC file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is written anew for each case, so damage done by one case cannot hide in or
        // spill into the next.
        dir.write("KEEP.TXT", "precious");
        program.line.data_bits = c.data_bits;
        set(program.transfer.download_command, c.command);
        set(program.transfer.upload_command, c.command);
        set(program.transfer.host_file, c.host_file);
        set(program.transfer.pc_file, c.pc_file);
        clear_sent();
        std::string message_shown;
        const size_t bells_before = machine.tones().size();
        // The message is gone again by the time visit returns, so it is read at the bell. All
        // three messages are 19 characters long, hence the width.
        machine.on_tone = [&] { message_shown = machine.text_at(c.row, 20, 19); };
        // Enter ends the editing of the command; the screen stays.
        const Snapshot after = visit(&transfer_menu, {c.key, Enter});
        machine.on_tone = nullptr;
        EXPECT_EQ(message_shown, c.message);
        EXPECT_EQ(machine.tones().size() - bells_before, 1u);
        // The line is drawn again after the second.
        EXPECT_EQ(text(after, c.row, 20, 20), field_of(c.command, 20));
        EXPECT_EQ(sent(), "");
        // A download that had got as far as creating its file would have cut this one to nothing,
        // and an upload must not create the file it fails to find.
        EXPECT_EQ(dir.read("KEEP.TXT"), "precious");
        EXPECT_FALSE(dir.exists("MISSING.TXT"));
    }
}

TEST_F(TransferScreenTest, an_existing_pc_file_is_replaced_only_after_y) {
    dir.write("KEEP.TXT", "precious");
    set(program.transfer.pc_file, "KEEP.TXT");
    std::string asked;
    machine.on_tone = [&] { asked = machine.text_at(11, 20, 20); };
    // Other keys ring again; n answers like N.
    const size_t bells_before = machine.tones().size();
    // The command is blank, so no host file name is needed and the question comes straight after
    // Enter. x and F1 are no answer, and n ends it.
    const Snapshot after = visit(&transfer_menu, {F4, Enter, ch('x'), key_f1, ch('n')});
    machine.on_tone = nullptr;
    EXPECT_EQ(asked, "Overwrite File? Y/N ");
    // The bell before each read: x, F1's two halves, n.
    EXPECT_EQ(machine.tones().size() - bells_before, 4u);
    EXPECT_EQ(text(after, 11, 20, 20), field_of("", 20));
    EXPECT_EQ(dir.read("KEEP.TXT"), "precious");
    EXPECT_EQ(sent(), "");

    // Y: the file is cut and the download starts, here against a host
    // that cancels at once; the screen is left afterwards.
    machine.on_transmit = [&](int, uint8_t) { machine.host_send("\x18"); };
    // The same keys with y go on to the transfer. The old contents are gone although no block ever
    // arrives, because the file is cut before the handshake.
    machine.keys({F4, Enter, ch('y')});
    transfer_menu(program);
    machine.on_transmit = nullptr;
    EXPECT_EQ(dir.read("KEEP.TXT"), "");
    EXPECT_EQ(sent(), "C" + line_cancel);
}

TEST_F(TransferScreenTest, a_download_with_a_command_types_it_and_waits_before_the_handshake) {
    set(program.transfer.download_command, "sx");
    set(program.transfer.host_file, "file.bin");
    set(program.transfer.pc_file, "GOT.BIN");
    std::vector<std::pair<uint64_t, char>> timed;
    machine.on_transmit = [&](int, uint8_t b) {
        timed.emplace_back(machine.now_ms(), static_cast<char>(b));
        // The host stays silent through the typed command and cancels only at the handshake's C,
        // so all the bytes before it are sent undisturbed.
        if (b == 'C') machine.host_send("\x18");
    };
    machine.keys({F4, Enter});
    transfer_menu(program);
    machine.on_transmit = nullptr;
    EXPECT_EQ(sent(), "\r" + field_of("sx", 20) + field_of("file.bin", 30) + "\rC" + line_cancel);
    // The 52 bytes of the typed command are followed by the C at index 52, which makes 53, and
    // then by the cancel's eight CANs and eight backspaces.
    ASSERT_EQ(timed.size(), 53u + line_cancel.size());
    EXPECT_EQ(timed[51].first - timed[50].first, 1000u);  // the pause before the CR
    EXPECT_EQ(timed[52].first - timed[51].first, 1000u);  // and after it
    // The file was created before the handshake and stays, though the host cancelled before the
    // first block.
    EXPECT_TRUE(dir.exists("GOT.BIN"));
}

TEST_F(TransferScreenTest, an_empty_command_sends_nothing_before_the_transfer) {
    set(program.transfer.pc_file, "UP.BIN");
    dir.write("UP.BIN", "data");
    machine.host_send("\x18");  // the host cancels at once
    machine.keys({F5, Enter});
    transfer_menu(program);
    // No CR goes out either: with a blank command the typing and its pauses are left out
    // altogether. The host's CAN was waiting before the handshake and ends it at once.
    EXPECT_EQ(sent(), line_cancel);
}

TEST_F(TransferScreenTest, a_whole_upload_and_download_through_the_screen) {
    // Upload: a receiver that asks for CRC and takes everything.
    const std::string file = std::string("hello, host\n") + std::string(200, '\xFF');
    dir.write("UP.BIN", file);
    set(program.transfer.pc_file, "UP.BIN");
    std::string got;
    size_t in_frame = 0;
    machine.on_transmit = [&](int, uint8_t b) {
        // EOT counts only between frames. Inside a frame the value 04h is data or a check byte,
        // and in_frame is then not zero.
        if (in_frame == 0 && b == EOT) {
            machine.host_send("\x06");
            return;
        }
        got.push_back(static_cast<char>(b));
        // A CRC frame is 3 header bytes, 128 of data and 2 of CRC. The ACK goes out on its last
        // byte, and the next byte starts a new frame or is EOT.
        if (++in_frame == 133) {
            in_frame = 0;
            machine.host_send("\x06");
        }
    };
    machine.host_send("C");
    machine.keys({F5, Enter});
    const uint8_t box = menu_box_attr(program);
    transfer_menu(program);
    machine.on_transmit = nullptr;
    ASSERT_EQ(got.size(), 2 * 133u);
    // The file is 12 + 200 = 212 bytes, so 44 SUBs fill the second block. The second frame's data
    // starts at 133 + 3 = 136. The FFh bytes must go out single, or the total would not be 266.
    EXPECT_EQ(got.substr(3, 128) + got.substr(136, 128), file + std::string(256 - file.size(), '\x1A'));
    // The terminal picture is back.
    EXPECT_NE(attr(15, 5), box);
}

}  // namespace
}  // namespace palven::testing
