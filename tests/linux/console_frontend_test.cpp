/*
 * Runs the console frontend against a pty whose master side the test plays as the user's terminal.
 * What the frontend writes to the slave is collected by a reader thread into one growing buffer,
 * and what the test types or replies travels back as terminal input. A test usually sets the
 * replies, opens the frontend, takes a mark in the buffer, acts, and waits for an escape sequence
 * after that mark. Replies must be set before open(), because the terminal answers just one DA1
 * request. Key events arrive through a callback and are shared with the test under the fixture's
 * mutex.
 */
#include "platform/linux/console/console_frontend.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace palven::linux_console {
namespace {

using namespace std::chrono_literals;
// The longest a wait may take before it fails. A wait that succeeds returns as soon as its
// condition holds, so a large value costs time only in a failing test.
constexpr auto deadline = 5s;

// The user's terminal: the master side of a pty. It records everything the
// frontend writes and answers DA1 with the replies it was given.
class PtyTerminal {
public:
    // The size goes in with openpty(), so the frontend finds it on its first look. If openpty()
    // fails, pipe() is not tried and the descriptors keep their -1; either failure leaves reader_
    // unstarted, which the destructor checks for.
    PtyTerminal(unsigned short cols, unsigned short rows) {
        winsize ws{};
        ws.ws_col = cols;
        ws.ws_row = rows;
        if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0 || pipe(stop_) != 0) {
            ADD_FAILURE() << "no pty: " << std::strerror(errno);
            return;
        }
        // Started in the body and not in an initializer: reader_ is declared before the mutex and
        // strings that read_loop() uses, so an earlier start could touch members not yet
        // constructed.
        reader_ = std::thread([this] { read_loop(); });
    }
    // The byte in the pipe wakes the thread out of its endless poll(). The join comes before the
    // closes, so that the thread does not poll or read a descriptor number that has been closed
    // and perhaps reused.
    ~PtyTerminal() {
        if (reader_.joinable()) {
            const char b = 1;
            EXPECT_EQ(write(stop_[1], &b, 1), 1);
            reader_.join();
        }
        for (int fd : {master_, slave_, stop_[0], stop_[1]}) {
            if (fd >= 0) ::close(fd);
        }
    }
    int slave() const { return slave_; }
    // Takes no lock, because read_loop() calls it with mutex_ held and the mutex is not recursive.
    void resize(unsigned short cols, unsigned short rows) {
        winsize ws{};
        ws.ws_col = cols;
        ws.ws_row = rows;
        ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
    }
    // Grows to 80x25 when asked to (XTWINOPS 8), as many terminals do.
    void grow_on_request() {
        std::lock_guard lock(mutex_);
        grows_ = true;
    }

    // The replies go back as one write, in the order given here, when the DA1 request is seen.
    // Tests use that order to put a reply before or after the DA1 answer.
    void answer_da1_with(std::string replies) {
        std::lock_guard lock(mutex_);
        replies_ = std::move(replies);
    }
    void type(const std::string& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // A position in output_ to search from later. The buffer only grows, so a mark stays valid for
    // the life of the terminal.
    size_t mark() {
        std::lock_guard lock(mutex_);
        return output_.size();
    }
    // Waits until `needle` has been written since `from`.
    bool wait_for(const std::string& needle, size_t from = 0) {
        // The predicate is tested before the first sleep, so text that arrived before the call
        // counts. Each wake searches again from the start position, so a sequence split over two
        // reads is still found.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] {
            return output_.size() >= from && output_.find(needle, from) != std::string::npos;
        });
    }
    std::string output_since(size_t from) {
        std::lock_guard lock(mutex_);
        // Clamped because substr() throws when the start lies past the end.
        return output_.substr(std::min(from, output_.size()));
    }

