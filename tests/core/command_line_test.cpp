// The command line: its forms, its refusals, and the line settings it gives
// for the run over what PALVEN.SET says.

#include "control/command_line.h"

#include <gtest/gtest.h>

#include "terminal_support.h"

namespace palven::testing {
namespace {

using Action = CommandLine::Action;

// One accepted command line and everything it should yield. The values for "not given" are 0, a
// null parity and -1, so a row also checks that options it does not name stay unset. DTR and RTS
// need -1 because 0 already means off.
struct Good {
    const char* name;
    std::vector<std::string> arguments;
    Action action;
    std::string endpoint;
    uint32_t baud;      // 0: not given
    int16_t data_bits;  // 0: not given
    const char* parity;
    int16_t stop_bits;  // 0: not given
    int dtr = -1;       // -1: not given
    int rts = -1;
};

// Values may be joined to a short option, follow either form as the next argument, or come after
// "=" with a long one. Parity is taken in any case or as a letter, but is expected in its full
// upper-case name. The exec row is a single argument: the dashes inside it must not be read as
// options.
const Good good_lines[] = {
    {"nothing", {}, Action::run, "", 0, 0, nullptr, 0},
    {"endpoint_alone", {"/dev/ttyUSB0"}, Action::run, "/dev/ttyUSB0", 0, 0, nullptr, 0},
    {"short_baud_apart", {"-b", "115200", "/dev/ttyUSB0"}, Action::run, "/dev/ttyUSB0", 115200, 0, nullptr, 0},
    {"short_baud_joined", {"-b9600"}, Action::run, "", 9600, 0, nullptr, 0},
    {"long_baud_apart", {"--baud", "57600"}, Action::run, "", 57600, 0, nullptr, 0},
    {"long_baud_equals", {"--baud=50"}, Action::run, "", 50, 0, nullptr, 0},
    {"endpoint_before_options", {"rfc2217:h:2001", "--parity", "even"}, Action::run, "rfc2217:h:2001", 0, 0,
     "EVEN", 0},
    {"every_line_option", {"-b", "115200", "--databits", "7", "--parity=odd", "--stopbits", "2", "tcp:h:1"},
     Action::run, "tcp:h:1", 115200, 7, "ODD", 2},
    {"parity_any_case_and_letter", {"--parity", "NoNe"}, Action::run, "", 0, 0, "NONE", 0},
    {"parity_letter", {"--parity=e"}, Action::run, "", 0, 0, "EVEN", 0},
    {"five_data_bits", {"--databits=5"}, Action::run, "", 0, 5, nullptr, 0},
    {"help_long", {"--help"}, Action::help, "", 0, 0, nullptr, 0},
    {"help_short", {"-h"}, Action::help, "", 0, 0, nullptr, 0},
    {"version", {"--version"}, Action::version, "", 0, 0, nullptr, 0},
    {"list", {"--list"}, Action::list, "", 0, 0, nullptr, 0},
    {"terminfo", {"--terminfo"}, Action::terminfo, "", 0, 0, nullptr, 0},
    {"dtr_and_rts_off", {"--dtr", "off", "--rts=OFF"}, Action::run, "", 0, 0, nullptr, 0, 0, 0},
    {"dtr_on", {"--dtr=on"}, Action::run, "", 0, 0, nullptr, 0, 1, -1},
    {"exec_with_dashes_inside", {"exec:ls -l --color"}, Action::run, "exec:ls -l --color", 0, 0, nullptr, 0},
};

TEST(CommandLineTest, good_forms) {
    for (const Good& g : good_lines) {
        SCOPED_TRACE(g.name);
        // A fresh result for each row, so no setting can carry over from the row before.
        CommandLine c;
        std::string error;
        ASSERT_TRUE(parse_command_line(g.arguments, c, error)) << error;
        EXPECT_EQ(c.action, g.action);
        EXPECT_EQ(c.endpoint, g.endpoint);
        // value_or(0) turns an absent option into the table's 0; no accepted rate, data bits or
        // stop bits are 0, so the two cannot be confused.
        EXPECT_EQ(c.line.baud_rate.value_or(0), g.baud);
        EXPECT_EQ(c.line.data_bits.value_or(0), g.data_bits);
        // An absent parity is a null pointer, which EXPECT_STREQ does not treat as equal to an
        // empty string, so both sides are mapped to "" first.
        EXPECT_STREQ(c.line.parity ? c.line.parity : "", g.parity ? g.parity : "");
        EXPECT_EQ(c.line.stop_bits.value_or(0), g.stop_bits);
        // The optional flag becomes -1, 0 or 1, so that "--dtr off" (0) is told from no --dtr at
        // all (-1).
        EXPECT_EQ(c.line.dtr ? int(*c.line.dtr) : -1, g.dtr);
        EXPECT_EQ(c.line.rts ? int(*c.line.rts) : -1, g.rts);
    }
}

// One refused command line. Since only the start of the reason is compared, a row can stop before
// a long list of rates or formats.
struct Bad {
    const char* name;
    std::vector<std::string> arguments;
    const char* error;  // the start of the reason
};

// A value is taken as it stands even with a leading dash, so "-b -9600" is a bad rate and not an
// unknown option. "--baud=" has an empty value, while "--baud" at the end has none, and the two
// get different reasons. 4294977296 is 2^32 + 10000, more than 32 bits hold, and must be refused,
// not wrapped. The short and long forms of an option count as the same one when it is given twice.
const Bad bad_lines[] = {
    {"rate_no_table_has", {"-b", "14400"}, "no such baud rate: \"14400\"; the rates are 50 75 110"},
    {"rate_not_a_number", {"--baud", "fast"}, "no such baud rate: \"fast\""},
    {"rate_with_a_tail", {"--baud=9600x"}, "no such baud rate: \"9600x\""},
    {"rate_negative", {"-b", "-9600"}, "no such baud rate: \"-9600\""},
    {"rate_beyond_32_bits", {"-b", "4294977296"}, "no such baud rate"},
    {"rate_empty", {"--baud="}, "no such baud rate: \"\""},
    {"rate_missing", {"-b"}, "-b needs a value: RATE"},
    {"rate_missing_long", {"/dev/ttyS0", "--baud"}, "--baud needs a value"},
    {"four_data_bits", {"--databits", "4"}, "data bits are 5, 6, 7 or 8, not \"4\""},
    {"nine_data_bits", {"--databits=9"}, "data bits are 5, 6, 7 or 8"},
    {"mark_parity", {"--parity", "mark"}, "parity is none, even or odd, not \"mark\""},
    {"three_stop_bits", {"--stopbits", "3"}, "stop bits are 1 or 2, not \"3\""},
    {"dtr_half", {"--dtr", "1"}, "DTR is on or off, not \"1\""},
    {"rts_missing", {"--rts"}, "--rts needs a value: on|off"},
    {"unknown_long", {"--fast", "9600"}, "unknown option \"--fast\""},
    {"speed_negative", {"--speed", "-1", "replay:x"}, "the speed is a number from 0"},
    {"speed_not_a_number", {"--speed=fast"}, "the speed is a number from 0 (at once) to 1000000, not \"fast\""},
    {"speed_with_a_tail", {"--speed", "2x"}, "the speed is a number"},
    {"speed_missing", {"replay:x", "--speed"}, "--speed needs a value: N"},
    {"export_format_unknown", {"--export", "gif", "PALVEN.LOG"}, "no such export format: \"gif\"; the formats are asciicast"},
    {"unknown_short", {"-x"}, "unknown option \"-x\""},
    {"lone_dash", {"-"}, "unknown option \"-\""},
    {"empty_argument", {""}, "unknown option \"\""},
    {"two_endpoints", {"/dev/ttyUSB0", "/dev/ttyUSB1"}, "one endpoint at most"},
    {"baud_twice_even_alike", {"-b", "9600", "--baud", "9600"}, "--baud is given twice"},
    {"parity_twice", {"--parity", "even", "--parity=odd"}, "--parity is given twice"},
    {"help_with_an_endpoint", {"--help", "/dev/ttyUSB0"}, "--help, --version, --list and --terminfo each stand alone"},
    {"list_with_a_rate", {"--list", "-b", "9600"}, "--help, --version, --list and --terminfo each stand alone"},
    {"two_actions", {"--version", "--list"}, "--help, --version, --list and --terminfo each stand alone"},
    {"action_with_a_value", {"--list=all"}, "--list takes no value"},
};

TEST(CommandLineTest, refusals_say_why) {
    for (const Bad& b : bad_lines) {
        SCOPED_TRACE(b.name);
        CommandLine c;
        std::string error;
        EXPECT_FALSE(parse_command_line(b.arguments, c, error));
        // The whole reason is printed on a failure, since the table holds only its beginning.
        EXPECT_TRUE(error.starts_with(b.error)) << error;
    }
}

TEST(CommandLineTest, window_is_a_switch_beside_the_endpoint_and_line_options) {
    CommandLine c;
    std::string error;
    ASSERT_TRUE(parse_command_line({"--window", "-b", "9600", "exec:sh"}, c, error)) << error;
    EXPECT_TRUE(c.window);
    EXPECT_EQ(c.action, Action::run);
    EXPECT_EQ(c.endpoint, "exec:sh");
    EXPECT_EQ(c.line.baud_rate.value_or(0), 9600u);
    // Parses into the same c on purpose: the window flag set by the first call has to be cleared
    // by the second, so a parse does not build on what the result held before.
    ASSERT_TRUE(parse_command_line({"/dev/ttyUSB0"}, c, error)) << error;
    EXPECT_FALSE(c.window);
    // These rows reuse Bad but stay here, next to the accepted uses of the switch. --window goes
    // with the endpoint and the line options, yet not with an action such as --list.
    for (const Bad& b : std::initializer_list<Bad>{
             {"twice", {"--window", "--window"}, "--window is given twice"},
             {"with_a_value", {"--window=yes"}, "--window takes no value"},
             {"beside_an_action", {"--window", "--list"}, "--help, --version, --list and --terminfo each stand alone"},
         }) {
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(parse_command_line(b.arguments, c, error));
        EXPECT_TRUE(error.starts_with(b.error)) << error;
    }
}

// The rates offered are those the line can be set to, every one of them.
TEST(CommandLineTest, every_rate_of_the_table_is_taken_and_listed) {
    CommandLine c;
    std::string error;
    // The refusal is wanted for its text, which lists the rates; error keeps that list for the
    // whole loop below.
    EXPECT_FALSE(parse_command_line({"-b", "1"}, c, error));
    for (const uint32_t rate : table_rates()) {
        SCOPED_TRACE(rate);
        // The space in front makes the match begin at the start of a number; without it 600 would
        // be found inside 9600.
        EXPECT_NE(error.find(" " + std::to_string(rate)), std::string::npos);
        // A result and reason of its own for each rate, because error still holds the list being
        // searched.
        CommandLine taken;
        std::string why;
        EXPECT_TRUE(parse_command_line({"--baud", std::to_string(rate)}, taken, why)) << why;
    }
}

// Without --speed a replay runs at 1, and 0 is a valid speed, so it must not be mistaken for "not
// given". For an export the file name lands in the endpoint without a "replay:" prefix.
TEST(CommandLineTest, a_replays_speed_and_an_export) {
    struct Case {
        std::vector<std::string> arguments;
        double speed;
        const char* format;
        const char* endpoint;
    };
    const Case cases[] = {
        {{"replay:PALVEN.LOG"}, 1, "", "replay:PALVEN.LOG"},
        {{"replay:PALVEN.LOG", "--speed", "0"}, 0, "", "replay:PALVEN.LOG"},
        {{"--speed=2.5", "replay:x"}, 2.5, "", "replay:x"},
        {{"--export", "asciicast", "PALVEN.LOG"}, 1, "asciicast", "PALVEN.LOG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        CommandLine line;
        std::string error;
        ASSERT_TRUE(parse_command_line(c.arguments, line, error)) << error;
        // Compared exactly, which works because 0, 1 and 2.5 have exact binary forms; a new row
        // with a speed such as 0.1 relies on both sides being rounded alike.
        EXPECT_EQ(line.replay_speed, c.speed);
        EXPECT_EQ(line.export_format, c.format);
        EXPECT_EQ(line.endpoint, c.endpoint);
    }
}

TEST(CommandLineTest, help_names_every_option) {
    const std::string help = options_help();
    // The options are searched for with their value names and exact spacing, so rewording the help
    // means changing this list too. A new option has to be added here by hand, since nothing
    // derives the list from the parser.
    for (const char* option : {"-b, --baud RATE", "--databits 5-8", "--parity none|even|odd", "--stopbits 1|2",
                               "--dtr on|off", "--rts on|off", "--speed N", "--export asciicast", "--window",
                               "--list", "--terminfo", "-h, --help", "--version"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

// The options win over the setup file for the run, and what they set is what
// a save keeps; what they do not name stays as the file says.
TEST_F(ProgramTest, line_options_override_the_setup_file_and_are_saved) {
    SetupFile file;
    // The file says 9600 at offset 2, "ODD" with its closing NUL in the four bytes from offset 4,
    // and 2 stop bits at offset 11. The first two are overridden below and the third is not, so
    // both outcomes are seen in one run.
    file.put16(2, 9600);
    std::memcpy(&file.bytes[4], "ODD", 4);
    file.put16(11, 2);
    dir.write("PALVEN.SET", file.bytes);
    CommandLine c;
    std::string error;
    ASSERT_TRUE(parse_command_line({"-b", "115200", "--parity", "even"}, c, error)) << error;
    // Has to be set before start(), which reads the setup file and opens the line with the
    // combined settings.
    program.line_overrides = c.line;
    start();
    EXPECT_EQ(program.line.baud_rate, 115200u);
    EXPECT_STREQ(program.line.parity, "EVEN");
    // Neither the options nor the lines above set the data bits, so the 8 is what SetupFile has
    // from the beginning.
    EXPECT_EQ(program.line.data_bits, 8);
    EXPECT_EQ(program.line.stop_bits, 2);
    // Divisor 1, 8 data bits, even parity, 2 stop bits reach the UART.
    SimLineEvent last{SimLineEvent::Kind::modem};
    // The line may be set more than once during the start; only the last setting is what the UART
    // is left with. The initial kind is modem, so an event of kind line replaces it whenever there
    // is one.
    for (const SimLineEvent& e : machine.line_events()) {
        if (e.kind == SimLineEvent::Kind::line) last = e;
    }
    // The UART's base rate of 115200 divided by the 115200 asked for.
    EXPECT_EQ(last.divisor, 1);
    // In the line control register 8 data bits are 03h, 2 stop bits 04h, parity enabled 08h and
    // even parity 10h, together 1Fh. Odd parity from the file would have left out 10h and given
    // 0Fh.
    EXPECT_EQ(last.line_bits, 0x1F);
    save_setup_file(program);
    const std::string saved = dir.read("PALVEN.SET");
    // Four bytes are taken by length because "EVEN" fills them all, including the one that held
    // the NUL after "ODD".
    EXPECT_EQ(std::string(&saved[4], 4), std::string("EVEN"));
}

}  // namespace
}  // namespace palven::testing
