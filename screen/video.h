// The video adapter, the colours and the attribute model.
#pragma once

#include <cstdint>
#include <memory>

namespace palven {

struct Display;

struct VideoSettings {
    uint8_t snow_wait = 0;
    uint8_t foreground = 7;
    uint8_t background = 0;
};

inline constexpr uint8_t ATTR_BOLD = 0x08;
inline constexpr uint8_t ATTR_UNDERLINE = 0x0A;
inline constexpr uint8_t ATTR_BLINK = 0x80;
inline constexpr uint8_t ATTR_REVERSE = 0x70;
inline constexpr uint8_t ATTR_PLAIN = 0x07;

inline constexpr const char* ColourNames[16] = {
    "BLACK", "BLUE", "GREEN", "CYAN", "RED", "MAGENTA", "BROWN", "LIGHTGRAY",
    "DARKGRAY", "LIGHTBLUE", "LIGHTGREEN", "LIGHTCYAN", "LIGHTRED", "LIGHTMAGENTA", "YELLOW", "WHITE",
};

// The name of a colour number; numbers outside the table name nothing.
const char* colour_name(unsigned colour);

struct Screen {
    // Geometry
    uint8_t video_mode = 0;
    uint16_t physical_columns = 80;
    uint16_t screen_rows = 25;
    // Attributes
    uint8_t normal_attr = 0x07;
    uint8_t base_attr = 0x07;
    uint8_t highlight_attr = 0x70;
    uint8_t current_attr = 0x07;
    uint8_t reverse_active = 0;
    // The renditions in force as flags (bold, blink, the monochrome
    // underline), apart from the intensity a colour brings, so that a colour
    // change keeps them.
    uint8_t rendition_flags = 0;
    // The colours a host chose with SGR 30-37 / 40-47, in force over the
    // user's (VideoSettings) until the host gives them back; -1 while the
    // user's colour is in force.
    int8_t host_foreground = -1;
    int8_t host_background = -1;
    // The working values of split_attribute / join_attribute.
    uint8_t colour_part = 0;
    uint8_t flag_part = 0;
    // ScreenSaveBuffer: allocated once by init_video.
    std::unique_ptr<uint8_t[]> save_buffer;
    size_t save_buffer_size = 0;
    uint8_t shadow_buffer = 0;
    // The open direct-access run.
    uint16_t run_segment = 0;
    uint16_t run_start = 0;
    uint8_t* run_pointer = nullptr;
    uint16_t run_count = 0;
    uint8_t run_shadow = 0;
};

// The terminal's rows: below the status line (row 0) to the screen's last.
inline constexpr int first_terminal_row = 1;
inline int last_terminal_row(const Screen& s) { return s.screen_rows - 1; }

bool is_mono(const Display& p);
// Finds the adapter and its mode, sets the colours (the user's from the setup
// file when video_block_applied, else the screen's own), clears the screen and
// draws the status line. False when the screen save buffer could not be had.
bool init_video(Display& p, bool video_block_applied, const char* status_line);
void split_attribute(Display& p, uint8_t attribute);
uint8_t join_attribute(Display& p);
void start_attribute(Display& p, uint8_t code);
void add_attribute(Display& p, uint8_t code);
void remove_attribute(Display& p, uint8_t code);
// Reverses every cell of the screen on a change of DECSCNM; characters the
// terminal still holds in a pending run are its to draw first.
void set_screen_reversed(Display& p, int on);
void apply_colours(Display& p);
// The terminal's text and blanks in the colours the host chose, -1 standing
// for the user's colour. The rendition in force stays; the setup screens and
// the status line keep the user's colours.
void set_host_colours(Display& p, int foreground, int background);
// join(swap(split(a))): the attribute with its colours exchanged.
uint8_t reversed_attribute(Display& p, uint8_t attribute);

}  // namespace palven
