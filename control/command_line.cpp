/*
 * Turns the program's arguments into a CommandLine, driven by one table whose rows hold an
 * option's names, its value form and the function that checks and stores the value. The parser
 * walks the arguments from left to right: each is first split into an option or an endpoint, then
 * checked for repeats, then handed to its row's function. The first problem ends the parse with a
 * message in the caller's error string. Whether an action stands alone is judged once all
 * arguments are read. The help text is built from the same rows, so a new row shows up in both.
 */
#include "control/command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>

#include "serial/uart.h"

namespace palven {
namespace {

// The value of an option as it was typed, lower case.
std::string lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char matters: tolower is undefined for a negative char, which a byte
    // above 127 can be.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The whole text must be digits: "9600x" stops before the end, and 4294967296 overflows, so both
// fail. After "9600x" value already holds 9600, so use it only when the result is true.
bool whole_number(std::string_view text, uint32_t& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

bool take_baud(CommandLine& c, std::string_view value, std::string& error) {
    uint32_t rate = 0;
    // A divisor of 0 marks a rate that cannot be set, so a well-formed number such as 9601 still
    // has to get past the divisor lookup.
    if (whole_number(value, rate) && divisor_for(rate) != 0) {
        c.line.baud_rate = rate;
        return true;
    }
    error = "no such baud rate: \"" + std::string(value) + "\"; the rates are";
    for (const uint32_t r : table_rates()) error += " " + std::to_string(r);
    return false;
}

bool take_data_bits(CommandLine& c, std::string_view value, std::string& error) {
    uint32_t bits = 0;
    if (whole_number(value, bits) && bits >= 5 && bits <= 8) {
        c.line.data_bits = static_cast<int16_t>(bits);
        return true;
    }
    error = "data bits are 5, 6, 7 or 8, not \"" + std::string(value) + "\"";
    return false;
}

bool take_parity(CommandLine& c, std::string_view value, std::string& error) {
    const std::string v = lower(value);
    if (v == "none" || v == "n") {
        // The setting is stored in one upper-case spelling, whichever form or case was typed: "e"
        // and "Even" both give "EVEN".
        c.line.parity = "NONE";
    } else if (v == "even" || v == "e") {
        c.line.parity = "EVEN";
    } else if (v == "odd" || v == "o") {
        c.line.parity = "ODD";
    } else {
        error = "parity is none, even or odd, not \"" + std::string(value) + "\"";
        return false;
    }
    return true;
}

bool take_stop_bits(CommandLine& c, std::string_view value, std::string& error) {
    if (value == "1" || value == "2") {
        // The value is known to be one character here, so '2' - '0' gives 2.
        c.line.stop_bits = static_cast<int16_t>(value[0] - '0');
        return true;
    }
    error = "stop bits are 1 or 2, not \"" + std::string(value) + "\"";
    return false;
}

// Writes level only on success. An option that is not given leaves the optional as it was, which
// keeps "not asked for" distinct from off.
bool on_or_off(std::string_view value, const char* what, std::optional<uint8_t>& level, std::string& error) {
    const std::string v = lower(value);
    if (v == "on" || v == "off") {
        level = v == "on" ? 1 : 0;
        return true;
    }
    error = std::string(what) + " is on or off, not \"" + std::string(value) + "\"";
    return false;
}

bool take_dtr(CommandLine& c, std::string_view value, std::string& error) {
    return on_or_off(value, "DTR", c.line.dtr, error);
}

bool take_rts(CommandLine& c, std::string_view value, std::string& error) {
    return on_or_off(value, "RTS", c.line.rts, error);
}

bool take_speed(CommandLine& c, std::string_view value, std::string& error) {
    double speed = -1;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), speed);
    // from_chars also reads "inf" and "nan". The range test refuses both, since infinity is above
    // 1e6 and comparisons with NaN are false.
    if (ec == std::errc{} && end == value.data() + value.size() && speed >= 0 && speed <= 1e6) {
        c.replay_speed = speed;
        return true;
    }
    error = "the speed is a number from 0 (at once) to 1000000, not \"" + std::string(value) + "\"";
    return false;
}

bool take_export(CommandLine& c, std::string_view value, std::string& error) {
    if (value == "asciicast") {
        c.export_format = "asciicast";
        return true;
    }
    error = "no such export format: \"" + std::string(value) + "\"; the formats are asciicast";
    return false;
}

// A switch has no value to check, so the parser passes an empty view and this cannot fail.
bool take_window(CommandLine& c, std::string_view, std::string&) {
    c.window = true;
    return true;
}

using Take = bool (*)(CommandLine&, std::string_view value, std::string& error);

// One option. Without a value it is an action, which stands alone on the
// command line, or a switch (with take).
struct Option {
    const char* long_name;  // without the "--"
    char short_name;        // 0: none
    const char* value_name; // nullptr: the option takes no value
    // Read only when take is null; rows with a take function hold run as a filler.
    CommandLine::Action action;
    // Must be set in a row that has a value_name, because the parser calls it there without a null
    // test.
    Take take;
    const char* help;
};

constexpr Option options[] = {
    {"baud", 'b', "RATE", CommandLine::Action::run, &take_baud, "baud rate, 50 to 115200"},
    {"databits", 0, "5-8", CommandLine::Action::run, &take_data_bits, "data bits"},
    {"parity", 0, "none|even|odd", CommandLine::Action::run, &take_parity, "parity"},
    {"stopbits", 0, "1|2", CommandLine::Action::run, &take_stop_bits, "stop bits"},
    {"dtr", 0, "on|off", CommandLine::Action::run, &take_dtr, "DTR at open (on: a board may reset)"},
    {"rts", 0, "on|off", CommandLine::Action::run, &take_rts, "RTS at open"},
    {"speed", 0, "N", CommandLine::Action::run, &take_speed,
     "replay: plays N times as fast as recorded (0: at once)"},
    {"export", 0, "asciicast", CommandLine::Action::run, &take_export,
     "write the log ENDPOINT names as an asciicast file"},
    {"window", 0, nullptr, CommandLine::Action::run, &take_window,
     "show the PC in a window of its own, not here"},
    {"list", 0, nullptr, CommandLine::Action::list, nullptr, "print the serial devices present"},
    {"terminfo", 0, nullptr, CommandLine::Action::terminfo, nullptr,
     "print palven's terminfo entries, for a host"},
    {"help", 'h', nullptr, CommandLine::Action::help, nullptr, "print this help"},
    {"version", 0, nullptr, CommandLine::Action::version, nullptr, "print the version"},
};

// Names match whole and in the case given; an abbreviation such as "--vers" is not found.
const Option* find_long(std::string_view name) {
    for (const Option& o : options) {
        if (name == o.long_name) return &o;
    }
    return nullptr;
}

const Option* find_short(char name) {
    for (const Option& o : options) {
        if (o.short_name != 0 && name == o.short_name) return &o;
    }
    return nullptr;
}

// One argument as the command line reads it: an option with its name as
// typed and the value the same argument gives it, or (option null) an
// endpoint.
struct Word {
    const Option* option = nullptr;
    std::string shown;
    // Views the argument's own characters, so that string must outlive the Word. Unset means no
    // value was attached; "--baud=" gives a set but empty one.
    std::optional<std::string_view> value;
};

// False with the reason for an argument that starts with "-" and names no
// option.
bool read_word(const std::string& argument, Word& word, std::string& error) {
    const std::string_view text = argument;
    if (text.starts_with("--") && text.size() > 2) {
        const size_t equals = text.find('=');
        // For "--baud=9600" the sign is at 6, so the name is 6 - 2 = 4 characters, "baud". Without
        // a sign, npos as the length takes the rest.
        const std::string_view name = text.substr(2, equals == std::string_view::npos ? equals : equals - 2);
        word.option = find_long(name);
        word.shown = "--" + std::string(name);
        if (equals != std::string_view::npos) word.value = text.substr(equals + 1);
    } else if (text.size() >= 2 && text[0] == '-' && text[1] != '-') {
        word.option = find_short(text[1]);
        word.shown = std::string(text.substr(0, 2));
        // What follows the letter is the value as it stands: "-b9600" gives "9600".
        if (text.size() > 2) word.value = text.substr(2);
    } else if (text.empty() || text[0] == '-') {
        error = "unknown option \"" + argument + "\"";
        return false;
    } else {
        return true;
    }
    if (word.option == nullptr) {
        error = "unknown option \"" + word.shown + "\"";
        return false;
    }
    return true;
}

}  // namespace

