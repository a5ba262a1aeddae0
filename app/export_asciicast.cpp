/*
 * Replays a capture log through the terminal program on a simulated machine and turns the
 * resulting screens into timed JSON events. The log, its timing and the settings are read first,
 * and the settings go into a temporary directory that serves as the program's own. From then on
 * the machine's idle callback does the work: it feeds the stretches that are due, draws when no
 * byte is left to process, moves the clock over gaps and finally sends the key that ends
 * main_loop. A write error cuts the replay short and makes the exit status 1.
 */
#include "app/export_asciicast.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

#include "control/program.h"
#include "platform/timing_reader.h"
#include "frontend/renderer.h"
#include "platform/linux/endpoints/endpoint.h"
#include "platform/sim/sim_machine.h"

namespace palven {

namespace {

// Integer division makes this 16 ms of virtual time.
constexpr uint64_t frame_ms = 1000 / 60;  // the console frontend's frame pace
constexpr size_t logging_offset = 398;    // the terminal modes' logging flag in PALVEN.SET

// Fills bytes with the whole file, or returns false with the reason in error. The type is checked
// before opening because Linux lets a directory be opened, and opening a pipe could block.
bool read_file(const std::string& path, std::string& bytes, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// A JSON string of UTF-8 text.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        // Without the cast a signed char would make UTF-8 bytes from 80h negative, and the test
        // below would escape them as control characters.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// The export's output: the first write that fails ends the writing, and
// its reason is kept.
class Output {
public:
    explicit Output(std::FILE* file) : file_(file) {}
    void put(const std::string& text) {
        if (error_ == 0 && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) error_ = reason();
    }
    // Writes what the stream holds; false when any write failed.
    bool finish() {
        if (error_ == 0 && std::fflush(file_) != 0) error_ = reason();
        return error_ == 0;
    }
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

private:
    // fwrite need not set errno, and a zero here would read as success, so EIO takes its place.
    static int reason() { return errno != 0 ? errno : EIO; }
    std::FILE* file_;
    int error_ = 0;
};

}  // namespace

int export_asciicast(const std::string& log_path, HostCharset charset, std::FILE* out, std::FILE* err) {
    std::string log, error;
    if (!read_file(log_path, log, error)) {
        std::fprintf(err, "palven: %s: %s\n", log_path.c_str(), error.c_str());
        return 1;
    }
    ReplayTiming timing;
    std::string timing_text;
    const std::string timing_path = linux_serial::timing_path_for(log_path);
    // Only the log itself is required: when the timing file can't be read, all of the log is due
    // at time 0 as one stretch.
    if (read_file(timing_path, timing_text, error)) {
        timing = read_timing(timing_text, log.size());
        if (!timing.problem.empty()) std::fprintf(err, "palven: %s: %s\n", timing_path.c_str(), timing.problem.c_str());
    } else {
        timing.stretches.push_back({0, log.size()});
    }

    // The user's settings, but no capture log of the export's own.
    std::string settings;
    std::string settings_error;
    const bool has_settings = read_file("PALVEN.SET", settings, settings_error);
    std::string work = (std::filesystem::temp_directory_path() / "palven-export-XXXXXX").string();
    if (::mkdtemp(work.data()) == nullptr) {
        std::fprintf(err, "palven: a temporary directory: %s\n", std::strerror(errno));
        return 1;
    }
    // A file too short to hold the flag is not copied, and the program then finds no PALVEN.SET in
    // its directory.
    if (has_settings && settings.size() > logging_offset) {
        settings[logging_offset] = 0;
        std::ofstream(work + "/PALVEN.SET", std::ios::binary) << settings;
    }

    SimMachine machine;
    machine.set_current_directory(work);
    machine.set_program_directory(work + "/");
    // The log is played on the port PALVEN.SET chooses.
    for (int unit = 0; unit < 2; ++unit) machine.set_host_charset(unit, charset);
    Program program(machine);

    Output output(out);
    std::string header = "{\"version\": 2, \"width\": " + std::to_string(frontend::screen_cols) +
                         ", \"height\": " + std::to_string(frontend::screen_rows);
    if (const long long at = date_seconds(timing.date); at != 0) header += ", \"timestamp\": " + std::to_string(at);
    output.put(header + ", \"env\": {\"TERM\": \"xterm-256color\"}}\n");

    frontend::Renderer renderer;
    const frontend::RenderOptions options;
    uint64_t next_frame_ms = 0;
    // Writes an event if the screen differs from what the renderer last drew. force skips only the
    // pacing, so even a forced frame adds nothing when the picture is unchanged.
    auto frame = [&](bool force) {
        const uint64_t now = machine.now_ms();
        if (!force && now < next_frame_ms) return;
        frontend::Picture picture;
        picture.cells = machine.screen();
        picture.cursor_row = machine.cursor_row();
        picture.cursor_col = machine.cursor_col();
        picture.cursor_shape = machine.cursor_shape();
        picture.mono = machine.adapter() == Adapter::mono;
        if (!renderer.differs(picture, options)) return;
        const std::string& bytes = renderer.render(picture, options);
        char at[48];
        // Milliseconds become seconds with six decimals: 1005 gives 1.005000, where the zero
        // padding keeps 5 ms from reading as half a second.
        std::snprintf(at, sizeof at, "[%llu.%06llu, \"o\", ", static_cast<unsigned long long>(now / 1000),
                      static_cast<unsigned long long>(now % 1000 * 1000));
        output.put(at + json_string(bytes) + "]\n");
        next_frame_ms = now + frame_ms;
    };

    size_t next = 0;
    uint64_t sent = 0;
    bool ended = false;
    machine.on_idle = [&] {
        if (ended) return;
        if (output.failed()) {
            // Nothing more can be written: the rest is not played.
            machine.key(0x7100);
            ended = true;
            return;
        }
        const uint64_t now_us = machine.now_ms() * 1000;
        while (next < timing.stretches.size() && timing.stretches[next].at_us <= now_us) {
            const TimedStretch& s = timing.stretches[next++];
            // end is an offset into the log, not a length: with 100 bytes sent and an end of 250,
            // the next 150 go out. A stretch that ends at or before sent adds nothing.
            if (s.end > sent) {
                machine.host_send(std::string_view(log).substr(sent, s.end - sent), program.serial.port.unit);
            }
            sent = std::max(sent, s.end);
        }
        // Bytes may wait in the program's receive ring or still on the simulated line; drawing
        // before both are empty could show a half-processed screen.
        const bool quiet = received_count(program) == 0 && machine.host_pending(program.serial.port.unit) == 0;
        if (quiet) frame(false);
        if (next == timing.stretches.size() && quiet) {
            // The last picture, drawn once the frame's time has come.
            if (machine.now_ms() < next_frame_ms) return;
            frame(true);
            machine.key(0x7100);
            ended = true;
            return;
        }
        // Nothing to draw or feed before the next stretch: the clock jumps.
        if (quiet && next < timing.stretches.size() && !renderer.differs({machine.screen(), machine.cursor_row(),
                                                                          machine.cursor_col(), machine.cursor_shape(),
                                                                          machine.adapter() == Adapter::mono},
                                                                         options)) {
            // The jump stops one millisecond short of the stretch: at 1000 ms with the next due at
            // 5000, it skips 3999. The test keeps the unsigned subtraction from wrapping when the
            // stretch is already due.
            const uint64_t due_ms = timing.stretches[next].at_us / 1000;
            if (due_ms > machine.now_ms() + 1) machine.jump_ms(due_ms - machine.now_ms() - 1);
        }
    };
    initialise(program);
    open_line(program);
    main_loop(program);
    // The callback refers to locals that are destroyed before machine, so it is taken off while
    // they still exist.
    machine.on_idle = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    if (!output.finish()) {
        std::fprintf(err, "palven: standard output: %s\n", std::strerror(output.error()));
        return 1;
    }
    return 0;
}

}  // namespace palven
