/*
 * Works out the attribute byte that text is written with, from the user's colours, the host's
 * colours and the rendition in force. An attribute is taken apart into colour_part and flag_part,
 * changed there and joined again; both parts are scratch space in Screen that the next split
 * overwrites. normal_attr is the plain text's attribute and current_attr the one with the
 * rendition, while rendition_flags and reverse_active remember the rendition itself, so it can be
 * laid over new colours. init_video has to come first, as it finds the video mode and the screen's
 * size that the rest relies on.
 */
#include "screen/video.h"

#include <new>

#include "screen/display.h"
#include "screen/output.h"

namespace palven {

namespace {

constexpr uint8_t mono_foreground_mask = 0x06;
// A mono adapter underlines when bit 0 is the one foreground colour bit set; on a colour adapter
// the same bit is blue.
constexpr uint8_t underline_flag = 0x01;
constexpr uint8_t bold_flag = 0x08;
constexpr uint8_t blink_flag = 0x80;

// Bold and blink have been moved to flag_part by now, so just the colours change places: 17h
// becomes 71h and a bold character stays bold.
void swap_colours(Screen& s) {
    s.colour_part = static_cast<uint8_t>((s.colour_part >> 4) | (s.colour_part << 4));
}

// A colour adapter shows no underline, so reverse stands in for it. The two are then one state:
// removing either ends both.
bool underline_is_reverse(const Display& p) { return !is_mono(p); }

// The colours in force on the terminal's rows under the rendition in force:
// the blanks of erasing and scrolling, and the text written from now on.
void apply_colours_in_force(Display& p) {
    Screen& s = p.screen;
    const uint8_t foreground = s.host_foreground >= 0 ? static_cast<uint8_t>(s.host_foreground) : p.video.foreground;
    const uint8_t background = s.host_background >= 0 ? static_cast<uint8_t>(s.host_background) : p.video.background;
    const uint8_t colours = static_cast<uint8_t>((background << 4) | foreground);
    // White on blue is 17h; with reverse active it becomes 71h, and the bold flag makes it 79h.
    // The flags are added after the swap, since split_attribute starts flag_part afresh.
    split_attribute(p, colours);
    if (s.reverse_active) swap_colours(s);
    s.flag_part |= s.rendition_flags;
    uint8_t current = join_attribute(p);
    uint8_t normal = colours;
    // current is already joined at this point, which it must be: reversed_attribute uses the same
    // two parts and overwrites them.
    if (p.screen_reversed == 1) {
        normal = reversed_attribute(p, normal);
        current = reversed_attribute(p, current);
    }
    s.normal_attr = normal;
    s.current_attr = current;
}

}  // namespace

const char* colour_name(unsigned colour) { return colour < 16 ? ColourNames[colour] : "?"; }

bool is_mono(const Display& p) { return p.screen.video_mode == 7; }

void split_attribute(Display& p, uint8_t a) {
    Screen& s = p.screen;
    s.flag_part = 0;
    s.colour_part = a;
    if (is_mono(p)) {
        // On mono the foreground bits also carry the underline, so the base foreground is filled
        // back in. With a base of 07h, 01h splits into the underline flag and colour 07h; taking
        // the flag away then leaves normal text and not a lone bit 0.
        if (a & mono_foreground_mask) {
            s.colour_part |= s.base_attr;
        } else if (a & underline_flag) {
            s.flag_part |= underline_flag;
            if (a & 0x70) {
                // Underlined on a lit background: 71h splits into the flag and 70h, so that a swap
                // gives a clean 07h.
                s.colour_part &= static_cast<uint8_t>(~underline_flag);
            } else {
                s.colour_part |= s.base_attr;
            }
        }
    }
    if (s.colour_part & bold_flag) s.flag_part |= bold_flag;
    if (s.colour_part & blink_flag) s.flag_part |= blink_flag;
    // Leaves three bits of foreground and three of background. 9Eh splits into colours 16h and
    // flags 88h.
    s.colour_part &= 0x77;
}

uint8_t join_attribute(Display& p) {
    Screen& s = p.screen;
    // The underline shows when bit 0 stands without the other two foreground bits, so these are
    // cleared: 07h with the flag becomes 01h.
    if (s.flag_part & underline_flag) s.colour_part &= static_cast<uint8_t>(~mono_foreground_mask);
    return s.colour_part | s.flag_part;
}

// Overwrites colour_part and flag_part, so a caller must have joined its own attribute before. On
// a colour screen 1Fh gives 79h, and a second call gives 1Fh back.
uint8_t reversed_attribute(Display& p, uint8_t attribute) {
    split_attribute(p, attribute);
    swap_colours(p.screen);
    return join_attribute(p);
}

void start_attribute(Display& p, uint8_t code) {
    Screen& s = p.screen;
    s.reverse_active = 0;
    // Starts from the plain attribute, not the current one: the rendition before is dropped, where
    // add_attribute builds on it.
    split_attribute(p, s.normal_attr);
    if (code == ATTR_UNDERLINE && underline_is_reverse(p)) code = ATTR_REVERSE;
    switch (code) {
    case ATTR_REVERSE:
        s.reverse_active = 1;
        swap_colours(s);
        s.rendition_flags = 0;
        break;
    case ATTR_BOLD: s.flag_part = s.rendition_flags = bold_flag; break;
    case ATTR_UNDERLINE: s.flag_part = s.rendition_flags = underline_flag; break;
    case ATTR_BLINK: s.flag_part = s.rendition_flags = blink_flag; break;
    default: s.flag_part = s.rendition_flags = 0; break;
    }
    s.current_attr = join_attribute(p);
}

void add_attribute(Display& p, uint8_t code) {
    Screen& s = p.screen;
    split_attribute(p, s.current_attr);
    if (code == ATTR_UNDERLINE && underline_is_reverse(p)) code = ATTR_REVERSE;
    switch (code) {
    case ATTR_BLINK:
        s.flag_part |= blink_flag;
        s.rendition_flags |= blink_flag;
        break;
    case ATTR_BOLD:
        s.flag_part |= bold_flag;
        s.rendition_flags |= bold_flag;
        break;
    case ATTR_REVERSE:
        // A second swap would undo the first, so reverse asked for twice is swapped once.
        if (s.reverse_active == 0) {
            s.reverse_active = 1;
            swap_colours(s);
        }
        break;
    case ATTR_UNDERLINE:
        s.flag_part |= underline_flag;
        s.rendition_flags |= underline_flag;
        break;
    default: break;
    }
    s.current_attr = join_attribute(p);
}

void remove_attribute(Display& p, uint8_t code) {
    Screen& s = p.screen;
    // The underline needs no repair of the colours here: on mono the split has already restored
    // the base foreground.
    split_attribute(p, s.current_attr);
    if (code == ATTR_UNDERLINE && underline_is_reverse(p)) code = ATTR_REVERSE;
    switch (code) {
    case ATTR_BLINK:
        s.flag_part &= static_cast<uint8_t>(~blink_flag);
        s.rendition_flags &= static_cast<uint8_t>(~blink_flag);
        break;
    case ATTR_BOLD:
        s.flag_part &= static_cast<uint8_t>(~bold_flag);
        s.rendition_flags &= static_cast<uint8_t>(~bold_flag);
        break;
    case ATTR_REVERSE:
        if (s.reverse_active == 1) {
            s.reverse_active = 0;
            swap_colours(s);
        }
        break;
    case ATTR_UNDERLINE:
        s.flag_part &= static_cast<uint8_t>(~underline_flag);
        s.rendition_flags &= static_cast<uint8_t>(~underline_flag);
        break;
    default: break;
    }
    s.current_attr = join_attribute(p);
}

// The user's colours, from the Video screen: they also replace any colour
// the host chose.
void apply_colours(Display& p) {
    Screen& s = p.screen;
    // -1 stands for no colour chosen by the host; apply_colours_in_force then takes the user's.
    s.host_foreground = s.host_background = -1;
    const uint8_t attr = static_cast<uint8_t>((p.video.background << 4) | p.video.foreground);
    s.normal_attr = s.current_attr = s.base_attr = attr;
    // base_attr has to be set before this, as the split on a mono screen reads it.
    s.highlight_attr = reversed_attribute(p, s.base_attr);
}

void set_host_colours(Display& p, int foreground, int background) {
    p.screen.host_foreground = static_cast<int8_t>(foreground);
    p.screen.host_background = static_cast<int8_t>(background);
    // base_attr and highlight_attr stay as they are, so text from put_text_at keeps the user's
    // colours.
    apply_colours_in_force(p);
}

void set_screen_reversed(Display& p, int on) {
    bool change = false;
    if (on != 0 && p.screen_reversed != 1) {
        p.screen_reversed = 1;
        change = true;
    } else if (on == 0 && p.screen_reversed != 0) {
        p.screen_reversed = 0;
        change = true;
    }
    // Reversing is a toggle on each cell, so a request for the state already in force must not
    // reach the loop.
    if (!change) return;
    Screen& s = p.screen;
    const uint16_t cells = static_cast<uint16_t>(s.screen_rows * s.physical_columns);
    begin_video_access(p, 0, 0);
    for (uint16_t i = 0; i < cells; ++i) {
        // Just the attribute byte of each cell is changed; the characters stay.
        s.run_pointer[1] = reversed_attribute(p, s.run_pointer[1]);
        s.run_pointer += 2;
    }
    s.run_count = cells;
    end_video_access(p);
    // Text written from now on has to match the cells just reversed.
    s.normal_attr = reversed_attribute(p, s.normal_attr);
    s.current_attr = reversed_attribute(p, s.current_attr);
}

bool init_video(Display& p, bool video_block_applied, const char* status_line) {
    Screen& s = p.screen;
    const Registers mode = p.platform.bios_video(Registers{.ax = 0x0F00});
    s.video_mode = mode.al();
    s.physical_columns = mode.ah();
    // The screen is 80 columns wide whatever a BIOS might claim; nothing
    // beyond the video memory's rows and columns is ever addressed.
    if (s.physical_columns == 0 || s.physical_columns > 80) s.physical_columns = 80;
    s.screen_rows = 25;
    s.shadow_buffer = 0;

    if (video_block_applied) {
        s.normal_attr = static_cast<uint8_t>((p.video.background << 4) | p.video.foreground);
        if (is_mono(p)) p.video.snow_wait = 0;
    } else {
        // A colour adapter counts as one that snows until a call below shows a newer one.
        if (!is_mono(p)) p.video.snow_wait = 1;
        const Registers dcc = p.platform.bios_video(Registers{.ax = 0x1A00});
        // A BIOS that knows this call answers with 1Ah in AL; such an adapter has no snow.
        if (dcc.al() == 0x1A) {
            p.video.snow_wait = 0;
        } else {
            const Registers ega = p.platform.bios_video(Registers{.ax = 0x1200, .bx = 0xFF10, .cx = 0x000C});
            // An EGA BIOS puts its switch settings in CL. Without one the 0Ch sent comes back and
            // the test fails. Bit 3 of the BIOS data byte is set while the EGA is not the active
            // display.
            if ((ega.cx & 0xFF) < 0x0C && (p.platform.bios_data_byte(pc::bda_ega_info) & 0x08) == 0) {
                p.video.snow_wait = 0;
            }
        }
        // Reads the attribute under the cursor, so the program takes over the colours it was
        // started in: 17h gives foreground 7 and background 1.
        const Registers here = p.platform.bios_video(Registers{.ax = 0x0800, .bx = 0});
        s.normal_attr = here.ah();
        p.video.foreground = s.normal_attr & 0x0F;
        p.video.background = static_cast<uint8_t>(s.normal_attr >> 4);
    }
    s.base_attr = s.normal_attr;
    s.highlight_attr = reversed_attribute(p, s.normal_attr);

    const uint16_t right = static_cast<uint16_t>(s.physical_columns - 1);
    bios_video(p, 0x0600, static_cast<uint16_t>(s.normal_attr << 8), 0x0000,
               static_cast<uint16_t>((s.screen_rows - 1) << 8 | right));
    bios_video(p, 0x0600, static_cast<uint16_t>(s.highlight_attr << 8), 0x0000, right);
    // A NUL read into the emulation name from a damaged file ends the text
    // early; the rest of the status line is blank, never an older text.
    put_text_at(p, 0, 0, 1, "%-80.80s", status_line);

    // A later call keeps the first buffer and its size.
    if (!s.save_buffer) {
        s.save_buffer_size = static_cast<size_t>(s.screen_rows) * s.physical_columns * 2;
        s.save_buffer.reset(new (std::nothrow) uint8_t[s.save_buffer_size]());
        // By now the screen is already cleared and the status line drawn; save_video and
        // restore_video skip their copy while there is no buffer.
        if (!s.save_buffer) return false;
    }
    return true;
}

}  // namespace palven
