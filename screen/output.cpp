/*
 * Writes characters and attributes straight into video memory and leaves scrolling, clearing and
 * the cursor to the BIOS. A longer write is a run: begin_video_access picks the memory and sets
 * run_pointer, the caller moves through the cells and sets run_count, and end_video_access
 * finishes it. The run's state lives in Screen, so one run must end before the next begins. If a
 * multitasker offers a shadow buffer, the cells go there and are reported afterwards; otherwise
 * snow_wait decides whether the CGA is blanked meanwhile.
 */
#include "screen/output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "screen/display.h"

namespace palven {

namespace {

// Mode-control values that switch a CGA display back on, by video mode.
constexpr uint8_t cga_mode_values[8] = {0x2C, 0x28, 0x2D, 0x29, 0x2A, 0x2E, 0x1E, 0x29};

uint16_t segment_of(const Display& p) { return is_mono(p) ? pc::segment_mono : pc::segment_colour; }

size_t screen_bytes(const Display& p) {
    // Two bytes a cell, the character and its attribute: 25 rows of 80 columns make 4000.
    return static_cast<size_t>(p.screen.screen_rows) * p.screen.physical_columns * 2;
}

// INT 10h AH=FEh: a multitasker's shadow buffer, if one answers.
bool ask_shadow(Display& p, uint16_t segment, uint16_t& shadow_segment, uint16_t& shadow_offset) {
    const Registers r = p.platform.bios_video(Registers{.ax = 0xFE00, .es = segment, .di = 0});
    shadow_segment = r.es;
    shadow_offset = r.di;
    // Both registers come back as they were sent when nobody answers, so a change in either one
    // means there is a buffer.
    return r.di != 0 || r.es != segment;
}

// Waits out a retrace already under way, then for the next one to begin, so the caller gets a
// whole retrace and not the tail of one.
void wait_for_retrace(Display& p) {
    while (p.platform.port_in(pc::cga_status) & 0x08) {
    }
    while (!(p.platform.port_in(pc::cga_status) & 0x08)) {
    }
}

}  // namespace

void begin_video_access(Display& p, uint16_t row, uint16_t column) {
    Screen& s = p.screen;
    s.run_segment = segment_of(p);
    // Row 2, column 5 of an 80-column screen is cell 165, at byte 330.
    s.run_start = static_cast<uint16_t>((row * s.physical_columns + column) * 2);
    s.run_count = 0;
    uint16_t shadow_segment = 0, shadow_offset = 0;
    s.run_shadow = 0;
    if (ask_shadow(p, s.run_segment, shadow_segment, shadow_offset)) {
        s.run_segment = shadow_segment;
        s.run_start = static_cast<uint16_t>(s.run_start + shadow_offset);
        s.run_shadow = 1;
    } else if (p.video.snow_wait) {
        wait_for_retrace(p);
        // With bit 3 clear the picture is off, so the run may take as long as it needs without
        // snow; end_video_access turns it on again.
        p.platform.port_out(pc::cga_mode_control, 0x25);
    }
    s.run_pointer = p.platform.video_memory(s.run_segment) + s.run_start;
}

void end_video_access(Display& p) {
    Screen& s = p.screen;
    if (s.run_shadow == 1) {
        // The run is reported from run_start, however far run_pointer has moved. A count of 0 says
        // that nothing was changed, so nothing is reported.
        if (s.run_count > 0) {
            p.platform.bios_video(Registers{.ax = 0xFF00, .cx = s.run_count, .es = s.run_segment, .di = s.run_start});
        }
    } else if (p.video.snow_wait) {
        p.platform.port_out(pc::cga_mode_control, cga_mode_values[s.video_mode & 7]);
    }
    s.run_pointer = nullptr;
}

// Works from local variables and leaves the run fields of Screen alone. A cell outside the screen
// is ignored.
void write_cell(Display& p, uint8_t character, uint16_t row, uint16_t column) {
    Screen& s = p.screen;
    if (row >= s.screen_rows || column >= s.physical_columns) return;
    const uint16_t segment = segment_of(p);
    uint16_t offset = static_cast<uint16_t>((row * s.physical_columns + column) * 2);
    uint16_t shadow_segment = 0, shadow_offset = 0;
    const bool shadow = ask_shadow(p, segment, shadow_segment, shadow_offset);
    uint8_t* cell = nullptr;
    if (shadow) {
        offset = static_cast<uint16_t>(offset + shadow_offset);
        cell = p.platform.video_memory(shadow_segment) + offset;
    } else {
        if (p.video.snow_wait && !(p.platform.port_in(pc::cga_status) & 0x08)) {
            // Horizontal or vertical retrace: the memory can be written without snow.
            while (!(p.platform.port_in(pc::cga_status) & 0x09)) {
            }
        }
        cell = p.platform.video_memory(segment) + offset;
    }
    cell[0] = character;
    cell[1] = s.current_attr;
    if (shadow) p.platform.bios_video(Registers{.ax = 0xFF00, .cx = 1, .es = shadow_segment, .di = offset});
}

int put_text_at(Display& p, int row, int column, int highlight, const char* format, ...) {
    Screen& s = p.screen;
    const uint8_t attribute = highlight ? s.highlight_attr : s.base_attr;
    char text[132];
    va_list args;
    va_start(args, format);
    int count = 0;
    if (std::strcmp(format, "%s") == 0) {
        // The common case without printf's machinery (a transfer shows its
        // texts with every block).
        const char* string = va_arg(args, const char*);
        if (string == nullptr) string = "(null)";  // as printf shows it
        count = static_cast<int>(strnlen(string, sizeof text - 1));
        std::memcpy(text, string, static_cast<size_t>(count));
    } else {
        count = std::vsnprintf(text, sizeof text, format, args);
    }
    va_end(args);
    if (count < 0) count = 0;
    // vsnprintf returns the length the whole text would have had, which can be more than the
    // buffer holds.
    if (count > static_cast<int>(sizeof text) - 1) count = static_cast<int>(sizeof text) - 1;
    // The text continues on the next row; it never runs past the screen's end.
    const int first = row * s.physical_columns + column;
    const int last_cell = s.screen_rows * s.physical_columns;
    if (row < 0 || column < 0 || first >= last_cell) return 0;
    // From row 24, column 70 of an 80-column screen, first is 1990 of 2000 cells, so at most 10
    // characters are written.
    if (first + count > last_cell) count = last_cell - first;
    begin_video_access(p, static_cast<uint16_t>(row), static_cast<uint16_t>(column));
    for (int i = 0; i < count; ++i) {
        s.run_pointer[0] = static_cast<uint8_t>(text[i]);
        s.run_pointer[1] = attribute;
        s.run_pointer += 2;
    }
    s.run_count = static_cast<uint16_t>(count);
    end_video_access(p);
    return count;
}

void fill_window(Display& p, uint8_t first_column, uint8_t top_row, uint8_t last_column, uint8_t bottom_row,
                 uint8_t attribute) {
    // Columns come in counted from 1, rows from 0. The BIOS counts both from 0, so columns 1 to 80
    // become 0 to 79.
    const uint8_t left = static_cast<uint8_t>(first_column - 1);
    const uint8_t right = static_cast<uint8_t>(last_column - 1);
    bios_video(p, 0x0600, static_cast<uint16_t>(attribute << 8), static_cast<uint16_t>(top_row << 8 | left),
               static_cast<uint16_t>(bottom_row << 8 | right));
}

void bios_video(Display& p, uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
    p.platform.bios_video(Registers{.ax = ax, .bx = bx, .cx = cx, .dx = dx});
}

void set_cursor_shape(Display& p, uint16_t shape) {
    switch (shape) {
    case 0x0607:
    case 0x0306:
    case 0x0106: bios_video(p, 0x0100, 0, shape, 0); break;
    // Row 25 is just below a screen whose rows are 0 to 24, so the cursor is out of sight there.
    case 0: bios_video(p, 0x0200, 0, 0, 25 << 8); break;
    default: break;
    }
}

void save_video(Display& p) {
    Screen& s = p.screen;
    begin_video_access(p, 0, 0);
    // The buffer keeps the size it was first given, so the smaller of the two sizes bounds the
    // copy.
    const size_t bytes = screen_bytes(p) < s.save_buffer_size ? screen_bytes(p) : s.save_buffer_size;
    if (s.save_buffer) std::memcpy(s.save_buffer.get(), s.run_pointer, bytes);
    // The screen was read and not written, so a shadow buffer has nothing to report.
    s.run_count = 0;
    end_video_access(p);
    bios_video(p, 0x0200, 0, 0, 25 << 8);
}

void restore_video(Display& p) {
    Screen& s = p.screen;
    begin_video_access(p, 0, 0);
    const size_t bytes = screen_bytes(p) < s.save_buffer_size ? screen_bytes(p) : s.save_buffer_size;
    if (s.save_buffer) std::memcpy(s.run_pointer, s.save_buffer.get(), bytes);
    // In cells, not bytes: 2000 for 25 rows of 80.
    s.run_count = static_cast<uint16_t>(s.screen_rows * s.physical_columns);
    end_video_access(p);
}

}  // namespace palven
