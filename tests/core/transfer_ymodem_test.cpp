// XMODEM-1K and YMODEM on the test machine: 1024-byte blocks both ways, the
// header block, safe names, batches against scripted peers.

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <utility>
#include <vector>

#include "transfer/block_send.h"
#include "transfer/protocol.h"
#include "transfer/ymodem.h"
#include "transfer_fixture.h"

namespace palven::testing {
namespace {

// A block of any length as it goes on the line; the data padded with fill.
std::string frame_of(uint8_t number, std::string data, CheckMode mode, char fill = '\x1A') {
    // More than block_data_size bytes makes a long block, anything else a short one. The resize
    // pads to that length: 44 bytes of data get 84 fill bytes in a 128-byte block. Data longer
    // than a long block would be cut here.
    const size_t length = data.size() > block_data_size ? long_block_data_size : block_data_size;
    data.resize(length, fill);
    std::string f;
    f.push_back(static_cast<char>(length == long_block_data_size ? STX : SOH));
    f.push_back(static_cast<char>(number));
    // The complement of the number, so that the two bytes add up to 0xFF: block 1 goes as 01 FE, a
    // header block as 00 FF.
    f.push_back(static_cast<char>(0xFF - number));
    f += data;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    if (mode == CheckMode::crc) {
        // The check covers the data with its padding, not the three bytes before it. The CRC goes
        // high byte first; the checksum is a single byte.
        const uint16_t crc = block_crc(bytes, length);
        f.push_back(static_cast<char>(crc >> 8));
        f.push_back(static_cast<char>(crc));
    } else {
        f.push_back(static_cast<char>(block_checksum(bytes, length)));
    }
    return f;
}

// The name, a NUL, then the fields as text. The caller pads the rest of the block with zeros,
// which also ends the fields, so a header frame needs '\0' as fill in frame_of instead of the
// usual 0x1A.
std::string header_data(const std::string& name, const std::string& fields) {
    std::string d = name;
    d.push_back('\0');
    d += fields;
    return d;
}

// Plays the sending side of a batch from a script: a test queues steps, then runs the receiver,
// whose own bytes drive the script forward.
class BatchTest : public TransferTest {
protected:
    // A sender that answers each byte palven sends with the next step whose
    // trigger it is: (trigger, bytes to send; "" only moves on).
    std::vector<std::pair<uint8_t, std::string>> steps;
    // Index of the step still waited for. A test that plays several scripts must set it back to 0
    // whenever it replaces steps.
    size_t step = 0;

    void host_follows_steps() {
        machine.on_transmit = [this](int, uint8_t byte) {
            // A byte that isn't the awaited trigger is passed over, so the script simply stands
            // still on bytes it has no answer for. The step moves on before its bytes are sent.
            if (step < steps.size() && byte == steps[step].first) {
                const std::string out = steps[step++].second;
                if (!out.empty()) machine.host_send(out);
            }
        };
    }

    // lrzsz's sb: the header on "C", the data on the next "C" in blocks of
    // block_size, the EOT, then the next file; the empty header at the end.
    void host_sends_batch(const std::vector<std::pair<std::string, std::string>>& files, size_t block_size = 1024,
                          const std::string& fields_of_first = "") {
        bool first = true;
        for (const auto& [name, data] : files) {
            // The size in decimal is the usual field text; fields_of_first replaces it for the
            // first file alone.
            const std::string fields = first && !fields_of_first.empty() ? fields_of_first : std::to_string(data.size());
            first = false;
            steps.emplace_back(CRC_REQUEST, frame_of(0, header_data(name, fields), CheckMode::crc, '\0'));
            // Takes the ACK of the header without an answer, so the first data block waits for the
            // "C" that follows it.
            steps.emplace_back(ACK, "");
            // The first block answers a "C" and each later one the ACK of the block before. 3000
            // bytes in blocks of 1024 make numbers 1 to 3, the last with 952 bytes of data. The
            // number wraps past 255 in the cast.
            uint8_t trigger = CRC_REQUEST;
            size_t number = 1;
            for (size_t at = 0; at < data.size(); at += block_size, ++number) {
                steps.emplace_back(trigger, frame_of(static_cast<uint8_t>(number), data.substr(at, block_size),
                                                     CheckMode::crc));
                trigger = ACK;
            }
            // For an empty file the loop adds nothing and trigger is still CRC_REQUEST, so the EOT
            // itself answers the "C" that asks for data.
            steps.emplace_back(trigger, std::string(1, static_cast<char>(EOT)));
            steps.emplace_back(ACK, "");
        }
        steps.emplace_back(CRC_REQUEST, frame_of(0, "", CheckMode::crc, '\0'));
        // A last step with nothing to send: step reaches steps.size() only if the empty header is
        // acknowledged too.
        steps.emplace_back(ACK, "");
        host_follows_steps();
    }

