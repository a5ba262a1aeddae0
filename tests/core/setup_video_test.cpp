// The Video screen: snow wait, colours, the tone on the monochrome adapter
// and the colours applied on leaving.

#include <cstring>

#include "setup_fixture.h"

namespace palven::testing {
namespace {

using VideoTest = SetupTest;

// Checks video_menu on a colour adapter and on a monochrome one. Function keys change the values
// in program.video at once, while the attributes in program.screen follow only when the screen is
// left after a colour key. The tests therefore compare three things: the drawn fields, the stored
// colour numbers, and the attributes that later text gets. An attribute byte holds the background
// in its high half and the foreground in its low half, so white (15) on blue (1) is 1Fh.
TEST_F(VideoTest, draws_snow_and_colour_names) {
    const Snapshot shown = visit(&video_menu, {});
    EXPECT_EQ(picture(shown, 4, 10, 42), R"(
 4 |                                          |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwb|
 5 |   F1)  Video Snow Retrace Wait  OFF      |
   |wwhhhhhhhhhhhhhhhhhhhhhhhhhhhhhwbbbbbwwwwb|
 6 |                                          |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwb|
 7 |   F2)  Foreground Color  WHITE           |
   |wwhhhhhhhhhhhhhhhhhhhhhhwbbbbbbbbbbbbbbwwb|
 8 |                                          |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwb|
 9 |   F3)  Background Color  BLUE            |
   |wwhhhhhhhhhhhhhhhhhhhhhhwbbbbbbbbbbbwwwwwb|
10 |                                          |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwb|
)");
}

TEST_F(VideoTest, colour_keys_step_and_wrap) {
    struct Case {
        const char* name;
        uint8_t foreground, background;
        std::initializer_list<uint16_t> keys;
        const char* foreground_field;
        const char* background_field;
        uint8_t foreground_after, background_after;
    };
    // The foreground steps through 0 to 15 and the background through 0 to 7; a step from the last
    // value, or from a number past it, gives 0. So foreground 15 and 200 both go to 0, and so do
    // background 7, 14 and 99.
    const Case cases[] = {
        {"white wraps to black", 15, 0, {F2}, " BLACK        ", " BLACK     ", 0, 0},
        {"black background steps to blue", 15, 0, {F3}, " WHITE        ", " BLUE      ", 15, 1},
        {"light gray background wraps to black", 7, 7, {F3}, " LIGHTGRAY    ", " BLACK     ", 7, 0},
        {"a yellow background from the host steps to black, not white", 7, 14, {F3}, " LIGHTGRAY    ",
         " BLACK     ", 7, 0},
        {"sixteen steps bring the foreground back", 4, 0,
         {F2, F2, F2, F2, F2, F2, F2, F2, F2, F2, F2, F2, F2, F2, F2, F2}, " RED          ", " BLACK     ", 4, 0},
        {"a foreground past the table steps to black", 200, 3, {F2}, " BLACK        ", " CYAN      ", 0, 3},
        {"a background past the table steps to black", 2, 99, {F3}, " GREEN        ", " BLACK     ", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both colours are set afresh because the visit of the case before left its own result in
        // the program.
        program.video.foreground = c.foreground;
        program.video.background = c.background;
        const Snapshot shown = visit(&video_menu, c.keys);
        // The expected strings are padded to the full field, 14 columns here and 11 below, so the
        // tail of a longer name left behind by a redraw would fail the comparison.
        EXPECT_EQ(text(shown, 7, 25, 14), c.foreground_field);
        EXPECT_EQ(text(shown, 9, 25, 11), c.background_field);
        EXPECT_EQ(program.video.foreground, c.foreground_after);
        EXPECT_EQ(program.video.background, c.background_after);
    }
}

TEST_F(VideoTest, names_of_any_colour_number_stay_in_the_window) {
    program.video.foreground = 200;
    program.video.background = 14;
    const Snapshot shown = visit(&video_menu, {});
    EXPECT_EQ(text(shown, 9, 25, 11), " YELLOW    ");
    // The field is a blank, the name and blanks up to 14 columns; a name of eight letters gets
    // five. The subtraction is unsigned, so this holds only for names of at most 13 letters.
    EXPECT_EQ(text(shown, 7, 25, 14), std::string(" ") + colour_name(200) + std::string(13 - std::strlen(colour_name(200)), ' '));
}

// A background name wider than its field (from a file) is covered on redraw.
TEST_F(VideoTest, background_redraw_covers_a_longer_name) {
    program.video.background = 13;  // LIGHTMAGENTA
    const Snapshot before = visit(&video_menu, {});
    EXPECT_EQ(text(before, 9, 25, 14), " LIGHTMAGENTA ");
    program.video.background = 13;
    const Snapshot shown = visit(&video_menu, {F3});
    // The long name covered columns 25 to 38, but the field for BLACK ends at 35. Columns 36 to 38
    // must therefore be back in the window's attribute, shown as w.
    EXPECT_EQ(picture(shown, 9, 9, 42), R"(
 9 |   F3)  Background Color  BLACK           |
   |wwhhhhhhhhhhhhhhhhhhhhhhwbbbbbbbbbbbwwwwwb|
)");
}