private:
    void read_loop() {
        char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            // A signal may interrupt poll(); revents is not filled in then, so the loop starts
            // over.
            if (poll(fds, 2, -1) < 0 && errno == EINTR) continue;
            // The stop pipe is looked at before the terminal, so the thread ends even while output
            // is still waiting to be read.
            if (fds[1].revents != 0) return;
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) return;
            // Held to the end of the round: the append, the flags and the replies change together
            // as far as the waiting tests can see.
            std::lock_guard lock(mutex_);
            output_.append(buffer, static_cast<size_t>(n));
            // Looks through the whole buffer and not just the new bytes, since a request may be
            // split over reads. The old request stays in the buffer, so the flag is cleared to
            // resize only once.
            if (grows_ && output_.find("\x1b[8;25;80t") != std::string::npos) {
                grows_ = false;
                resize(80, 25);
            }
            if (!answered_ && output_.find("\x1b[c") != std::string::npos) {
                // Set even when there is nothing to reply. The request stays in the buffer, and
                // without this flag every later read would send the replies again.
                answered_ = true;
                if (!replies_.empty()) {
                    EXPECT_EQ(write(master_, replies_.data(), replies_.size()),
                              static_cast<ssize_t>(replies_.size()));
                }
            }
            changed_.notify_all();
        }
    }

    int master_ = -1;
    int slave_ = -1;
    int stop_[2] = {-1, -1};
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    std::string replies_;
    bool answered_ = false;
    bool grows_ = false;
};

