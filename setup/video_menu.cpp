// The Video screen (Alt-F6): snow avoidance and the two colours. The snow
// setting is used at once; new colours are applied when the screen is left.
#include "setup/frame.h"
#include "setup/screens.h"

namespace palven {
namespace {

constexpr int colour_column = 25;
// " %-12s " is as wide as the longest colour name can make either field.
constexpr int widest_colour_field = 14;
constexpr uint8_t colour_count = 16;
// The menu offers only the colours a background can have without blinking.
constexpr uint8_t background_count = 8;
constexpr unsigned refusal_hertz = 324;
constexpr unsigned refusal_ms = 400;

// The window's attribute, for the background field's redraw, and whether
// the colours are to be applied when the screen is left.
struct VideoVisit {
    uint8_t window_attr = 0;
    bool colours_changed = false;
};

void show_snow(Setup& p, const VideoVisit&, int row, int column) {
    put_value(p, row, column, p.video.snow_wait == 1 ? "ON " : "OFF");
}
void show_foreground(Setup& p, const VideoVisit&, int row, int column) {
    put_text_at(p, row, column, 0, " %-12s ", colour_name(p.video.foreground));
}
// The background field is narrower than the names of some colours the host
// or a file can give; a redraw first gives the window back what a longer
// name had covered.
void show_background(Setup& p, const VideoVisit& visit, int row, int column) {
    fill_window(p, static_cast<uint8_t>(column + 1), static_cast<uint8_t>(row),
                static_cast<uint8_t>(column + widest_colour_field), static_cast<uint8_t>(row), visit.window_attr);
    put_text_at(p, row, column, 0, " %-9s ", colour_name(p.video.background));
}

// The monochrome adapter has no snow to avoid: refused with a tone.
void change_snow(Setup& p, VideoVisit&) {
    if (is_mono(p)) {
        p.video.snow_wait = 0;
        p.emulator.platform.tone(refusal_hertz, refusal_ms);
    } else {
        p.video.snow_wait = inverted(p.video.snow_wait);
    }
}
// A number past the table (from a damaged file) starts over too.
void change_foreground(Setup& p, VideoVisit& visit) {
    VideoSettings& video = p.video;
    video.foreground = video.foreground + 1 >= colour_count ? 0 : static_cast<uint8_t>(video.foreground + 1);
    visit.colours_changed = true;
}
void change_background(Setup& p, VideoVisit& visit) {
    VideoSettings& video = p.video;
    video.background = video.background + 1 >= background_count ? 0 : static_cast<uint8_t>(video.background + 1);
    visit.colours_changed = true;
}

constexpr SetupLine<VideoVisit> lines[] = {
    {key_f1, 5, " F1)  Video Snow Retrace Wait", 32, &show_snow, &change_snow},
    {key_f2, 7, " F2)  Foreground Color", colour_column, &show_foreground, &change_foreground},
    {key_f3, 9, " F3)  Background Color", colour_column, &show_background, &change_background},
};

}  // namespace

void video_menu(Setup& p) {
    VideoVisit visit;
    open_setup_screen(p, " Video");
    visit.window_attr = fill_setup_window(p, 10, 40);
    run_setup_lines(p, visit, lines);
    restore_screen(p);

    // Text already on the screen keeps the attributes it was written with.
    if (visit.colours_changed) apply_colours(p);
}

}  // namespace palven
