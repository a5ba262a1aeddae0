// ZMODEM on the program's line, on the test machine: a host's sz starts a
// download while the terminal runs, a host's rz asks for an upload, the
// files on the disk, the screen and the capture log around it, and the
// auto-start setting in PALVEN.SET.
#include <gtest/gtest.h>

#include "platform/pc_keys.h"
#include "support/fixture.h"
#include "transfer/zmodem_session.h"
#include "zmodem_loopback.h"

namespace palven::testing {
namespace {

// A ZMODEM peer behind the test machine's line: every byte the program
// sends goes to it, what it says comes back, and it gets its turns and the
// time whenever the program idles.
template <typename Side>
struct Peer {
    SimMachine& machine;
    zmodem::Bytes& out;  // the side's
    Side& side;
    void attach() {
        machine.on_transmit = [this](int, uint8_t b) {
            side.take(&b, 1, machine.now_ms());
            flush();
        };
        machine.on_idle = [this] {
            if constexpr (requires { side.pump(0, 0); }) {
                if (side.ready_to_stream()) side.pump(machine.now_ms(), 4096);
            }
            if (!side.done() && machine.now_ms() >= side.deadline()) side.tick(machine.now_ms());
            flush();
        };
    }
    void flush() {
        if (out.empty()) return;
        machine.host_send(std::string(out.begin(), out.end()));
        out.clear();
    }
};

class ZmodemSessionTest : public ProgramTest {
protected:
    void SetUp() override { start(); }
    // The host sends bytes; the main loop's receive step takes them, the
    // requests of a transfer too.
    void host(std::string_view bytes) {
        machine.host_send(bytes);
        for (;;) {
            machine.deliver();
            if (received_count(program) == 0) break;
            feed_waiting(program);
        }
        flush_pending_run(program);
    }
    void TearDown() override {
        machine.on_transmit = nullptr;
        machine.on_idle = nullptr;
    }
    std::vector<std::string> rows() const {
        std::vector<std::string> r;
        for (int i = 0; i < 25; ++i) r.push_back(machine.row_text(i));
        return r;
    }
    // The host's sz: "rz\r" and its ZRQINIT, then the batch as the program asks.
    void host_sz(MemorySendFiles& files) {
        peer_bytes.clear();
        sender = std::make_unique<zmodem::Sender>(files, peer_bytes);
        sender_peer = std::make_unique<Peer<zmodem::Sender>>(Peer<zmodem::Sender>{machine, peer_bytes, *sender});
        sender->start(machine.now_ms());
        sender_peer->attach();
        std::string request = "rz\r" + std::string(peer_bytes.begin(), peer_bytes.end());
        peer_bytes.clear();
        host(request);
        // The peer's answers after the transfer has gone.
        sender_peer->flush();
    }
    zmodem::Bytes peer_bytes;
    std::unique_ptr<zmodem::Sender> sender;
    std::unique_ptr<Peer<zmodem::Sender>> sender_peer;
};

TEST_F(ZmodemSessionTest, a_hosts_sz_downloads_with_nothing_drawn_or_logged) {
    program.modes.logging = 1;
    open_log(program);
    host("$ sz data.bin\r\n");
    const std::vector<std::string> before = rows();
    MemorySendFiles files;
    files.files = {{"data.bin", zmodem_pattern(50000, 3)}};
    host_sz(files);
    EXPECT_EQ(sender->outcome(), zmodem::Outcome::complete);
    EXPECT_EQ(dir.read("data.bin"), files.files[0].second);
    host("$ ");
    close_log(program);
    // The terminal shows the host's text around the transfer and nothing of it.
    std::vector<std::string> after = rows();
    EXPECT_EQ(after[1], before[1]);
    // sz's "rz\r", then the host's prompt over it.
    EXPECT_EQ(row(2), "$");
    for (int r = 3; r < 25; ++r) EXPECT_EQ(after[static_cast<size_t>(r)], before[static_cast<size_t>(r)]) << r;
    const std::string log = dir.read("PALVEN.LOG");
    EXPECT_EQ(log, "$ sz data.bin\r\nrz\r$ ");
    // The timing file has the transfer the log leaves out.
    const std::string timing = dir.read("PALVEN.TIM");
    EXPECT_NE(timing.find(" transfer start zmodem-receive\n"), std::string::npos) << timing;
    EXPECT_NE(timing.find(" transfer end complete\n"), std::string::npos) << timing;
    EXPECT_FALSE(program.serial.tick_hook_installed);
}

TEST_F(ZmodemSessionTest, a_batch_lands_under_safe_names_in_the_directory) {
    MemorySendFiles files;
    files.files = {{"../up.txt", "up"},       {"/etc/abs.conf", "abs"}, {".hidden", "no"},
                   {"dir\\win.txt", "win"},    {"empty", ""},            {std::string("bad\x01name"), "no"},
                   {std::string(2000, 'n'), "long"}, {"last.bin", zmodem_pattern(3000, 1)}};
    host_sz(files);
    // The refused files were skipped: the sender does not have them taken.
    EXPECT_EQ(sender->outcome(), zmodem::Outcome::skipped);
    EXPECT_EQ(dir.read("up.txt"), "up");
    EXPECT_EQ(dir.read("abs.conf"), "abs");
    EXPECT_EQ(dir.read("win.txt"), "win");
    EXPECT_TRUE(dir.exists("empty"));
    EXPECT_EQ(dir.read("last.bin"), files.files.back().second);
    EXPECT_FALSE(dir.exists(".hidden"));
    // What was refused was skipped, and nothing was written elsewhere.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 5u);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.path()).parent_path() / "up.txt"));
    EXPECT_EQ(files.closes[2], (std::pair<std::string, bool>{".hidden", false}));
}

// The PC file named on the Transfer screen takes a batch of one file; the
// files of a longer batch keep their own names.
TEST_F(ZmodemSessionTest, the_pc_file_takes_a_batch_of_one) {
    auto name_pc_file = [&](const char* name) {
        std::snprintf(program.transfer.pc_file, sizeof program.transfer.pc_file, "%-30s", name);
    };
    name_pc_file("named.bin");
    MemorySendFiles one;
    one.files = {{"sent.bin", "only"}};
    host_sz(one);
    EXPECT_EQ(dir.read("named.bin"), "only");
    EXPECT_FALSE(dir.exists("sent.bin"));
    name_pc_file("other.bin");
    MemorySendFiles two;
    two.files = {{"first.bin", "1"}, {"second.bin", "2"}};
    host_sz(two);
    EXPECT_EQ(dir.read("first.bin"), "1");
    EXPECT_EQ(dir.read("second.bin"), "2");
    EXPECT_FALSE(dir.exists("other.bin"));
}

TEST_F(ZmodemSessionTest, an_existing_file_is_asked_about) {
    for (char answer : {'n', 'y'}) {
        SCOPED_TRACE(answer);
        dir.write("kept.bin", "old");
        machine.key(static_cast<uint16_t>(answer));
        MemorySendFiles files;
        files.files = {{"kept.bin", "new contents"}};
        host_sz(files);
        EXPECT_EQ(dir.read("kept.bin"), answer == 'y' ? "new contents" : "old");
        EXPECT_EQ(sender->outcome(), answer == 'y' ? zmodem::Outcome::complete : zmodem::Outcome::skipped);
    }
}

// sz -r: a file here that is the start of the offered one is gone on from
// without a question, an empty one is written, any other is asked about.
TEST_F(ZmodemSessionTest, a_resume_goes_on_from_a_prefix_without_asking) {
    const std::string contents = zmodem_pattern(30000, 9);
    struct Case {
        const char* name;
        std::string here;
        std::string after;  // with 'n' to the question, if it comes
    };
    const Case cases[] = {
        {"a prefix", contents.substr(0, 12345), contents},
        {"empty", "", contents},
        {"the whole file", contents, contents},
        {"not a prefix", std::string(12345, 'z'), std::string(12345, 'z')},
        {"longer", contents + "x", contents + "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("part.bin", c.here);
        // The question rings the bell: 'n' answers it.
        int asked = 0;
        machine.on_tone = [&] {
            for (int row = 0; row < 25; ++row) {
                if (machine.row_text(row).find("Overwrite File?") == std::string::npos) continue;
                ++asked;
                machine.key('n');
                return;
            }
        };
        MemorySendFiles files;
        files.resume = true;
        files.files = {{"part.bin", contents}};
        host_sz(files);
        EXPECT_EQ(dir.read("part.bin"), c.after);
        EXPECT_EQ(asked, c.after == contents ? 0 : 1);
        EXPECT_EQ(sender->outcome(), c.after == contents ? zmodem::Outcome::complete : zmodem::Outcome::skipped);
    }
    machine.on_tone = nullptr;
}

TEST_F(ZmodemSessionTest, with_auto_start_off_the_request_is_text) {
    program.transfer.zmodem_auto_start = 0;
    host("**\x18" "B00000000000000\r\n");
    EXPECT_EQ(row(1).substr(0, 17), "**B00000000000000");
    EXPECT_EQ(sent(), "");
    // And a lone '*' with it on is drawn at once, as any text.
    program.transfer.zmodem_auto_start = 1;
    host("a*b*\r\n");
    EXPECT_EQ(row(2), "a*b*");
}

TEST_F(ZmodemSessionTest, a_host_that_vanishes_ends_the_download_within_ten_seconds) {
    host("**\x18" "B00000000000000\r\x8a\x11");
    EXPECT_FALSE(program.serial.tick_hook_installed);
    // The ZRINITs it sent, then the cancel.
    EXPECT_NE(sent().find(std::string(8, '\x18') + std::string(8, '\b')), std::string::npos);
    EXPECT_LE(machine.now_ms(), 10000u + 7000u);  // with the end's message and the drain
}

TEST_F(ZmodemSessionTest, a_hosts_rz_asks_for_the_file_and_gets_it) {
    program.modes.logging = 1;
    open_log(program);
    dir.write("up.bin", zmodem_pattern(20000, 8));
    MemoryReceiveFiles got;
    zmodem::Bytes out;
    zmodem::Receiver receiver(got, out);
    Peer<zmodem::Receiver> peer{machine, out, receiver};
    receiver.start(machine.now_ms());
    const std::string zrinit(out.begin(), out.end());
    out.clear();
    peer.attach();
    machine.key(key_ctrl_end);
    for (char c : std::string("up.bin")) machine.key(static_cast<uint16_t>(static_cast<uint8_t>(c)));
    machine.key(key_enter);
    host("rz waiting to receive." + zrinit);
    EXPECT_EQ(receiver.outcome(), zmodem::Outcome::complete);
    EXPECT_EQ(got.disk["up.bin"], dir.read("up.bin"));
    EXPECT_EQ(std::string(program.transfer.protocol), "ZMODEM    ");
    EXPECT_EQ(row(1), "rz waiting to receive.");
    // The name typed for it is not the PC file of a later download.
    EXPECT_EQ(std::string(program.transfer.pc_file), std::string(30, ' '));
    close_log(program);
    const std::string timing = dir.read("PALVEN.TIM");
    EXPECT_NE(timing.find(" transfer start zmodem-send up.bin\n"), std::string::npos) << timing;
    EXPECT_NE(timing.find(" transfer end complete\n"), std::string::npos) << timing;
}

TEST_F(ZmodemSessionTest, esc_at_a_hosts_rz_cancels_it_and_leaves_what_follows) {
    MemoryReceiveFiles got;
    zmodem::Bytes out;
    zmodem::Receiver receiver(got, out);
    receiver.start(0);
    const std::string zrinit(out.begin(), out.end());
    machine.key(key_escape);
    host("rz waiting to receive." + zrinit + zrinit);
    EXPECT_EQ(sent(), std::string(8, '\x18') + std::string(8, '\b'));
    host("done\r\n");
    EXPECT_EQ(row(1), "rz waiting to receive.done");
}

TEST_F(ZmodemSessionTest, auto_start_is_saved_in_the_transfer_block) {
    EXPECT_EQ(program.transfer.zmodem_auto_start, 1);
    ASSERT_EQ(save_setup_file(program), 0);
    std::string saved = dir.read("PALVEN.SET");
    ASSERT_EQ(saved.size(), 640u);
    // On is a zero there, as in every file written before the setting.
    EXPECT_EQ(saved[565], '\0');
    program.transfer.zmodem_auto_start = 0;
    ASSERT_EQ(save_setup_file(program), 0);
    saved = dir.read("PALVEN.SET");
    EXPECT_EQ(saved[565], '\x01');
    Program again(machine);
    load_setup_file(again);
    init_transfer_settings(again);
    EXPECT_EQ(again.transfer.zmodem_auto_start, 0);
    saved[565] = '\x07';
    dir.write("PALVEN.SET", saved);
    Program third(machine);
    load_setup_file(third);
    init_transfer_settings(third);
    EXPECT_EQ(third.transfer.zmodem_auto_start, 1);
}

}  // namespace
}  // namespace palven::testing
