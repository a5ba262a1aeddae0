#include "control/line_notice.h"

#include "control/program.h"

namespace palven {
namespace {

// The notice leaves the version and the emulation name of the idle text.
constexpr int notice_width = 60;

std::string went_nowhere(uint64_t dropped) {
    return std::to_string(dropped) + (dropped == 1 ? " byte" : " bytes") + " sent went nowhere";
}

void show(Program& p, std::string text) {
    if (text == p.line_notice.text) return;
    p.line_notice.text = std::move(text);
    // While Alt is held the function menu stays; the notice comes with the
    // idle text when Alt is released.
    if (p.function_menu_flag == 0) {
        flush_pending_run(p);
        draw_idle_status_line(p);
    }
}

}  // namespace

void draw_idle_status_line(Program& p) {
    put_text_at(p, 0, 0, 1, "%-80.80s", p.idle_status);
    if (!p.line_notice.text.empty()) {
        put_text_at(p, 0, 0, 1, " %-*.*s", notice_width, notice_width, p.line_notice.text.c_str());
    }
}

void watch_line_notice(Program& p) {
    LineNotice& notice = p.line_notice;
    const uint64_t changes = p.platform.line_away_changes();
    if (notice.looked && changes == notice.seen) return;
    notice.looked = true;
    notice.seen = changes;
    if (!p.serial.port.line_open) return;
    // A line that never stood (a device not plugged in yet, an endpoint
    // that cannot be opened) is told by the window title alone: the hint of
    // the function menu stays.
    const Platform::LineAway now = p.platform.line_away(p.serial.port.unit);
    if (now.away && now.was_open) {
        notice.away = true;
        // The count first: what does not fit is the end of the reason,
        // which the window title holds whole.
        show(p, (now.dropped == 0 ? "Line lost: " : "Line lost, " + went_nowhere(now.dropped) + ": ") + now.why);
    } else if (!now.away && notice.away) {
        // It stays until a key is typed: the user may have looked away.
        notice.away = false;
        show(p, now.dropped == 0 ? "Line back" : "Line back; " + went_nowhere(now.dropped));
    }
}

void line_notice_key_typed(Program& p) {
    if (!p.line_notice.away && !p.line_notice.text.empty()) show(p, "");
}

}  // namespace palven