// Compares the mode flags and control characters field by field. A memcmp of the whole struct
// would also compare padding and the fields left out here, such as the line speeds.
bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(ConsoleFrontendOpen, refuses_what_is_not_a_terminal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A pipe has two valid descriptors but no terminal behind them, so open() has to refuse by
    // itself and not because of a failed read or write.
    ConsoleFrontend frontend(fds[0], fds[1]);
    std::string error;
    EXPECT_FALSE(frontend.open([](std::span<const KeyEvent>) {}, error));
    EXPECT_EQ(error, "palven: standard input and output must be a terminal");
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(ConsoleFrontendOpen, refuses_a_terminal_smaller_than_80x25_and_leaves_it_alone) {
    struct Case {
        unsigned short cols, rows;
        const char* found;
    };
    // Each case misses the limit by one in a single direction: 79 columns with enough rows, then
    // 24 rows with enough columns. Neither terminal grows when asked.
    for (const Case& c : {Case{79, 25, "79x25"}, Case{80, 24, "80x24"}}) {
        SCOPED_TRACE(c.found);
        PtyTerminal term(c.cols, c.rows);
        termios before{};
        ASSERT_EQ(tcgetattr(term.slave(), &before), 0);
        ConsoleFrontend frontend(term.slave(), term.slave());
        std::string error;
        EXPECT_FALSE(frontend.open([](std::span<const KeyEvent>) {}, error));
        EXPECT_NE(error.find("80x25"), std::string::npos) << error;
        EXPECT_NE(error.find(c.found), std::string::npos) << error;
        EXPECT_NE(error.find("make the window larger"), std::string::npos) << error;
        // It was asked to grow first.
        EXPECT_TRUE(term.wait_for("\x1b[8;25;80t"));
        // A refused open() must leave no trace in the modes, since the caller has nothing to close
        // afterwards.
        termios after{};
        ASSERT_EQ(tcgetattr(term.slave(), &after), 0);
        EXPECT_TRUE(same_modes(before, after));
    }
}

// Starts one row short. The reader thread resizes the pty only after it has seen the request, so
// open() must look at the size again after asking.
TEST(ConsoleFrontendOpen, a_terminal_that_grows_when_asked_is_taken) {
    PtyTerminal term(80, 24);
    term.answer_da1_with("\x1b[?62;22c");
    term.grow_on_request();
    ConsoleFrontend frontend(term.slave(), term.slave());
    std::string error;
    EXPECT_TRUE(frontend.open([](std::span<const KeyEvent>) {}, error)) << error;
    frontend.close();
}

TEST(ConsoleFrontendSizeLine, one_centred_line_cut_to_the_width) {
    // The text is 60 characters long. In 70 columns 10 are spare, 5 go to the left, and it starts
    // at column 6; in 79 columns 19 are spare, 9 go to the left, and it starts at column 10. The
    // row is the middle one, rounded down: 10 of 20, 13 of 25.
    const std::string text = "palven needs a terminal of at least 80x25; this one is 70x20";
    EXPECT_EQ(size_needed_screen(70, 20), "\x1b[0m\x1b[?25l\x1b[H\x1b[2J\x1b[10;6H" + text);
    EXPECT_EQ(size_needed_screen(79, 25), "\x1b[0m\x1b[?25l\x1b[H\x1b[2J\x1b[13;10H" +
                                              std::string("palven needs a terminal of at least 80x25; this one is 79x25"));
    // With 20 columns there is nothing to spare: the text starts at column 1 and loses everything
    // after its 20th character.
    EXPECT_EQ(size_needed_screen(20, 1), "\x1b[0m\x1b[?25l\x1b[H\x1b[2J\x1b[1;1H" + text.substr(0, 20));
    // With no room at all the screen is still cleared, but no cursor position and no text follow.
    EXPECT_EQ(size_needed_screen(0, 0), "\x1b[0m\x1b[?25l\x1b[H\x1b[2J");
}

class ConsoleFrontendTest : public ::testing::Test {
protected:
    // Saved before the frontend touches the terminal; the tests compare against it to see that the
    // modes came back.
    void SetUp() override { ASSERT_EQ(tcgetattr(term.slave(), &cooked), 0); }

    bool open_frontend() {
        std::string error;
        const bool ok = frontend.open(
            [this](std::span<const KeyEvent> batch) {
                // Batches come in while the test thread sits in wait_for_events(), so events is
                // changed only under the mutex and each batch wakes the waiter.
                std::lock_guard lock(mutex);
                events.insert(events.end(), batch.begin(), batch.end());
                got_event.notify_all();
            },
            error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    // Returns true for count or more. A test that needs an exact number checks the size
    // afterwards.
    bool wait_for_events(size_t count) {
        std::unique_lock lock(mutex);
        return got_event.wait_for(lock, deadline, [&] { return events.size() >= count; });
    }
    termios modes() {
        termios t{};
        EXPECT_EQ(tcgetattr(term.slave(), &t), 0);
        return t;
    }
    // Draws the picture and waits until the terminal has all of it (it ends
    // by hiding the cursor), so that a later mark() comes after it.
    void draw(uint64_t now_ms) {
        const size_t from = term.mark();
        // render() returns true when it holds a changed frame back for later, so false is expected
        // of a frame that went out.
        EXPECT_FALSE(frontend.render(picture(), now_ms));
        EXPECT_TRUE(term.wait_for("\x1b[?25l", from));
    }
    // Points at the fixture's cells, so a put() shows in the picture of the next render() call.
    Picture picture() { return Picture{cells.data(), 25, 0, 0x0607, false}; }
    // A cell is two bytes, the character first: row 3, column 3 is byte (3 * 80 + 3) * 2 = 486.
    // The second byte, 487 here, keeps its value.
    void put(int row, int col, char ch) { cells[static_cast<size_t>((row * 80 + col) * 2)] = static_cast<uint8_t>(ch); }

    // Declared before frontend, whose constructor takes this terminal's slave descriptor.
    PtyTerminal term{80, 25};
    termios cooked{};
    ConsoleFrontend frontend{term.slave(), term.slave()};
    // 80 * 25 cells of two bytes make 4000; each starts as a space followed by 0x07.
    std::array<uint8_t, 4000> cells = [] {
        std::array<uint8_t, 4000> c{};
        for (size_t i = 0; i < c.size(); i += 2) {
            c[i] = ' ';
            c[i + 1] = 0x07;
        }
        return c;
    }();
    std::mutex mutex;
    std::condition_variable got_event;
    std::vector<KeyEvent> events;
};

TEST_F(ConsoleFrontendTest, open_takes_raw_mode_and_asks_the_terminal_close_gives_it_back) {
    term.answer_da1_with("\x1b[?62;22c");
    ASSERT_TRUE(open_frontend());
    const termios raw = modes();
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL | INLCR | IGNCR), 0u);
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    for (const char* sequence : {"\x1b[?2004h", "\x1b=", "\x1b[?1035l", "\x1b[?u", "\x1b[?2026$p", "\x1b[c"}) {
        // The + 1 skips the ESC, so a failure message prints as text and does not act on the
        // terminal showing it.
        EXPECT_TRUE(term.wait_for(sequence)) << sequence + 1;
    }
    // The kitty query comes before DA1, whose answer closes the replies.
    const std::string init = term.output_since(0);
    // A terminal answers in the order it was asked. Once the DA1 answer is in, a kitty reply that
    // has not come will not come, and open() need not wait longer.
    EXPECT_LT(init.find("\x1b[?u"), init.find("\x1b[c"));

    draw(1000);
    const size_t before_close = term.mark();
    frontend.close();
    for (const char* sequence : {"\x1b[0m", "\x1b[0 q", "\x1b[?25h", "\x1b[?2004l", "\x1b>", "\x1b[25;1H"}) {
        EXPECT_TRUE(term.wait_for(sequence, before_close)) << sequence + 1;
    }
    EXPECT_TRUE(same_modes(modes(), cooked));
    const std::string all = term.output_since(0);
    EXPECT_EQ(all.find("\x1b[>11u"), std::string::npos) << "no kitty reply, no push";
    EXPECT_EQ(all.find("\x1b[<u"), std::string::npos);
    EXPECT_NE(all.rfind("\x1b[2J"), std::string::npos) << "the picture was drawn";
    // The last clear of the whole session lies before the mark, so the picture was left standing
    // on the user's screen.
    EXPECT_LT(all.rfind("\x1b[2J"), before_close) << "and close did not clear it";
    frontend.close();  // a second close does nothing
}

TEST_F(ConsoleFrontendTest, open_does_not_hang_on_a_terminal_that_never_answers) {
    const auto start = std::chrono::steady_clock::now();
    // No replies were set, so nothing answers the queries and open() must give up waiting on its
    // own and still succeed.
    ASSERT_TRUE(open_frontend());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    frontend.close();
    EXPECT_TRUE(same_modes(modes(), cooked));
}

TEST_F(ConsoleFrontendTest, kitty_protocol_is_pushed_only_when_its_reply_comes_before_da1) {
    struct Case {
        const char* what;
        const char* replies;
        bool pushed;
    };
    for (const Case& c : {Case{"kitty reply first", "\x1b[?0u\x1b[?62;22c", true},
                          Case{"DA1 alone", "\x1b[?62;22c", false},
                          Case{"kitty reply after DA1", "\x1b[?62;22c\x1b[?0u", false}}) {
        SCOPED_TRACE(c.what);
        // Each case needs a terminal of its own, because a terminal sends its replies only once.
        PtyTerminal t(80, 25);
        t.answer_da1_with(c.replies);
        ConsoleFrontend f(t.slave(), t.slave());
        std::string error;
        ASSERT_TRUE(f.open([](std::span<const KeyEvent>) {}, error)) << error;
        const size_t opened = t.mark();
        f.close();
        // Close moves the cursor to the last row. Waiting for that first makes the later check for
        // a missing sequence mean something.
        ASSERT_TRUE(t.wait_for("\x1b[25;1H", opened));
        const std::string all = t.output_since(0);
        EXPECT_EQ(all.find("\x1b[>11u") != std::string::npos, c.pushed);
        // The pop must match the push: popping without having pushed would take an entry that
        // belongs to the user's shell.
        EXPECT_EQ(all.find("\x1b[<u", opened) != std::string::npos, c.pushed);
    }
}

TEST_F(ConsoleFrontendTest, synchronized_output_is_used_when_decrqm_knows_mode_2026) {
    struct Case {
        const char* reply;
        bool used;
    };
    // The digit after the semicolon is the mode's state: 1 and 2 (set and reset) both mean the
    // terminal knows the mode, 0 that it does not. The last case sends the DA1 answer alone.
    for (const Case& c : {Case{"\x1b[?2026;2$y", true}, Case{"\x1b[?2026;1$y", true},
                          Case{"\x1b[?2026;0$y", false}, Case{"", false}}) {
        // Skips the ESC as elsewhere, but not for the empty reply, where + 1 would step past the
        // terminator.
        SCOPED_TRACE(c.reply + (c.reply[0] ? 1 : 0));
        PtyTerminal t(80, 25);
        t.answer_da1_with(std::string(c.reply) + "\x1b[?62;22c");
        ConsoleFrontend f(t.slave(), t.slave());
        std::string error;
        ASSERT_TRUE(f.open([](std::span<const KeyEvent>) {}, error)) << error;
        const size_t opened = t.mark();
        EXPECT_FALSE(f.render(picture(), 1000));
        ASSERT_TRUE(t.wait_for("\x1b[?25l", opened));
        EXPECT_EQ(t.output_since(opened).find("\x1b[?2026h") != std::string::npos, c.used);
        f.close();
    }
}

TEST_F(ConsoleFrontendTest, keys_reach_the_sink_but_detection_replies_do_not) {
    // These replies arrive on the same input as the keys. If one leaked through, there would be
    // more than one event or the first would not be the typed key.
    term.answer_da1_with("\x1b[?2026;2$y\x1b[?0u\x1b[?62;22c");
    ASSERT_TRUE(open_frontend());
    term.type("a");
    ASSERT_TRUE(wait_for_events(1));
    std::lock_guard lock(mutex);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, KeyEvent::Kind::key);
    // The low byte is the character typed, 0x61 for 'a'.
    EXPECT_EQ(events[0].code, 0x1E61);
}

