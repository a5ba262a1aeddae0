// The timing file PALVEN.TIM beside the capture log: its records on virtual
// time, its flushes with the log's, its faults as the log's.

#include <filesystem>
#include <functional>
#include <sstream>
#include <vector>

#include <sys/stat.h>

#include "terminal_support.h"

namespace palven::testing {
namespace {

struct Record {
    uint64_t at_us;
    std::string word;
    std::string rest;
};

// The file as its lines say, read here on its own terms: a header line, then
// "SECONDS.MICROS WORD REST".
struct Timing {
    std::vector<std::string> headers;
    std::vector<Record> records;

    explicit Timing(const std::string& text) {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            if (line.starts_with("palven ")) {
                headers.push_back(line);
                continue;
            }
            const size_t dot = line.find('.');
            const size_t space = line.find(' ');
            const size_t word_end = line.find(' ', space + 1);
            Record r;
            r.at_us = std::stoull(line.substr(0, dot)) * 1000000 + std::stoull(line.substr(dot + 1, 6));
            r.word = line.substr(space + 1, word_end == std::string::npos ? std::string::npos : word_end - space - 1);
            r.rest = word_end == std::string::npos ? "" : line.substr(word_end + 1);
            records.push_back(r);
        }
    }
    uint64_t rx_total() const {
        uint64_t total = 0;
        for (const Record& r : records) {
            if (r.word == "rx") total += std::stoull(r.rest);
        }
        return total;
    }
    std::string sent() const {
        std::string hex;
        for (const Record& r : records) {
            if (r.word == "tx") hex += r.rest + " ";
        }
        return hex;
    }
    bool has(const std::string& word, const std::string& rest) const {
        for (const Record& r : records) {
            if (r.word == word && r.rest == rest) return true;
        }
        return false;
    }
};

class TimingFileTest : public TerminalTest {
protected:
    void SetUp() override { start_with(SetupFile().logging(1)); }
    std::string log() const { return dir.read("PALVEN.LOG"); }
    Timing timing() const { return Timing(dir.read("PALVEN.TIM")); }

    struct Step {
        uint64_t at_ms;
        std::string host;  // bytes the host sends then
        uint16_t key = 0;  // or a key typed then
    };
    // The main loop on virtual time, the steps at their milliseconds since
    // it started; Alt-F10 a second after the last. Gives the start.
    uint64_t run(const std::vector<Step>& steps) {
        const uint64_t start = machine.now_ms();
        size_t next = 0;
        bool ended = false;
        machine.on_idle = [&] {
            const uint64_t now = machine.now_ms() - start;
            while (next < steps.size() && steps[next].at_ms <= now) {
                if (steps[next].key != 0) {
                    machine.key(steps[next].key);
                } else {
                    machine.host_send(steps[next].host);
                }
                ++next;
            }
            if (next == steps.size() && !ended && now >= steps.back().at_ms + 1000) {
                machine.key(0x7100);
                ended = true;
            }
        };
        main_loop(program);
        machine.on_idle = nullptr;
        return start;
    }
};

// A session of a host with pauses and a user typing: every logged byte is
// in an rx record of its time, every byte sent in a tx record.
TEST_F(TimingFileTest, a_session_with_pauses_is_timed_to_the_millisecond) {
    const uint64_t start = run({{0, "login: "},
                                {350, "", 0x1E61},  // a
                                {351, "", 0x1C0D},  // Enter
                                {700, "\r\nPassword:"},
                                {2500, "\x1b[c"},   // DA: the terminal answers
                                {4000, std::string(300, 'x')}});
    close_log(program);
    const Timing t = timing();
    ASSERT_EQ(t.headers.size(), 1u);
    EXPECT_EQ(t.headers[0], "palven " PALVEN_VERSION " 2026-12-31T12:00:00Z log 0");
    EXPECT_EQ(t.rx_total(), log().size());
    // Each host send's bytes are timed where they came.
    const uint64_t opened_ms = start;  // the log opened before the loop began, on the same millisecond
    struct Expect {
        uint64_t at_ms;
        uint64_t bytes;
    };
    const Expect sends[] = {{0, 7}, {700, 11}, {2500, 3}, {4000, 300}};
    std::vector<Record> rx;
    for (const Record& r : t.records) {
        if (r.word == "rx") rx.push_back(r);
    }
    ASSERT_EQ(rx.size(), std::size(sends));
    for (size_t i = 0; i < rx.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::stoull(rx[i].rest), sends[i].bytes);
        EXPECT_LE(rx[i].at_us, (sends[i].at_ms + opened_ms) * 1000 + 1000);
        EXPECT_GE(rx[i].at_us + 1000, (sends[i].at_ms + opened_ms) * 1000);
    }
    // The keys, then the DA answer (ESC [ ? 1 ; 2 c... as the parser sends it).
    const std::string sent_hex = t.sent();
    std::string da_hex;
    for (unsigned char c : sent()) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        da_hex += two;
    }
    EXPECT_EQ(sent_hex.substr(0, 6), "61 0d ");
    std::string all;
    for (char c : sent_hex) {
        if (c != ' ') all += c;
    }
    EXPECT_EQ(all, da_hex);  // every byte sent, in order
    // Times never go back.
    for (size_t i = 1; i < t.records.size(); ++i) EXPECT_LE(t.records[i - 1].at_us, t.records[i].at_us);
}