bool parse_command_line(const std::vector<std::string>& arguments, CommandLine& out, std::string& error) {
    // Starts from the defaults, so nothing from an earlier parse remains. After a failure out may
    // be partly filled.
    out = CommandLine{};
    std::vector<const Option*> given;
    size_t actions = 0, others = 0;
    for (size_t i = 0; i < arguments.size(); ++i) {
        Word word;
        if (!read_word(arguments[i], word, error)) return false;
        if (word.option == nullptr) {
            if (!out.endpoint.empty()) {
                error = "one endpoint at most, not \"" + out.endpoint + "\" and \"" + arguments[i] + "\"";
                return false;
            }
            out.endpoint = arguments[i];
            ++others;
            continue;
        }
        const Option& option = *word.option;
        // Rows are compared by address, so "-b 9600 --baud=1200" counts as the same option twice.
        if (std::find(given.begin(), given.end(), &option) != given.end()) {
            error = word.shown + " is given twice";
            return false;
        }
        given.push_back(&option);
        if (option.value_name == nullptr) {
            if (word.value) {
                error = word.shown + " takes no value";
                return false;
            }
            if (option.take == nullptr) {
                out.action = option.action;
                ++actions;
                continue;
            }
        } else if (!word.value) {
            if (i + 1 == arguments.size()) {
                error = word.shown + " needs a value: " + option.value_name;
                return false;
            }
            // The next argument is taken whatever it looks like, and moving i on keeps it from
            // being read again. "--baud --list" therefore fails as a bad rate.
            word.value = arguments[++i];
        }
        if (!option.take(out, word.value.value_or(std::string_view{}), error)) return false;
        ++others;
    }
    // Tested after the loop so that order does not matter: "--list" with an endpoint gives one
    // action and one other, and is refused on either side.
    if (actions > 1 || (actions == 1 && others > 0)) {
        error = "--help, --version, --list and --terminfo each stand alone";
        return false;
    }
    return true;
}

std::string options_help() {
    std::string text;
    for (const Option& o : options) {
        std::string form = "  ";
        // The four spaces are as wide as "-b, ", which keeps the long names in one column.
        form += o.short_name ? std::string("-") + o.short_name + ", " : "    ";
        form += std::string("--") + o.long_name;
        if (o.value_name) form += std::string(" ") + o.value_name;
        constexpr size_t help_column = 30;
        // "  -b, --baud RATE" is 17 characters and gets 13 spaces. A form of 30 or more would
        // leave no gap, so its help goes on the next line at the same column.
        if (form.size() < help_column) {
            form.resize(help_column, ' ');
        } else {
            form += "\n" + std::string(help_column, ' ');
        }
        text += form + o.help + "\n";
    }
    return text;
}

}  // namespace palven