// A closed gate leaves what is typed in the terminal, unread; room again
// and it comes. The gate closes once one key was handed on, as a keyboard
// buffer fills with the keys the reader gave it.
TEST_F(ConsoleFrontendTest, a_closed_gate_leaves_the_keys_in_the_terminal_until_there_is_room) {
    std::atomic<bool> room{false};
    std::atomic<int> refusals{0};
    // The gate locks mutex only to look at events and counts its refusals in an atomic, so the
    // test can watch it without holding a lock that the frontend needs.
    frontend.set_input_gate([&] {
        if (room.load()) return true;
        {
            std::lock_guard lock(mutex);
            if (events.empty()) return true;
        }
        ++refusals;
        return false;
    });
    term.answer_da1_with("\x1b[?62;22c");
    ASSERT_TRUE(open_frontend());
    term.type("a");
    ASSERT_TRUE(wait_for_events(1));
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (refusals.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // 'b' may be typed only after a refusal has been seen. Before that the reader might still be
    // about to read again, and would take the byte.
    ASSERT_GT(refusals.load(), 0);
    term.type("b");
    int unread = 0;
    const auto typed = std::chrono::steady_clock::now() + deadline;
    while (unread == 0 && std::chrono::steady_clock::now() < typed) ioctl(term.slave(), FIONREAD, &unread);
    EXPECT_EQ(unread, 1) << "the byte waits in the terminal";
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(events.size(), 1u);
    }
    // Room is set before the frontend is told of it; the other way round the gate could be asked,
    // refuse again, and leave 'b' unread.
    room = true;
    frontend.input_room();
    ASSERT_TRUE(wait_for_events(2));
    std::lock_guard lock(mutex);
    EXPECT_EQ(events[1].code, 0x3062);
}

