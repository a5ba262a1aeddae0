// The status line tells when the line in use goes away and when it comes
// back, and how many bytes sent meanwhile went nowhere.
#pragma once

#include <cstdint>
#include <string>

namespace palven {

struct Program;

struct LineNotice {
    uint64_t seen = 0;    // the machine's line_away_changes at the last look
    bool looked = false;  // looked at least once
    bool away = false;    // the last look found the line away
    std::string text;     // over the idle text of the status line; empty: none
};

// The main loop, with nothing else to do: the notice follows the line.
void watch_line_notice(Program& p);
// A key was typed: a notice that the line is back has been seen.
void line_notice_key_typed(Program& p);
// The status line without the function menu: the idle text, and the notice
// over its left part.
void draw_idle_status_line(Program& p);

}  // namespace palven