    // Without a handle the files take the names in their headers; with one, the first file goes
    // into it.
    void receive_batch(int file = no_pc_file) { ymodem_receive(program, file); }
};

// --- the header block ----------------------------------------------------------

TEST(YmodemHeader, fields_are_read_where_well_formed_and_dropped_otherwise) {
    // Where a field is not known, its value is expected to be 0 as well, so a dropped field must
    // leave no partial number behind.
    struct Case {
        const char* what;
        std::string data;
        bool parses;
        std::string name;
        bool size_known;
        uint64_t size;
        bool mtime_known;
        uint64_t mtime;
        bool mode_known;
        uint32_t mode;
    };
    // The size is decimal, the time and the mode are octal: "17" must give 017, which is 15. Each
    // field stands alone: a bad size still lets the time be read, and "128", with its 8, is
    // dropped while the mode after it is kept. Text after the mode is ignored.
    const Case cases[] = {
        {"name, size, mtime, mode and more", header_data("a.bin", "1234 15315525360 100644 0 1 1234"), true,
         "a.bin", true, 1234, true, 015315525360, true, 0100644},
        {"name and size only", header_data("a.bin", "0"), true, "a.bin", true, 0, false, 0, false, 0},
        {"no fields (a CP/M sender)", header_data("A.BIN", ""), true, "A.BIN", false, 0, false, 0, false, 0},
        {"the empty header", std::string(128, '\0'), true, "", false, 0, false, 0, false, 0},
        {"a huge size", header_data("x", "99999999999"), true, "x", true, 99999999999u, false, 0, false, 0},
        {"a size past 64 bits", header_data("x", "99999999999999999999999"), true, "x", false, 0, false, 0, false,
         0},
        {"a negative size", header_data("x", "-5 17"), true, "x", false, 0, true, 017, false, 0},
        {"a size that is no number", header_data("x", "12ab 7"), true, "x", false, 0, true, 7, false, 0},
        {"an octal field with 8 in it", header_data("x", "3 128 644"), true, "x", true, 3, false, 0, true, 0644},
        {"no NUL in the block", std::string(128, 'n'), false, "", false, 0, false, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string data = c.data;
        // The zeros added here supply the NUL after the last field. The case without a NUL already
        // fills its 128 bytes, so it gets none and must fail to parse.
        data.resize(data.size() <= 128 ? 128 : 1024, '\0');
        if (c.data.size() == 128) data = c.data;
        YmodemHeader h;
        ASSERT_EQ(parse_ymodem_header(reinterpret_cast<const uint8_t*>(data.data()), data.size(), h), c.parses);
        if (!c.parses) continue;
        EXPECT_EQ(h.name, c.name);
        EXPECT_EQ(h.size_known, c.size_known);
        EXPECT_EQ(h.size, c.size);
        EXPECT_EQ(h.mtime_known, c.mtime_known);
        EXPECT_EQ(h.mtime, c.mtime);
        EXPECT_EQ(h.mode_known, c.mode_known);
        EXPECT_EQ(h.mode, c.mode);
    }
}

TEST(YmodemHeader, a_senders_name_becomes_a_base_name_or_is_refused) {
    // An empty result means refused. The part after the last slash or backslash is taken first and
    // judged afterwards: "/etc/.profile" becomes ".profile" and falls for its leading dot, "a/.."
    // becomes "..", and "dir/" leaves nothing. Control characters refuse the whole name rather
    // than being stripped. 255 characters pass, 300 don't.
    const std::pair<std::string, std::string> cases[] = {
        {"report.txt", "report.txt"},
        {"/etc/x", "x"},
        {"../../x", "x"},
        {"dir/sub/file.bin", "file.bin"},
        {"C:\\DOS\\FILE.TXT", "FILE.TXT"},
        {"with space.txt", "with space.txt"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"dir/", ""},
        {"a/..", ""},
        {".hidden", ""},
        {"/etc/.profile", ""},
        {"bell\a.txt", ""},
        {"tab\there", ""},
        {"del\x7F", ""},
        {std::string(255, 'a'), std::string(255, 'a')},
        {std::string(300, 'a'), ""},
    };
    for (const auto& [sent, kept] : cases) {
        SCOPED_TRACE(sent);
        EXPECT_EQ(safe_file_name(sent), kept);
    }
}

TEST(YmodemHeader, a_header_is_built_in_a_short_block_or_a_long_one_for_a_long_name) {
    // Room for the long block, since the builder picks the length itself and reports it in length.
    uint8_t data[1024];
    size_t length = 0;
    YmodemHeader h;
    h.name = "up.bin";
    h.size = 300;
    h.size_known = true;
    ASSERT_TRUE(build_ymodem_header(h, data, length));
    EXPECT_EQ(length, 128u);
    YmodemHeader back;
    // Reading the block back checks the builder against the parser, without fixing the exact bytes
    // here.
    ASSERT_TRUE(parse_ymodem_header(data, length, back));
    EXPECT_EQ(back.name, "up.bin");
    EXPECT_EQ(back.size, 300u);

    // 200 characters can't fit in 128 bytes, so the long block is used; 1100 don't fit in that
    // either, and the builder must report failure instead of cutting the name.
    h.name = std::string(200, 'n');
    ASSERT_TRUE(build_ymodem_header(h, data, length));
    EXPECT_EQ(length, 1024u);
    h.name = std::string(1100, 'n');
    EXPECT_FALSE(build_ymodem_header(h, data, length));
}

// --- receiving: mixed blocks, batches ----------------------------------------

TEST_F(TransferTest, receiving_takes_1k_and_128_byte_blocks_mixed_with_either_check) {
    // As lrzsz's sx -k sends: 1 KiB blocks, 128-byte ones for the last 896
    // bytes or fewer; with the checksum too when asked with NAK.
    for (CheckMode mode : {CheckMode::crc, CheckMode::checksum}) {
        SCOPED_TRACE(mode == CheckMode::crc ? "crc" : "checksum");
        // Bytes sent in the first round would otherwise be counted in the ACKs of the second.
        machine.clear_sent();
        host_checksum_only = mode == CheckMode::checksum;
        // 2348 bytes: two blocks of 1024, two of 128, and 44 bytes that frame_of pads to 128.
        const std::string file = pattern(2 * 1024 + 300);
        std::vector<std::string> frames = {frame_of(1, file.substr(0, 1024), mode),
                                           frame_of(2, file.substr(1024, 1024), mode),
                                           frame_of(3, file.substr(2048, 128), mode),
                                           frame_of(4, file.substr(2176, 128), mode),
                                           frame_of(5, file.substr(2304), mode)};
        // The fixture's sender sends 128-byte frames: the mangle puts these in.
        mangle = [&](size_t block, int, const std::string&) { return frames[block - 1]; };
        // Only the length matters here: it makes the fixture send five blocks, one for each entry
        // in frames, whose contents take their place.
        host_sends_file(std::string(5 * 128, 'x'));
        const std::string got = receive();
        // XMODEM carries no file size, so the padding stays: 2 * 1024 + 3 * 128 = 2432 bytes
        // arrive, the last 84 of them 0x1A.
        EXPECT_EQ(got, file + std::string(2432 - file.size(), '\x1A'));
        EXPECT_EQ(status(20, 3, 29), "Transfer Complete");
        EXPECT_EQ(count_sent(ACK), 6);  // five blocks and the EOT
    }
}

TEST_F(BatchTest, a_batch_is_written_under_its_names_each_cut_to_its_size) {
    // Neither size fills its last block, so the cut shows: 3000 bytes arrive as 3072 and 1500 as
    // 2048.
    const std::string one = pattern(3000), three = pattern(1500);
    host_sends_batch({{"one.bin", one}, {"two.bin", ""}, {"sub/three.bin", three}});
    receive_batch();
    EXPECT_EQ(dir.read("one.bin"), one);
    // An empty file brings no data block, so the receiver has to create it from the header alone.
    EXPECT_TRUE(dir.exists("two.bin"));
    EXPECT_EQ(dir.read("two.bin"), "");
    EXPECT_EQ(dir.read("three.bin"), three);
    EXPECT_EQ(status(20, 3, 29), "Transfer Complete");
    EXPECT_EQ(status(15, 5, 16), "YMODEM Download");
    // The whole script was played, up to the ACK of the empty header.
    EXPECT_EQ(step, steps.size());
    // One bell for the batch, not one for each of its three files.
    EXPECT_EQ(bells(), 1);
}

TEST_F(BatchTest, the_first_file_goes_into_a_named_pc_file) {
    const std::string data = pattern(700);
    // 700 bytes in blocks of 128 arrive as six blocks, 768 bytes. The size in the header must cut
    // the chosen file too, though the header's name is not used.
    host_sends_batch({{"host-name.bin", data}}, 128);
    int file = 0;
    ASSERT_EQ(machine.file_create("CHOSEN.BIN", file), 0);
    receive_batch(file);
    // The test created the handle and closes it itself, before the contents are read back.
    machine.file_close(file);
    EXPECT_EQ(dir.read("CHOSEN.BIN"), data);
    EXPECT_FALSE(dir.exists("host-name.bin"));
}

TEST_F(BatchTest, a_hostile_header_writes_nothing_and_cancels) {
    struct Case {
        const char* what;
        std::string name;
        const char* error;
    };
    const Case cases[] = {
        {"a path out of the directory", "../", "Bad file name"},
        {"a dot file", "/etc/.bashrc", "Bad file name"},
        {"300 characters", std::string(300, 'z'), "Bad file name"},
        {"a control character", "a\x1b[2J", "Bad file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All three are reset for each case: the sent bytes because ACKs are counted below, the
        // script because host_sends_batch appends to steps and leaves step alone.
        machine.clear_sent();
        steps.clear();
        step = 0;
        host_sends_batch({{c.name, "data"}});
        // Entries are counted rather than looked up by name, so a file written under some altered
        // name is noticed as well.
        const auto before = std::distance(std::filesystem::directory_iterator(dir.path()),
                                          std::filesystem::directory_iterator());
        receive_batch();
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
                  before);
        EXPECT_EQ(status(19, 3, 18), c.error);
        EXPECT_EQ(status(20, 3, 29), "Transfer Aborted");
        EXPECT_TRUE(ends_with_cancel());
        EXPECT_EQ(count_sent(ACK), 0);  // the header is never acknowledged
    }
}

TEST_F(BatchTest, a_header_without_a_nul_or_with_a_wild_size_is_survived) {
    // No NUL: no header at all. A size larger than what comes, or one that
    // is no number: the blocks as they came.
    struct Case {
        const char* what;
        std::string block0;
        const char* outcome;
        std::string written;
    };
    const Case cases[] = {
        {"no NUL", frame_of(0, std::string(128, 'n'), CheckMode::crc, 'n'), "Transfer Aborted", ""},
        {"a size of 99999999999", frame_of(0, header_data("big.bin", "99999999999"), CheckMode::crc, '\0'),
         "Transfer Complete", "data" + std::string(124, '\x1A')},
        {"a negative size", frame_of(0, header_data("big.bin", "-1"), CheckMode::crc, '\0'), "Transfer Complete",
         "data" + std::string(124, '\x1A')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A big.bin left from the case before would bring up the overwrite question, which nobody
        // answers here.
        std::filesystem::remove(dir.file("big.bin"));
        // Written out by hand because block 0 differs by case. If the header is refused, the later
        // steps are never reached, so the test doesn't compare step with steps.size().
        steps = {{CRC_REQUEST, c.block0},
                 {ACK, ""},
                 {CRC_REQUEST, frame_of(1, "data", CheckMode::crc)},
                 {ACK, std::string(1, static_cast<char>(EOT))},
                 {ACK, ""},
                 {CRC_REQUEST, frame_of(0, "", CheckMode::crc, '\0')}};
        step = 0;
        host_follows_steps();
        receive_batch();
        EXPECT_EQ(status(20, 3, 29), c.outcome);
        // An empty written means no file is expected and none is read. In the other cases all 128
        // bytes stay: the announced size is beyond what came, or is not known.
        if (!c.written.empty()) {
            EXPECT_EQ(dir.read("big.bin"), c.written);
        }
    }
}

TEST_F(BatchTest, an_existing_file_asks_once_and_n_keeps_it) {
    for (char answer : {'n', 'y'}) {
        SCOPED_TRACE(answer);
        dir.write("keep.bin", "precious");
        steps.clear();
        step = 0;
        host_sends_batch({{"keep.bin", "new data"}, {"other.bin", "x"}});
        int asked = 0;
        // The tone hook is where the test gets to act while the receiver runs: it looks for the
        // question on the screen and puts the answer in as a key. Other tones pass without effect.
        machine.on_tone = [&] {
            if (machine.text_at(20, 3, 20) == "Overwrite File? Y/N ") {
                ++asked;
                if (asked == 1) machine.key(static_cast<uint16_t>(answer));
            }
        };
        receive_batch();
        // The hook refers to asked, which ends with this round of the loop, so it must be gone
        // before then.
        machine.on_tone = nullptr;
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(dir.read("keep.bin"), answer == 'n' ? "precious" : "new data");
        // Refusing one file doesn't end the batch: the next one arrives after either answer.
        EXPECT_EQ(dir.read("other.bin"), "x");
        // Otherwise other.bin would exist in the second round and raise a question of its own, and
        // asked would be 2.
        std::filesystem::remove(dir.file("other.bin"));
    }
}

// --- sending -------------------------------------------------------------------

// A receiver that takes every frame of the lengths palven sends and ACKs it.
class SendShapesTest : public TransferTest {
protected:
    std::vector<std::string> frames;  // every frame palven sent, whole
    int eots = 0;
    bool batch_ended = false;
    int headers = 0;  // frames numbered 0 seen

    void host_receives_any(CheckMode mode, bool ymodem) {
        // The frame being gathered. It is shared so that it lives on in the hook after this
        // function returns, and new on each call so that no half frame carries over from an
        // earlier case.
        auto partial = std::make_shared<std::string>();
        const size_t check = mode == CheckMode::crc ? 2 : 1;
        machine.on_transmit = [=, this](int, uint8_t byte) {
            // An EOT counts only between frames; inside one the same value is ordinary data.
            if (partial->empty() && byte == EOT) {
                ++eots;
                // The literal is split because "\x06C" would be read as one hex escape. In YMODEM
                // the "C" after the ACK asks for the next header.
                machine.host_send(ymodem ? "\x06" "C" : "\x06");
                return;
            }
            partial->push_back(static_cast<char>(byte));
            // The first byte fixes the length, and the frame is whole at 3 + length + check bytes:
            // 1029 for a long block with CRC, 132 for a short one with checksum.
            const size_t length = (*partial)[0] == static_cast<char>(STX) ? 1024 : 128;
            if (partial->size() < 3 + length + check) return;
            frames.push_back(*partial);
            partial->clear();
            // Block numbers wrap to 0 after 255, so this tells headers from data only for files of
            // fewer than 256 blocks. The largest YMODEM file here, 5000 bytes, takes five.
            const bool header = frames.back()[1] == 0 && ymodem;
            if (header) {
                ++headers;
                // The byte after the three leading ones is the first of the name; a zero there is
                // the empty name that ends the batch.
                if (frames.back()[3] == 0) batch_ended = true;
            }
            // A header with a name gets a "C" after the ACK to start the data; data blocks and the
            // empty header get the ACK alone.
            machine.host_send(header && !batch_ended ? "\x06" "C" : "\x06");
        };
    }
};

TEST_F(SendShapesTest, xmodem_1k_sends_1k_blocks_and_128_byte_ones_for_a_short_tail) {
    struct Case {
        size_t size;
        std::vector<size_t> lengths;
    };
    // A long block is used while more than 896 bytes, seven short blocks, are left. 1025 leaves 1
    // byte after the first block, so a short one follows; 2000 leaves 976, so a second long one
    // goes out with 48 bytes of padding.
    const Case cases[] = {
        {0, {}},
        {1, {128}},
        {128, {128}},
        {129, {128, 128}},
        {896, {128, 128, 128, 128, 128, 128, 128}},
        {897, {1024}},
        {1023, {1024}},
        {1024, {1024}},
        {1025, {1024, 128}},
        {1024 + 897, {1024, 1024}},
        {2000, {1024, 1024}},
        {1024 + 896, {1024, 128, 128, 128, 128, 128, 128, 128}},
    };
    for (CheckMode mode : {CheckMode::crc, CheckMode::checksum}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.size) + (mode == CheckMode::crc ? " crc" : " checksum"));
            frames.clear();
            eots = 0;
            machine.clear_sent();
            host_receives_any(mode, false);
            // The receiver's opening request, put in before the sender starts: "C" asks for the
            // CRC, NAK (0x15) for the checksum.
            machine.host_send(mode == CheckMode::crc ? "C" : "\x15");
            const std::string file = pattern(c.size);
            dir.write("out.bin", file);
            int handle = 0;
            ASSERT_EQ(machine.file_open("out.bin", DosOpenMode::read, false, handle), 0);
            xmodem_1k_send(program, handle);
            machine.file_close(handle);
            std::vector<size_t> lengths;
            std::string data;
            for (size_t i = 0; i < frames.size(); ++i) {
                const std::string& f = frames[i];
                const size_t length = f[0] == static_cast<char>(STX) ? 1024 : 128;
                lengths.push_back(length);
                // Data blocks count from 1, and both sides are cut to a byte so that the
                // comparison would hold past 255.
                EXPECT_EQ(static_cast<uint8_t>(f[1]), static_cast<uint8_t>(i + 1));
                data += f.substr(3, length);
                const auto* bytes = reinterpret_cast<const uint8_t*>(f.data() + 3);
                if (mode == CheckMode::crc) {
                    const uint16_t crc = block_crc(bytes, length);
                    EXPECT_EQ(static_cast<uint8_t>(f[3 + length]), crc >> 8);
                    EXPECT_EQ(static_cast<uint8_t>(f[4 + length]), crc & 0xFF);
                } else {
                    EXPECT_EQ(static_cast<uint8_t>(f[3 + length]), block_checksum(bytes, length));
                }
            }
            EXPECT_EQ(lengths, c.lengths);
            EXPECT_EQ(data.substr(0, c.size), file);
            // Behind the file's end there may be nothing but 0x1A. A file that fills its last
            // block has no padding, and the search then finds nothing either.
            EXPECT_EQ(data.find_first_not_of('\x1A', c.size), std::string::npos);
            // The empty file has no blocks, yet still has to send its EOT.
            EXPECT_EQ(eots, 1);
            EXPECT_EQ(status(20, 3, 29), "Transfer Completed");
        }
    }
}

TEST_F(SendShapesTest, ymodem_sends_the_header_the_data_and_the_empty_header) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{1025}, size_t{5000}}) {
        SCOPED_TRACE(size);
        frames.clear();
        eots = 0;
        headers = 0;
        batch_ended = false;
        machine.clear_sent();
        host_receives_any(CheckMode::crc, true);
        machine.host_send("C");
        const std::string file = pattern(size);
        dir.write("up load.bin", file);
        // Its time and mode go in the header as a Unix sender gives them.
        const timespec times[2] = {{1700000000, 0}, {1700000000 + static_cast<time_t>(size), 0}};
        // The second entry is the modification time. It moves with size, so each case expects a
        // different value in the header.
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("up load.bin").c_str(), times, 0), 0);
        ASSERT_EQ(::chmod(dir.file("up load.bin").c_str(), 0640), 0);
        std::string field = "up load.bin";
        // The field is 30 characters padded with blanks and has no NUL. The blank inside the name
        // must survive while the padding is dropped.
        field.resize(30, ' ');
        std::memcpy(program.transfer.pc_file, field.data(), 30);
        int handle = 0;
        ASSERT_EQ(machine.file_open("up load.bin", DosOpenMode::read, false, handle), 0);
        ymodem_send(program, handle);
        machine.file_close(handle);
        // The header and the empty header are there even for an empty file. Stopping here keeps
        // front() and back() below from touching an empty vector.
        ASSERT_GE(frames.size(), 2u);
        YmodemHeader h;
        const std::string& first = frames.front();
        ASSERT_TRUE(parse_ymodem_header(reinterpret_cast<const uint8_t*>(first.data() + 3), 128, h));
        EXPECT_EQ(h.name, "up load.bin");
        EXPECT_TRUE(h.size_known);
        EXPECT_EQ(h.size, size);
        EXPECT_TRUE(h.mtime_known);
        EXPECT_EQ(h.mtime, 1700000000 + size);
        EXPECT_TRUE(h.mode_known);
        // The file type goes along with the permissions: 0100000 for a regular file plus the 0640
        // set above.
        EXPECT_EQ(h.mode, 0100640u);
        std::string data;
        // Leaves out the first and the last frame, which are headers. With i + 1 on the left,
        // nothing is subtracted from the unsigned size.
        for (size_t i = 1; i + 1 < frames.size(); ++i) {
            const size_t length = frames[i][0] == static_cast<char>(STX) ? 1024 : 128;
            data += frames[i].substr(3, length);
        }
        EXPECT_EQ(data.substr(0, size), file);
        // The length 3 is given because the literal holds a NUL, which would otherwise end the
        // string after one byte. The empty header is a short block numbered 0 with 128 zeros.
        EXPECT_EQ(frames.back().substr(0, 3 + 128), std::string("\x01\x00\xff", 3) + std::string(128, '\0'));
        EXPECT_EQ(eots, 1);
        EXPECT_TRUE(batch_ended);
        EXPECT_EQ(status(20, 3, 29), "Transfer Completed");
    }
}

TEST(ProtocolTable, every_protocol_has_both_sides_and_a_field_of_ten_characters) {
    size_t count = 0;
    const ProtocolEntry* table = protocol_table(count);
    // Without this an empty table would pass, as the loop would check nothing.
    ASSERT_GE(count, 3u);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(table[i].field);
        // The width is exact: a shorter name has to be padded to ten characters in the table
        // itself.
        EXPECT_EQ(std::strlen(table[i].field), 10u);
        EXPECT_NE(table[i].receive, nullptr);
        EXPECT_NE(table[i].send, nullptr);
    }
}

}  // namespace
}  // namespace palven::testing