TEST_F(ConsoleFrontendTest, render_holds_back_frames_that_come_too_soon) {
    term.answer_da1_with("\x1b[?62;22c");
    ASSERT_TRUE(open_frontend());
    EXPECT_FALSE(frontend.render(picture(), 1000));
    EXPECT_EQ(frontend.next_frame_at(), 1000 + ConsoleFrontend::frame_interval_ms);
    EXPECT_FALSE(frontend.render(picture(), 1005)) << "nothing changed, nothing held back";
    put(3, 3, 'Q');
    // Only 5 ms after the frame at 1000 and now with a change to show, so the frame is held back.
    EXPECT_TRUE(frontend.render(picture(), 1005));
    const size_t held = term.mark();
    // The same picture offered at 1016 goes out. Cell 3,3 counts from 0 and the terminal counts
    // from 1, hence position 4;4.
    EXPECT_FALSE(frontend.render(picture(), 1016));
    EXPECT_TRUE(term.wait_for("\x1b[4;4HQ", held));
    // The program stops to wait after the line was quiet: the change goes
    // out at once.
    put(3, 4, 'R');
    // Waiting alone is not enough: 4 ms after the last frame the change is still held back. Once
    // slept() has reported the quiet time, the same change goes out at 1021, well inside the
    // interval.
    EXPECT_TRUE(frontend.render(picture(), 1020, ConsoleFrontend::Moment::waiting));
    frontend.slept(FramePacer::quiet_us);
    const size_t waited = term.mark();
    EXPECT_FALSE(frontend.render(picture(), 1021, ConsoleFrontend::Moment::waiting));
    EXPECT_TRUE(term.wait_for("R", waited));
}

