// palven's command line: what it asks for, the endpoint of COM1 and the line
// settings for the run. Each option is a row of one table (command_line.cpp);
// --help prints the rows' own texts.
#pragma once

#include <string>
#include <vector>

#include "control/settings.h"

namespace palven {

struct CommandLine {
    enum class Action { run, help, version, list, terminfo };
    Action action = Action::run;
    std::string endpoint;  // empty: PALVEN_COM1
    bool window = false;   // --window: the PC in a window of its own
    LineOverrides line;
    double replay_speed = 1;    // replay:'s pace against the recording's; 0: at once
    std::string export_format;  // "asciicast": the endpoint names a log to export
};

// Fills `out` from the arguments after the program's name, in the forms
// "--baud 9600", "--baud=9600", "-b 9600" and "-b9600". False with the
// reason in `error` for an unknown option, a value out of range (a rate no
// divisor table has names the rates it has), an option given twice, two
// endpoints, or --help, --version, --list or --terminfo beside anything else.
bool parse_command_line(const std::vector<std::string>& arguments, CommandLine& out, std::string& error);

// The options' part of --help: one line or more per option, each ending in
// a newline.
std::string options_help();

}  // namespace palven
