// The video start-up and the attribute model: renditions on the colour and
// the monochrome adapter, screen reversal, start-up colours and snow wait.

#include "terminal_support.h"

namespace palven::testing {
namespace {

// Drives the emulated program on a simulated machine and compares attribute bytes, both those held
// in program.screen and those in video memory. The rendition tests turn tables of steps into
// start, add and remove calls through run_steps, on a program that the fixture has already
// started. The reversal tests fill video memory first, then switch the screen over and back. The
// start-up tests build their own machine, because the cursor, the screen cell and the setup file
// must be in place before initialise reads them.
enum class Op { start, add, remove };

struct Step {
    Op op;
    uint8_t code;
    uint8_t expected;  // current_attr afterwards
};

// Steps are cumulative: each expected byte depends on the renditions left active by the steps
// before it. Every sequence here opens with a start, which discards whatever the previous sequence
// left on the shared program.
struct Sequence {
    const char* name;
    uint8_t normal;  // normal_attr (and base_attr) to begin with
    std::vector<Step> steps;
};

void run_steps(Program& p, const Sequence& s) {
    SCOPED_TRACE(s.name);
    // The byte is split the way the adapter reads it, so 1Fh gives foreground 15 and background 1.
    // apply_colours then rebuilds normal_attr and base_attr from the two halves, which is why they
    // must be stored before the call.
    p.video.foreground = s.normal & 0x0F;
    p.video.background = static_cast<uint8_t>(s.normal >> 4);
    apply_colours(p);
    int i = 0;
    for (const Step& step : s.steps) {
        // Names the failing step by its index from 0, inside the trace of the sequence name.
        SCOPED_TRACE("step " + std::to_string(i++));
        switch (step.op) {
        case Op::start: start_attribute(p, step.code); break;
        case Op::add: add_attribute(p, step.code); break;
        case Op::remove: remove_attribute(p, step.code); break;
        }
        EXPECT_EQ(p.screen.current_attr, step.expected);
    }
}

class ColourAttributes : public ProgramTest {
protected:
    void SetUp() override { start(); }
};

// The adapter has to be chosen in the constructor, before SetUp starts the program on it, since
// the attribute rules differ: underline is a real attribute here, while the colour adapter shows
// it as reverse.
class MonoAttributes : public ProgramTest {
protected:
    MonoAttributes() : ProgramTest(Adapter::mono) {}
    void SetUp() override { start(); }
};

// Plain and blink drop the intensity of a bright normal colour (1Fh gives 17h and 97h), but bold,
// reverse and underline show it. Underline and reverse count as one rendition on colour: after
// both are added to bold, removing underline alone goes from 78h straight back to 0Fh.
TEST_F(ColourAttributes, renditions) {
    const Sequence sequences[] = {
        {"07 plain", 0x07, {{Op::start, ATTR_PLAIN, 0x07}}},
        {"07 bold", 0x07, {{Op::start, ATTR_BOLD, 0x0F}}},
        {"07 underline shows as reverse", 0x07, {{Op::start, ATTR_UNDERLINE, 0x70}}},
        {"07 reverse", 0x07, {{Op::start, ATTR_REVERSE, 0x70}}},
        {"07 blink", 0x07, {{Op::start, ATTR_BLINK, 0x87}}},
        {"07 unknown code is plain", 0x07, {{Op::start, 0x01, 0x07}, {Op::start, 0xFF, 0x07}}},
        {"1F plain drops the intensity", 0x1F, {{Op::start, ATTR_PLAIN, 0x17}}},
        {"1F bold", 0x1F, {{Op::start, ATTR_BOLD, 0x1F}}},
        {"1F reverse", 0x1F, {{Op::start, ATTR_REVERSE, 0x79}}},
        {"1F underline", 0x1F, {{Op::start, ATTR_UNDERLINE, 0x79}}},
        {"1F blink", 0x1F, {{Op::start, ATTR_BLINK, 0x97}}},
        {"bold, underline, reverse again, underline off",
         0x07,
         {{Op::start, ATTR_BOLD, 0x0F},
          {Op::add, ATTR_UNDERLINE, 0x78},
          {Op::add, ATTR_REVERSE, 0x78},
          {Op::remove, ATTR_UNDERLINE, 0x0F}}},
        {"blink and bold on and off",
         0x07,
         {{Op::start, ATTR_PLAIN, 0x07},
          {Op::add, ATTR_BLINK, 0x87},
          {Op::add, ATTR_BOLD, 0x8F},
          {Op::remove, ATTR_BLINK, 0x0F},
          {Op::remove, ATTR_REVERSE, 0x0F},  // not active: nothing
          {Op::remove, ATTR_BOLD, 0x07},
          {Op::add, 0x33, 0x07},
          {Op::remove, 0x33, 0x07}}},
    };
    for (const Sequence& s : sequences) run_steps(program, s);
}

// Only the three low bits of each half change places; the intensity bit stays in the low half. For
// 14 on 4 (4Eh), colour 6 moves to the background and 4 to the foreground, and the kept 08h makes
// that 0Ch, hence 6Ch.
TEST_F(ColourAttributes, highlight_is_the_reversed_normal_colours) {
    struct Case {
        uint8_t foreground, background, highlight;
    };
    for (const Case c : {Case{7, 0, 0x70}, Case{15, 1, 0x79}, Case{14, 4, 0x6C}}) {
        SCOPED_TRACE(std::to_string(c.foreground) + " on " + std::to_string(c.background));
        program.video.foreground = c.foreground;
        program.video.background = c.background;
        apply_colours(program);
        const uint8_t normal = static_cast<uint8_t>(c.background << 4 | c.foreground);
        EXPECT_EQ(program.screen.normal_attr, normal);
        EXPECT_EQ(program.screen.base_attr, normal);
        EXPECT_EQ(program.screen.current_attr, normal);
        EXPECT_EQ(program.screen.highlight_attr, c.highlight);
    }
}

// Underline is foreground 1 and combines with the others: 70h reversed, 78h with bold, 79h with
// underline as well. Unlike on colour, removing underline leaves reverse active, so the byte
// returns to 78h and not to 0Fh.
TEST_F(MonoAttributes, renditions) {
    const Sequence sequences[] = {
        {"underline", 0x07, {{Op::start, ATTR_UNDERLINE, 0x01}}},
        {"reverse, bold, underline on and off",
         0x07,
         {{Op::start, ATTR_REVERSE, 0x70},
          {Op::add, ATTR_BOLD, 0x78},
          {Op::add, ATTR_UNDERLINE, 0x79},
          {Op::remove, ATTR_UNDERLINE, 0x78},
          {Op::remove, ATTR_REVERSE, 0x0F},
          {Op::remove, ATTR_BOLD, 0x07}}},
        {"bold then underline is bright underline", 0x07, {{Op::start, ATTR_BOLD, 0x0F}, {Op::add, ATTR_UNDERLINE, 0x09}}},
        {"blink underline", 0x07, {{Op::start, ATTR_BLINK, 0x87}, {Op::add, ATTR_UNDERLINE, 0x81}}},
    };
    for (const Sequence& s : sequences) run_steps(program, s);
    EXPECT_EQ(program.screen.highlight_attr, 0x70);
}

TEST_F(ColourAttributes, reversing_the_screen_swaps_colours_and_twice_restores_every_cell) {
    uint8_t* video = machine.video_memory(machine.video_segment());
    for (int i = 0; i < 25 * 80; ++i) {
        video[i * 2] = static_cast<uint8_t>(i * 13);
        // The cast wraps at 256, so the 2000 cells hold all 256 attribute values several times
        // over, and the round trip below is checked for each of them.
        video[i * 2 + 1] = static_cast<uint8_t>(i);  // every attribute, status line included
    }
    // Two known values for the exact checks below. Each cell is a character byte followed by its
    // attribute, hence the times two plus one.
    video[(5 * 80) * 2 + 1] = 0x1F;
    video[(5 * 80 + 1) * 2 + 1] = 0x87;
    const std::vector<uint8_t> before(machine.screen(), machine.screen() + 4000);

    set_screen_reversed(program, 1);
    EXPECT_EQ(program.modes.screen_reversed, 1);
    EXPECT_EQ(attr(5, 0), 0x79);
    // Blink stays in bit 7 while the colours swap: 87h is 7 on 0 with blink, and becomes 0 on 7
    // with blink, F0h.
    EXPECT_EQ(attr(5, 1), 0xF0);
    EXPECT_EQ(attr(0, 0), 0x00);
    EXPECT_EQ(attr(0, 7), 0x70);  // attribute 07h in row 0
    EXPECT_EQ(program.screen.normal_attr, 0x70);
    EXPECT_EQ(program.screen.current_attr, 0x70);
    // base_attr keeps the unreversed colours while normal_attr and current_attr follow the
    // reversal. The highlight does not flip either, so it equals the normal attribute while the
    // screen is reversed.
    EXPECT_EQ(program.screen.base_attr, 0x07);
    EXPECT_EQ(program.screen.highlight_attr, 0x70);
    // Even offsets are the characters, which must survive the swap untouched.
    for (int i = 0; i < 25 * 80; ++i) ASSERT_EQ(machine.screen()[i * 2], before[static_cast<size_t>(i * 2)]);

    // Asking again for the state already in force changes nothing.
    const std::vector<uint8_t> reversed(machine.screen(), machine.screen() + 4000);
    // Any nonzero value means reversed, so 5 is the state already set by 1. Swapping again here
    // would put the original colours back.
    set_screen_reversed(program, 5);
    EXPECT_EQ(std::vector<uint8_t>(machine.screen(), machine.screen() + 4000), reversed);
    EXPECT_EQ(program.screen.normal_attr, 0x70);

    set_screen_reversed(program, 0);
    EXPECT_EQ(program.modes.screen_reversed, 0);
    EXPECT_TRUE(std::vector<uint8_t>(machine.screen(), machine.screen() + 4000) == before);
    EXPECT_EQ(program.screen.normal_attr, 0x07);
    set_screen_reversed(program, 0);
    EXPECT_TRUE(std::vector<uint8_t>(machine.screen(), machine.screen() + 4000) == before);
}

// Reversal is not a plain swap of halves here: underlined 01h becomes 71h, keeping its underline,
// and 00h and 80h stay as they are. Values outside the forms this display distinguishes are not
// restored by a second reversal: 02h is read as normal text, turns into 70h and comes back as 07h.
TEST_F(MonoAttributes, reversing_the_screen_reads_attributes_as_the_monochrome_display_does) {
    struct Case {
        uint8_t attribute, once, twice;
    };
    const Case cases[] = {
        {0x01, 0x71, 0x01}, {0x71, 0x01, 0x71}, {0x07, 0x70, 0x07}, {0x0F, 0x78, 0x0F}, {0x87, 0xF0, 0x87},
        {0x00, 0x00, 0x00}, {0x09, 0x79, 0x09}, {0x70, 0x07, 0x70}, {0x78, 0x0F, 0x78}, {0x79, 0x09, 0x79},
        {0x80, 0x80, 0x80}, {0x81, 0xF1, 0x81}, {0x89, 0xF9, 0x89}, {0x8F, 0xF8, 0x8F}, {0xF0, 0x87, 0xF0},
        {0xF1, 0x81, 0xF1}, {0xF8, 0x8F, 0xF8}, {0xF9, 0x89, 0xF9},
        {0x02, 0x70, 0x07},  // other values are normalised by the split
    };
    uint8_t* video = machine.video_memory(machine.video_segment());
    for (size_t i = 0; i < std::size(cases); ++i) video[(10 * 80 + i) * 2 + 1] = cases[i].attribute;
    // The once and twice columns assume normal colours of 07h, so the test stops here if start-up
    // chose others.
    ASSERT_EQ(program.screen.base_attr, 0x07);
    set_screen_reversed(program, 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The cast makes the trace print a number; a uint8_t would be printed as a character.
        SCOPED_TRACE(static_cast<int>(cases[i].attribute));
        EXPECT_EQ(attr(10, static_cast<int>(i)), cases[i].once);
    }
    set_screen_reversed(program, 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(static_cast<int>(cases[i].attribute));
        EXPECT_EQ(attr(10, static_cast<int>(i)), cases[i].twice);
    }
}

// Without a setup file the terminal keeps the colours the user had: those of
// the cell under the cursor at start-up.
TEST(VideoStartUp, colours_come_from_the_cell_under_the_cursor_without_a_setup_file) {
    struct Case {
        Adapter adapter;
        uint8_t attribute;
        uint8_t foreground, background, highlight;
    };
    // The whole byte is taken over, bit 7 included: 9Eh gives background 9, not 1 with blink split
    // off. Its highlight keeps both high bits in place while 6 and 1 swap, giving E9h.
    const Case cases[] = {
        {Adapter::vga, 0x1E, 0x0E, 0x01, 0x69},
        {Adapter::cga, 0x9E, 0x0E, 0x09, 0xE9},
        {Adapter::vga, 0x07, 0x07, 0x00, 0x70},
        {Adapter::mono, 0x07, 0x07, 0x00, 0x70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.attribute));
        TempDir dir;
        SimMachine machine(c.adapter);
        machine.set_current_directory(dir.path());
        // The DOS cursor at row 5, column 10 over a cell of that attribute.
        machine.bios_video(Registers{.ax = 0x0200, .dx = 5 << 8 | 10});
        // Must precede initialise, which reads this cell. Row 5, column 10 is cell 410, so its
        // attribute is at offset 821.
        machine.video_memory(machine.video_segment())[(5 * 80 + 10) * 2 + 1] = c.attribute;
        Program program(machine);
        initialise(program);
        EXPECT_EQ(program.video.foreground, c.foreground);
        EXPECT_EQ(program.video.background, c.background);
        EXPECT_EQ(program.screen.normal_attr, c.attribute);
        EXPECT_EQ(program.screen.base_attr, c.attribute);
        EXPECT_EQ(program.screen.highlight_attr, c.highlight);
        // The status line in the highlight, the terminal's rows in the colours.
        EXPECT_EQ(machine.attr_at(0, 0), c.highlight);
        EXPECT_EQ(machine.attr_at(0, 79), c.highlight);
        EXPECT_EQ(machine.attr_at(12, 40), c.attribute);
        EXPECT_EQ(machine.text_at(0, 0, 80), std::string(idle_status_text));
    }
}

// Without a file only the CGA waits. A file value overrides that choice in both directions on the
// colour adapters, but the monochrome adapter stays at 0 even when the file asks for the wait.
TEST(VideoStartUp, snow_wait_by_adapter_and_setup_file) {
    struct Case {
        const char* name;
        Adapter adapter;
        int in_file;  // -1: no setup file
        uint8_t snow_wait;
    };
    const Case cases[] = {
        {"vga, no file", Adapter::vga, -1, 0},  {"ega, no file", Adapter::ega, -1, 0},
        {"cga, no file", Adapter::cga, -1, 1},  {"mono, no file", Adapter::mono, -1, 0},
        {"vga, file on", Adapter::vga, 1, 1},   {"cga, file off", Adapter::cga, 0, 0},
        {"mono, file on", Adapter::mono, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.in_file >= 0) {
            SetupFile file;
            // Byte 128 of the setup file holds the snow setting. The file has to be in the
            // machine's current directory before initialise runs.
            file.bytes[128] = static_cast<char>(c.in_file);
            dir.write("PALVEN.SET", file.bytes);
        }
        SimMachine machine(c.adapter);
        machine.set_current_directory(dir.path());
        Program program(machine);
        initialise(program);
        EXPECT_EQ(program.video.snow_wait, c.snow_wait);
        // BIOS mode 7 is monochrome 80-column text, mode 3 its colour counterpart.
        EXPECT_EQ(program.screen.video_mode, c.adapter == Adapter::mono ? 7 : 3);
        EXPECT_EQ(program.screen.physical_columns, 80);
        ASSERT_TRUE(program.screen.save_buffer);
        // Room for one full page: 25 rows of 80 cells at two bytes each.
        EXPECT_EQ(program.screen.save_buffer_size, 4000u);
    }
}

TEST(VideoStartUp, colours_from_the_setup_file_override_the_screen) {
    TempDir dir;
    SetupFile file;
    // Bytes 129 and 130 are the foreground and background, so 15 and 1 combine to 1Fh.
    file.bytes[129] = 15;
    file.bytes[130] = 1;
    dir.write("PALVEN.SET", file.bytes);
    SimMachine machine;
    machine.set_current_directory(dir.path());
    Program program(machine);
    initialise(program);
    EXPECT_EQ(program.screen.normal_attr, 0x1F);
    EXPECT_EQ(program.screen.highlight_attr, 0x79);
    // Reset started plain text, which drops the intensity.
    EXPECT_EQ(program.screen.current_attr, 0x17);
    EXPECT_EQ(machine.attr_at(0, 10), 0x79);
    // Rows are cleared with the full normal attribute, so the empty cell keeps the intensity that
    // current_attr has lost.
    EXPECT_EQ(machine.attr_at(3, 10), 0x1F);
}

}  // namespace
}  // namespace palven::testing