TEST_F(ConsoleFrontendTest, suspend_hands_the_terminal_to_a_child_and_resume_takes_it_back) {
    term.answer_da1_with("\x1b[?62;22c");
    ASSERT_TRUE(open_frontend());
    draw(1000);

    size_t mark = term.mark();
    frontend.suspend();
    EXPECT_TRUE(same_modes(modes(), cooked));
    EXPECT_TRUE(term.wait_for("\x1b[?2004l", mark));
    EXPECT_TRUE(term.wait_for("\x1b[2J", mark));

    // The child reads what is typed; the frontend does not take it.
    term.type("xyz\n");
    std::string child;
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (child.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd pfd{term.slave(), POLLIN, 0};
        // The short timeout brings the loop back to its deadline check when nothing arrives.
        if (poll(&pfd, 1, 100) > 0) {
            char buffer[64];
            const ssize_t n = read(term.slave(), buffer, sizeof buffer);
            if (n > 0) child.append(buffer, static_cast<size_t>(n));
        }
    }
    EXPECT_EQ(child, "xyz\n");
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(events.empty());
    }

    mark = term.mark();
    frontend.resume();
    const termios raw = modes();
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_TRUE(term.wait_for("\x1b[?2004h", mark));
    // The cells have not changed since the first draw, so a clear and redraw can come only from
    // the resume.
    EXPECT_FALSE(frontend.render(picture(), 2000));
    EXPECT_TRUE(term.wait_for("\x1b[2J", mark)) << "a full redraw after the child";
    term.type("a");
    ASSERT_TRUE(wait_for_events(1));
    std::lock_guard lock(mutex);
    EXPECT_EQ(events[0].code, 0x1E61);
}

// The user's title is pushed on the title stack while the terminal is ours
// and popped whenever it is given back; ours is set again after a child.
TEST_F(ConsoleFrontendTest, the_window_title_is_ours_between_push_and_pop) {
    term.answer_da1_with("\x1b[?62;22c");
    ASSERT_TRUE(open_frontend());
    EXPECT_TRUE(term.wait_for("\x1b[22;0t"));
    size_t mark = term.mark();
    frontend.set_title("palven - COM1 /dev/ttyUSB0 115200 8N1");
    EXPECT_TRUE(term.wait_for("\x1b]2;palven - COM1 /dev/ttyUSB0 115200 8N1\x1b\\", mark));

    // A name with controls in it cannot end the sequence early.
    mark = term.mark();
    frontend.set_title("palven - COM1 /dev/x\x1b]2;evil\a\x9c");
    // ESC and BEL, which could end or start a sequence, each become '?', and the rest of the name
    // stays readable as plain title text.
    EXPECT_TRUE(term.wait_for("\x1b]2;palven - COM1 /dev/x?]2;evil?\x9c\x1b\\", mark));
    // The same title again writes nothing.
    mark = term.mark();
    frontend.set_title("palven - COM1 /dev/x\x1b]2;evil\a\x9c");
    frontend.set_title("palven - COM1 waiting for /dev/ttyUSB0");
    // The different title comes last and serves as an end mark: once it has arrived, a repeated
    // one would already be in the buffer.
    ASSERT_TRUE(term.wait_for("waiting for /dev/ttyUSB0\x1b\\", mark));
    EXPECT_EQ(term.output_since(mark).find("evil"), std::string::npos);

    mark = term.mark();
    frontend.suspend();
    EXPECT_TRUE(term.wait_for("\x1b[23;0t", mark)) << "the child has the user's title";
    mark = term.mark();
    frontend.resume();
    // The push comes directly before the title. Set first, our title would be the one saved, and
    // the later pop would not bring back the user's.
    EXPECT_TRUE(term.wait_for("\x1b[22;0t\x1b]2;palven - COM1 waiting for /dev/ttyUSB0\x1b\\", mark));
    mark = term.mark();
    frontend.close();
    EXPECT_TRUE(term.wait_for("\x1b[23;0t", mark));
}