TEST_F(TimingFileTest, flow_control_bytes_are_sent_records_in_their_order) {
    // The host floods the ring past the XOFF threshold before the program
    // takes a byte; taking them sends XON.
    machine.host_send(std::string(900, 'y'));
    machine.deliver();
    ASSERT_NE(sent().find('\x13'), std::string::npos);
    machine.advance_ms(5);
    drain();
    machine.key(0x1E61);
    run_main_loop();
    close_log(program);
    const Timing t = timing();
    std::string sent_hex = t.sent();
    std::erase(sent_hex, ' ');
    EXPECT_EQ(sent_hex, "131161");
    EXPECT_EQ(t.rx_total(), 900u);
    EXPECT_EQ(log().size(), 900u);
}

// A transfer's bytes are counted, flow control's written: the XON that a
// transfer's hold of flow control, or a flush of the line, owes an XOFF is
// written after it, and is no transfer data.
struct XonOwed {
    const char* name;
    void (*send)(Program& p);
};

class TimingFileXonTest : public TimingFileTest, public ::testing::WithParamInterface<XonOwed> {};

TEST_P(TimingFileXonTest, the_xon_owed_in_a_transfer_is_written_after_its_xoff) {
    machine.host_send(std::string(900, 'y'));
    machine.deliver();
    ASSERT_NE(sent().find('\x13'), std::string::npos);
    note_transfer_start(program, "xmodem-receive", "F");
    GetParam().send(program);
    ASSERT_NE(sent().find('\x11'), std::string::npos);
    note_transfer_end(program, "aborted");
    hold_software_flow(program, false);
    close_log(program);
    const Timing t = timing();
    std::string sent_hex = t.sent();
    std::erase(sent_hex, ' ');
    EXPECT_EQ(sent_hex, "1311");
    for (const Record& r : t.records) EXPECT_NE(r.word, "tx-data") << r.rest;
}