TEST_F(VideoTest, colours_are_applied_on_leaving_after_a_colour_key_only) {
    // The host's reverse rendition stands until the colours are applied again.
    host("\x1b[7mX");
    const uint8_t reverse = program.screen.current_attr;
    // Unless the two attributes differ, the checks below could not tell whether the colours were
    // applied.
    ASSERT_NE(reverse, program.screen.base_attr);

    // Two presses of F1 put the snow wait back and touch no colour, so the host's attribute has to
    // survive the visit.
    visit(&video_menu, {F1, F1});
    EXPECT_EQ(program.screen.current_attr, reverse);

    // Sixteen steps leave the colour as it was and still apply it.
    visit(&video_menu, {F2, F2, F2, F2, F2, F2, F2, F2, F2, F2, F2, F2, F2, F2, F2, F2});
    EXPECT_EQ(program.video.foreground, 15);
    EXPECT_EQ(program.screen.current_attr, 0x1F);
    EXPECT_EQ(program.screen.base_attr, 0x1F);

    visit(&video_menu, {F3});
    // The background stepped from 1 to 2 and the foreground is still 15, which makes 2Fh.
    EXPECT_EQ(program.screen.base_attr, 0x2F);
    EXPECT_EQ(program.screen.normal_attr, 0x2F);
    // Text already on the screen keeps its attributes.
    EXPECT_EQ(cell(1, 0), 'X');
    EXPECT_EQ(attr(1, 0), reverse);
}

// The screen shows and steps the user's colours; leaving it with a change
// puts them in force over any the host chose.
TEST_F(VideoTest, shows_and_edits_the_users_colours_not_the_hosts) {
    host("\x1b[31;42m");
    const Snapshot shown = visit(&video_menu, {F2});
    EXPECT_EQ(text(shown, 7, 25, 9), " BLACK   ");
    EXPECT_EQ(text(shown, 9, 25, 6), " BLUE ");
    EXPECT_EQ(program.video.foreground, 0);
    // F2 took the user's foreground from 15 to 0 and the background is still 1, so the attribute
    // is 10h, with nothing of the host's red on green.
    EXPECT_EQ(program.screen.normal_attr, 0x10);
    host("X");
    EXPECT_EQ(attr(1, 0), 0x10);
}

TEST_F(VideoTest, snow_wait_toggles_on_a_colour_adapter) {
    Snapshot shown = visit(&video_menu, {F1});
    EXPECT_EQ(text(shown, 5, 32, 5), " ON  ");
    EXPECT_EQ(program.video.snow_wait, 1);
    shown = visit(&video_menu, {F1});
    EXPECT_EQ(text(shown, 5, 32, 5), " OFF ");
    EXPECT_EQ(program.video.snow_wait, 0);
    EXPECT_EQ(tones_of(324), 0);
}

// The adapter is handed to the fixture's constructor, so another adapter needs a fixture class of
// its own.
class MonoVideoTest : public SetupTest {
protected:
    MonoVideoTest() : SetupTest(Adapter::mono) {}
};

TEST_F(MonoVideoTest, snow_wait_is_refused_with_a_tone_every_time) {
    // A value set by hand serves as a marker: applying the colours on leaving would replace it.
    program.screen.current_attr = 0x09;
    const Snapshot shown = visit(&video_menu, {F1, F1, F1});
    EXPECT_EQ(text(shown, 5, 32, 5), " OFF ");
    EXPECT_EQ(program.video.snow_wait, 0);
    ASSERT_EQ(tones_of(324), 3);
    for (const SimTone& t : machine.tones()) {
        // Tones of another pitch may stand in the same list, so only those of 324 Hz are measured.
        if (t.hertz == 324) {
            EXPECT_EQ(t.ms, 400u);
        }
    }
    // Only F1: no colours applied.
    EXPECT_EQ(program.screen.current_attr, 0x09);
}

}  // namespace
}  // namespace palven::testing