TEST_F(ConsoleFrontendTest, resize_redraws_everything_at_the_next_frame) {
    term.answer_da1_with("\x1b[?62;22c");
    ASSERT_TRUE(open_frontend());
    draw(1000);
    const size_t mark = term.mark();
    // Called directly, so the test does not depend on a window-size signal reaching this process.
    // The picture is unchanged, so the clear comes from the resize alone.
    ConsoleFrontend::notify_resize();
    EXPECT_FALSE(frontend.render(picture(), 2000));
    EXPECT_TRUE(term.wait_for("\x1b[2J", mark));
}

// Below 80x25 the PC screen is not drawn at all (its rows would land mixed
// with the terminal's own); the size line says what is needed, and a resize
// back draws everything again.
TEST_F(ConsoleFrontendTest, a_terminal_shrunk_while_running_shows_the_size_needed) {
    term.answer_da1_with("\x1b[?62;22c");
    ASSERT_TRUE(open_frontend());
    put(5, 5, 'A');
    draw(1000);
    term.resize(70, 20);
    size_t mark = term.mark();
    ConsoleFrontend::notify_resize();
    EXPECT_FALSE(frontend.render(picture(), 2000));
    EXPECT_TRUE(term.wait_for(size_needed_screen(70, 20), mark));
    mark = term.mark();
    // Changed while nothing is drawn. The full redraw after the terminal has grown back must
    // include it, next to the 'A' from before.
    put(5, 6, 'B');
    EXPECT_FALSE(frontend.render(picture(), 3000));
    EXPECT_TRUE(term.output_since(mark).empty()) << term.output_since(mark);
    term.resize(80, 25);
    ConsoleFrontend::notify_resize();
    EXPECT_FALSE(frontend.render(picture(), 4000));
    EXPECT_TRUE(term.wait_for("\x1b[2J", mark));
    EXPECT_TRUE(term.wait_for("AB", mark));
}

TEST_F(ConsoleFrontendTest, emergency_restore_cancels_and_gives_the_terminal_back) {
    // The kitty reply is included so that the protocol is pushed and the restore has something to
    // pop.
    term.answer_da1_with("\x1b[?0u\x1b[?62;22c");
    ASSERT_TRUE(open_frontend());
    // Waits for the push to arrive, so that the mark falls after it and what follows belongs to
    // the restore.
    ASSERT_TRUE(term.wait_for("\x1b[>11u"));
    const size_t mark = term.mark();
    ConsoleFrontend::emergency_restore();
    EXPECT_TRUE(same_modes(modes(), cooked));
    ASSERT_TRUE(term.wait_for("\x1b[?2004l", mark));
    const std::string restore = term.output_since(mark);
    EXPECT_EQ(restore[0], '\x18') << "CAN ends a half-written sequence";
    // The end of synchronized output is expected although this terminal did not report mode 2026:
    // the restore sends it without regard to what was detected.
    for (const char* sequence : {"\x1b[?2026l", "\x1b[0m", "\x1b[?25h", "\x1b[<u", "\x1b>", "\x1b[23;0t"}) {
        EXPECT_NE(restore.find(sequence), std::string::npos) << sequence + 1;
    }
}

}  // namespace
}  // namespace palven::linux_console
