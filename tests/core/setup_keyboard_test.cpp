// The Keyboard screen: three flags that act the moment they are toggled.

#include "setup_fixture.h"

namespace palven::testing {
namespace {

using KeyboardMenuTest = SetupTest;

// Checks keyboard_menu, whose three function keys toggle flags in program.keyboard_settings. The
// tests compare the drawn field with the flag behind it, then look at what the flag does to later
// keys: the click sounded when a key is read, and the byte translate_key sends. The flags outlive
// a visit, so a case may rely on what an earlier visit left.
TEST_F(KeyboardMenuTest, draws_the_defaults) {
    const Snapshot shown = visit(&keyboard_menu, {});
    EXPECT_EQ(picture(shown, 4, 10, 47), R"(
 4 |                                               |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwb|
 5 |   F1)  BackSpace Interpretation  DELETE       |
   |wwhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhwbbbbbbbbbbbwwb|
 6 |                                               |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwb|
 7 |   F2)  KeyClick is  OFF                       |
   |wwhhhhhhhhhhhhhhhhhwbbbbbwwwwwwwwwwwwwwwwwwwwwb|
 8 |                                               |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwb|
 9 |   F3)  Key Pad is set to  NUMERIC             |
   |wwhhhhhhhhhhhhhhhhhhhhhhhwbbbbbbbbbbbbbwwwwwwwb|
10 |                                               |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwb|
)");
}

TEST_F(KeyboardMenuTest, each_key_toggles_its_flag) {
    struct Case {
        const char* name;
        uint16_t key;
        int row, column;
        const char* on;
        const char* off;
        uint8_t KeyboardSettings::*field;
    };
    const Case cases[] = {
        {"F1 backspace", F1, 5, 33, " BACKSPACE ", " DELETE    ", &KeyboardSettings::backspace_mode},
        {"F2 key click", F2, 7, 20, " ON  ", " OFF ", &KeyboardSettings::key_click},
        {"F3 keypad", F3, 9, 26, " APPLICATION ", " NUMERIC     ", &KeyboardSettings::keypad_mode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both texts of a flag have the same width, so comparing that many columns also shows
        // leftovers: the blanks after DELETE must cover the end of BACKSPACE.
        const int width = static_cast<int>(std::string(c.on).size());
        Snapshot shown = visit(&keyboard_menu, {c.key});
        EXPECT_EQ(text(shown, c.row, c.column, width), c.on);
        EXPECT_EQ(program.keyboard_settings.*c.field, 1);
        // The flag is 1 from the visit above, so three presses take it through 0 and 1 to 0.
        shown = visit(&keyboard_menu, {c.key, c.key, c.key});
        EXPECT_EQ(text(shown, c.row, c.column, width), c.off);
        EXPECT_EQ(program.keyboard_settings.*c.field, 0);
    }
}

// The key reader looks at the flag for every key: Esc after F2 clicks.
TEST_F(KeyboardMenuTest, key_click_switched_on_clicks_the_very_next_key) {
    machine.keys({F2, Esc});
    keyboard_menu(program);
    // F2 itself is read while the flag is still 0, so the single tone belongs to Esc.
    EXPECT_EQ(machine.tones().size(), 1u);
}

TEST_F(KeyboardMenuTest, backspace_mode_takes_effect_while_the_screen_is_open) {
    machine.keys({F1});
    machine.on_idle = [&] {
        machine.on_idle = nullptr;
        EXPECT_EQ(program.keyboard_settings.backspace_mode, 1);
        machine.key(Esc);
    };
    keyboard_menu(program);
    clear_sent();
    // The key code has the scan code 0Eh in its high byte and the character 08h in its low byte,
    // which is Backspace. With the mode on, it goes out as 08h.
    translate_key(program, 0x0E08);
    EXPECT_EQ(sent(), "\x08");
}

TEST_F(KeyboardMenuTest, keypad_mode_set_by_the_host_is_shown) {
    host("\x1b=");
    const Snapshot shown = visit(&keyboard_menu, {});
    EXPECT_EQ(text(shown, 9, 26, 13), " APPLICATION ");
}

}  // namespace
}  // namespace palven::testing