INSTANTIATE_TEST_SUITE_P(TimingFile, TimingFileXonTest,
                         ::testing::Values(XonOwed{"hold", [](Program& p) { hold_software_flow(p, true); }},
                                           XonOwed{"flush", [](Program& p) { flush_receive(p); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimingFileTest, line_events_are_recorded_for_the_line_in_use_only) {
    send_break(program);
    machine.machine_note(0, "lost connection closed");
    machine.machine_note(1, "lost on the other port");
    machine.machine_note(0, "back");
    machine.machine_note(-1, "size 100x30");
    machine.set_host_charset(0, HostCharset::utf8);
    machine.machine_note(0, "open exec:/bin/sh 9600 8N1");
    run_main_loop();
    close_log(program);
    const Timing t = timing();
    // The log opened before the line: its settings come as the line opens.
    EXPECT_TRUE(t.has("settings", "9600 8N1"));
    EXPECT_TRUE(t.has("dtr", "1"));
    EXPECT_TRUE(t.has("rts", "1"));
    EXPECT_TRUE(t.has("break", ""));
    EXPECT_TRUE(t.has("lost", "connection closed"));
    EXPECT_TRUE(t.has("back", ""));
    EXPECT_TRUE(t.has("size", "100x30"));
    EXPECT_FALSE(t.has("lost", "on the other port"));
    // An open says how the line's bytes are read, for a replay.
    ASSERT_GE(t.records.size(), 2u);
    EXPECT_EQ(t.records[t.records.size() - 2].rest, "exec:/bin/sh 9600 8N1");
    EXPECT_EQ(t.records.back().word + " " + t.records.back().rest, "charset utf-8");
}

// Notes the program does not look at for long (a screen open during a
// resize storm) are dropped beyond the machine's queue, but never without a
// word: a record in their place counts them, and what comes after them is
// written after it.
TEST_F(TimingFileTest, notes_dropped_while_nobody_looked_are_counted_in_their_place) {
    const size_t queued = Platform::max_notes;
    note_idle(program);
    for (size_t i = 0; i < queued + 10; ++i) machine.machine_note(-1, "size " + std::to_string(i) + "x25");
    note_idle(program);
    for (size_t i = 0; i < queued + 3; ++i) machine.machine_note(-1, "size " + std::to_string(i) + "x30");
    Platform::MachineNote first;
    ASSERT_TRUE(machine.take_note(first));
    machine.machine_note(0, "lost connection closed");
    note_idle(program);
    close_log(program);
    std::vector<std::string> lines;
    for (const Record& r : timing().records) {
        if (r.word == "size" || r.word == "dropped" || r.word == "lost") lines.push_back(r.word + " " + r.rest);
    }
    ASSERT_EQ(lines.size(), 2 * queued + 2);
    EXPECT_EQ(lines[queued - 1], "size " + std::to_string(queued - 1) + "x25");
    EXPECT_EQ(lines[queued], "dropped 10");
    EXPECT_EQ(lines[queued + 1], "size 1x30");
    EXPECT_EQ(lines[2 * queued - 1], "size " + std::to_string(queued - 1) + "x30");
    EXPECT_EQ(lines[2 * queued], "dropped 3");
    EXPECT_EQ(lines.back(), "lost connection closed");
}

TEST_F(TimingFileTest, a_transfer_counts_what_it_sends) {
    note_transfer_start(program, "xmodem-send", "report.txt");
    const uint8_t frame[133] = {0x01, 0x01, 0xFE};
    send_bytes(program, frame, sizeof frame);
    send_byte(program, 0x04);
    note_transfer_end(program, "complete");
    send_byte(program, 'k');
    close_log(program);
    const Timing t = timing();
    EXPECT_TRUE(t.has("transfer", "start xmodem-send report.txt"));
    EXPECT_TRUE(t.has("tx-data", "133"));
    EXPECT_TRUE(t.has("tx-data", "1"));
    EXPECT_TRUE(t.has("transfer", "end complete"));
    EXPECT_EQ(t.sent(), "6b ");
}

// The timing file follows the log's writes: the 1024th byte writes both,
// the quiet second writes both, and what was typed alone is written too.
TEST_F(TimingFileTest, it_is_written_with_the_log) {
    std::string bytes(1023, 'z');
    host(bytes);
    EXPECT_EQ(dir.read("PALVEN.TIM"), "");
    host("!");
    EXPECT_EQ(log().size(), 1024u);
    EXPECT_EQ(timing().rx_total(), 1024u);
    // Only a key: after a quiet second the record is on the disk.
    machine.key(0x1E61);
    const uint64_t start = machine.now_ms();
    bool ended = false;
    std::string seen_at_900, seen_at_1100;
    machine.on_idle = [&] {
        const uint64_t now = machine.now_ms() - start;
        if (now == 900) seen_at_900 = dir.read("PALVEN.TIM");
        if (now == 1200 && !ended) {
            seen_at_1100 = dir.read("PALVEN.TIM");
            machine.key(0x7100);
            ended = true;
        }
    };
    main_loop(program);
    machine.on_idle = nullptr;
    EXPECT_EQ(Timing(seen_at_900).sent().find("61"), std::string::npos);
    EXPECT_NE(Timing(seen_at_1100).sent().find("61"), std::string::npos);
}

TEST_F(TimingFileTest, an_end_by_the_machine_writes_both_files) {
    install_end_hook(program);
    host("before the signal");
    machine.key(0x1E61);
    run_main_loop();
    EXPECT_EQ(exit_code_of([&] { machine.end_now(143); }), 143);
    EXPECT_EQ(log(), "before the signal");
    EXPECT_EQ(timing().rx_total(), 17u);
    EXPECT_EQ(timing().sent(), "61 ");
}

// Each run of the log is a section of its own: the header says how long the
// log was, the times count from it again.
TEST_F(TimingFileTest, a_log_opened_again_starts_a_section) {
    host("one");
    close_log(program);
    machine.advance_ms(5000);
    open_log(program);
    host("second");
    close_log(program);
    const Timing t = timing();
    ASSERT_EQ(t.headers.size(), 2u);
    EXPECT_TRUE(t.headers[1].ends_with(" log 3"));
    EXPECT_EQ(t.rx_total(), 9u);
    EXPECT_LT(t.records.back().at_us, 1000u);
}

class TimingOnOff : public TerminalTest {};

// The same host bytes give the same log with the timing file on and off.
TEST_F(TimingOnOff, the_log_is_the_same_with_the_timing_file_off) {
    std::string stream;
    for (int i = 0; i < 3000; ++i) stream.push_back(static_cast<char>((i * 7) % 256));
    std::string logs[2];
    for (int off = 0; off < 2; ++off) {
        TempDir d;
        SimMachine m;
        m.set_current_directory(d.path());
        if (off) m.set_environment("PALVEN_TIMING", "off");
        d.write("PALVEN.SET", SetupFile().logging(1).bytes);
        d.write("PALVEN.LOG", "kept\n");
        Program p(m);
        initialise(p);
        open_line(p);
        m.host_send(stream);
        for (;;) {
            m.deliver();
            if (received_count(p) == 0) break;
            feed_emulator(p, static_cast<uint8_t>(receive_byte(p)));
        }
        close_log(p);
        logs[off] = d.read("PALVEN.LOG");
        EXPECT_EQ(d.exists("PALVEN.TIM"), off == 0);
        if (off == 0) {
            EXPECT_EQ(Timing(d.read("PALVEN.TIM")).rx_total(), 3000u);
        }
    }
    EXPECT_EQ(logs[0], logs[1]);
    EXPECT_EQ(logs[0], "kept\n" + stream);
}

class TimingFaults : public TerminalTest {};

// Only a regular file is the timing file, as only one is the log.
TEST_F(TimingFaults, a_timing_file_that_is_a_fifo_a_directory_or_a_link_is_refused) {
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(dir.file("PALVEN.TIM").c_str(), 0600), 0); }},
        {"directory", [&] { std::filesystem::create_directory(dir.file("PALVEN.TIM")); }},
        {"link to a file", [&] {
             dir.write("elsewhere", "kept");
             std::filesystem::create_symlink(dir.file("elsewhere"), dir.file("PALVEN.TIM"));
         }},
        {"link to nothing", [&] { std::filesystem::create_symlink(dir.file("nowhere"), dir.file("PALVEN.TIM")); }},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.file("PALVEN.TIM"));
        c.plant();
        EXPECT_EQ(exit_code_of([&] { open_log(program); }), 1);
        EXPECT_NE(machine.console_output().rfind("IO error opening log file for output"), std::string::npos);
        EXPECT_EQ(program.timing.open, 0);
        program.log = CaptureLog{};
    }
    EXPECT_EQ(dir.read("elsewhere"), "kept");
    EXPECT_FALSE(dir.exists("nowhere"));
}

TEST_F(TimingFaults, a_full_disk_under_the_timing_file_ends_the_program_with_the_log_written) {
    start();
    program.modes.logging = 1;
    open_log(program);
    host("abc");
    // The log's 3 bytes fit; the timing file's records do not.
    machine.fill_disk(3);
    EXPECT_EQ(exit_code_of([&] { close_log(program); }), 1);
    EXPECT_NE(machine.console_output().find("IO error writing to log file"), std::string::npos);
    EXPECT_EQ(dir.read("PALVEN.LOG"), "abc");
}

}  // namespace
}  // namespace palven::testing
