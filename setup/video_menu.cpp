// The Video screen (Alt-F6): snow avoidance and the two colours. The snow
// setting is used at once; new colours are applied when the screen is left.
#include "control/program.h"
#include "setup/frame.h"
#include "setup/screens.h"

namespace palven {
namespace {

constexpr int snow_row = 5;
constexpr int foreground_row = 7;
constexpr int background_row = 9;
constexpr int colour_column = 25;
// " %-12s " is as wide as the longest colour name can make either field.
constexpr int widest_colour_field = 14;
constexpr uint8_t colour_count = 16;
// The menu offers only the colours a background can have without blinking.
constexpr uint8_t background_count = 8;
constexpr unsigned refusal_hertz = 324;
constexpr unsigned refusal_ms = 400;

void draw_snow(Program& p) {
    put_label(p, snow_row, " F1)  Video Snow Retrace Wait");
    put_text_at(p, snow_row, 32, 0, " %s ", p.video.snow_wait == 1 ? "ON " : "OFF");
}

void draw_foreground(Program& p) {
    put_label(p, foreground_row, " F2)  Foreground Color");
    put_text_at(p, foreground_row, colour_column, 0, " %-12s ", colour_name(p.video.foreground));
}

// The background field is narrower than the names of some colours the host
// or a file can give; a redraw first gives the window back what a longer
// name had covered.
void draw_background(Program& p, uint8_t window_attr) {
    fill_window(p, colour_column + 1, background_row, colour_column + widest_colour_field, background_row,
                window_attr);
    put_label(p, background_row, " F3)  Background Color");
    put_text_at(p, background_row, colour_column, 0, " %-9s ", colour_name(p.video.background));
}

}  // namespace

void video_menu(Program& p) {
    open_setup_screen(p, " Video");
    const uint8_t window_attr = fill_setup_window(p, 10, 40);
    draw_snow(p);
    draw_foreground(p);
    draw_background(p, window_attr);

    bool colours_changed = false;
    for (;;) {
        const uint16_t key = read_key(p);
        if (leaves_setup(key)) break;
        VideoSettings& video = p.video;
        switch (key) {
        case key_f1:
            // The monochrome adapter has no snow to avoid: refused with a tone.
            if (is_mono(p)) {
                video.snow_wait = 0;
                p.platform.tone(refusal_hertz, refusal_ms);
            } else {
                video.snow_wait = inverted(video.snow_wait);
            }
            draw_snow(p);
            break;
        case key_f2:
            // A number past the table (from a damaged file) starts over too.
            video.foreground = video.foreground + 1 >= colour_count ? 0 : static_cast<uint8_t>(video.foreground + 1);
            draw_foreground(p);
            colours_changed = true;
            break;
        case key_f3:
            video.background =
                video.background + 1 >= background_count ? 0 : static_cast<uint8_t>(video.background + 1);
            draw_background(p, window_attr);
            colours_changed = true;
            break;
        default:
            break;
        }
    }
    restore_screen(p);

    // Text already on the screen keeps the attributes it was written with.
    if (colours_changed) apply_colours(p);
}

}  // namespace palven
