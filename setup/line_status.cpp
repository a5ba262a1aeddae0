#include "setup/line_status.h"

#include <string>

#include "setup/frame.h"
#include "setup/screens.h"

namespace palven {
namespace {

using Status = Platform::LineStatus;

std::string level_text(int level) { return level == Status::unknown ? "-" : level ? "ON" : "OFF"; }

std::string count_text(long long count) { return count < 0 ? "-" : std::to_string(count); }

// One row of labelled values, left to right: each label highlighted, each
// value after it with a blank either side, padded to its width.
class Row {
public:
    Row(Setup& p, int row) : p_(p), row_(row) {}
    Row& field(const char* label, const std::string& value, int width) {
        put_text_at(p_, row_, column_, 1, "%s", label);
        column_ += static_cast<int>(std::char_traits<char>::length(label));
        put_text_at(p_, row_, column_, 0, " %-*s ", width, value.c_str());
        column_ += width + 3;
        return *this;
    }

private:
    Setup& p_;
    int row_;
    int column_ = setup_label_column;
};

}  // namespace

void LineStatusWindow::draw(const Status& s) {
    // fill_window counts its columns from 1: the window spans the screen.
    fill_window(p_, 1, line_status_top, 80, line_status_bottom, menu_box_attr(p_));
    std::string line = unit_ < 0 ? std::string("no port") : "COM" + std::to_string(unit_ + 1);
    if (!s.name.empty()) line += " " + s.name;
    line += s.open ? "  " + (s.format.empty() ? std::string("-") : s.format) : "  not open";
    // What does not fit is cut at the window's edge.
    if (line.size() > 68) line.resize(68);
    Row(p_, line_status_top + 1).field(" Line", line, 68);
    Row(p_, line_status_top + 2)
        .field(" DTR", level_text(s.dtr), 3)
        .field(" RTS", level_text(s.rts), 3)
        .field(" CTS", level_text(s.cts), 3)
        .field(" DSR", level_text(s.dsr), 3)
        .field(" DCD", level_text(s.dcd), 3)
        .field(" RI", level_text(s.ri), 3);
    Row(p_, line_status_top + 3)
        .field(" Sent", s.open ? std::to_string(s.sent) : "-", 12)
        .field(" Received", s.open ? std::to_string(s.received) : "-", 12);
    Row errors(p_, line_status_top + 4);
    errors.field(" Overruns", count_text(s.overruns), 5)
        .field(" Framing", count_text(s.framing), 5)
        .field(" Parity", count_text(s.parity), 5)
        .field(" Breaks", count_text(s.breaks), 5);
    // Bytes framed or checked wrong since the line was opened: most often a
    // rate or format that differs from the other end's.
    if (s.framing > 0 || s.parity > 0) put_text_at(p_, line_status_top + 4, 62, 1, "%s", " Wrong baud rate? ");
}

void LineStatusWindow::operator()() {
    Platform& pc = p_.emulator.platform;
    for (;;) {
        const uint64_t changes = pc.line_status_changes();
        if (!drawn_ || changes != seen_) {
            seen_ = changes;
            const Status now = unit_ == 0 || unit_ == 1 ? pc.line_status(unit_) : Status{};
            if (!drawn_ || now != shown_) draw(now);
            drawn_ = true;
            shown_ = now;
        }
        uint16_t key = 0;
        if (pc.bios_key_waiting(key)) return;
        pc.wait_for_key_or_line(seen_);
    }
}

}  // namespace palven
