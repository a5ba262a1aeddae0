// XMODEM on the test machine: the checks, the status window, receiving and
// sending against scripted peers, timeouts in virtual time.

#include <algorithm>
#include <memory>

#include "platform/pc_keys.h"
#include "transfer_fixture.h"

namespace palven::testing {
namespace {

// Runs xmodem_receive and xmodem_send against a scripted host on a simulated line with a virtual
// clock, so that timeouts of many seconds can be measured. A case sets the hooks it needs (mangle,
// answer or eot_answer), installs the host with host_sends_file or host_receives, and then calls
// receive or send, which returns when the transfer is over. The host acts from inside on_transmit
// as the program's bytes go out. Afterwards the case compares the bytes on the line, the file, the
// bells and the status window as it stood at the last bell. Hooks, frame lists and counters live
// as long as the fixture, so loops within a test reset the ones they depend on.
std::string text_of(const char* s, size_t n) { return std::string(s, n); }

TEST(XmodemChecks, crc_and_checksum_of_known_blocks) {
    struct Case {
        const char* name;
        std::string bytes;
        uint16_t crc;
    };
    // The CRC is taken over the data with two zero bytes behind it, which is how xmodem_frame
    // calls it too. 31C3h is the usual check value of CRC-16/XMODEM for 123456789, reached here
    // only with those zeros. text_of is given the length 11 because a plain literal would end at
    // the first zero.
    const Case crcs[] = {
        {"123456789 and two zeros", text_of("123456789\0\0", 11), 0x31C3},
        {"130 zeros", std::string(130, '\0'), 0x0000},
        {"128 SUB", std::string(128, '\x1A') + std::string(2, '\0'), 0xF8B0},
        {"abc and 125 SUB", "abc" + std::string(125, '\x1A') + std::string(2, '\0'), 0x1716},
    };
    for (const Case& c : crcs) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(crc16_xmodem(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.crc);
    }
    const std::string subs(128, '\x1A');
    const std::string abc = "abc" + std::string(125, '\x1A');
    // The checksum is the low byte of the sum: 128 times 1Ah is 0D00h, which leaves 00h. For abc
    // it is 294 + 125 * 26 = 3544 = 0DD8h, which leaves D8h.
    EXPECT_EQ(block_checksum(reinterpret_cast<const uint8_t*>(subs.data())), 0x00);
    EXPECT_EQ(block_checksum(reinterpret_cast<const uint8_t*>(abc.data())), 0xD8);
}

TEST(XmodemChecks, each_error_text_covers_the_one_before) {
    // A new text written over an old one leaves nothing of it behind only if all are equally long.
    // 18 is also the width the tests read at row 19.
    for (const char* text : transfer_error_texts) EXPECT_EQ(std::strlen(text), 18u) << text;
}

// --- receiving ---------------------------------------------------------------

TEST_F(TransferTest, receiving_a_file_writes_whole_blocks_and_answers_eot_once) {
    // The sizes cover no block at all, a single byte, one exact block and a partly filled last
    // block. For the empty file the host answers the handshake with EOT at once.
    for (size_t size : {size_t{0}, size_t{1}, size_t{128}, size_t{300}}) {
        SCOPED_TRACE(size);
        machine.clear_sent();
        host_eot_answers = 0;
        const std::string file = pattern(size);
        host_sends_file(file);
        const size_t before = machine.tones().size();
        const std::string got = receive();
        // Rounded up: 300 bytes give 427 / 128 = 3 blocks, so the file holds 384 bytes, the last
        // 84 of them SUB. Nothing on the line tells the file's true length, so the fill stays in.
        const size_t blocks = (size + 127) / 128;
        EXPECT_EQ(got.size(), blocks * 128);
        EXPECT_EQ(got, file + std::string(blocks * 128 - size, '\x1A'));
        EXPECT_EQ(host_eot_answers, 1);
        EXPECT_EQ(status(20, 3, 29), "Transfer Complete");
        EXPECT_EQ(machine.tones().size() - before, 1u);  // completed: one bell
        EXPECT_EQ(status(15, 21, 8), "(CRC)");
        EXPECT_EQ(status(15, 5, 16), "XMODEM Download");
        EXPECT_EQ(sent()[0], 'C');
        // The transfer must hand the serial state back as it found it. status() also goes by
        // tick_hook_installed to choose between the live screen and the rows kept at the last
        // bell.
        EXPECT_EQ(program.serial.receive_timeout_seconds, 0);
        EXPECT_FALSE(program.serial.tick_hook_installed);
    }
}

TEST_F(TransferTest, receiving_from_a_silent_host_takes_ten_tries_of_six_seconds) {
    const uint64_t started = machine.now_ms();
    const std::string got = receive();
    EXPECT_EQ(got, "");
    // Three requests for CRC, then checksum for a sender that knows only that.
    EXPECT_EQ(sent(), "CCC" + std::string(7, static_cast<char>(NAK)) + line_cancel);
    const uint64_t waited = machine.now_ms() - started;
    // Ten tries of six seconds make 60 seconds, and the cancel and the end message add the rest.
    // The upper limit would catch an eleventh try.
    EXPECT_GE(waited, 61000u);
    EXPECT_LE(waited, 63000u);
    EXPECT_EQ(status(19, 3, 18), "Timed Out");
    EXPECT_EQ(status(20, 3, 29), "Transfer Aborted");
    // An aborted transfer rings twice and a completed one once, so the bell count tells the
    // outcome apart from the text.
    EXPECT_EQ(bells(), 2);
}

TEST_F(TransferTest, a_checksum_only_sender_starts_on_the_fourth_try) {
    host_checksum_only = true;
    const std::string file = pattern(200);
    host_sends_file(file);
    const std::string got = receive();
    EXPECT_EQ(got.substr(0, 200), file);
    EXPECT_EQ(status(15, 21, 8), "(CHKSUM)");
    // The host lets three Cs pass and starts on the first NAK, which also sets the check of its
    // frames to the checksum. The fourth byte sent is therefore the 15h that got the transfer
    // going.
    EXPECT_EQ(sent().substr(0, 4), "CCC\x15");
}

TEST_F(TransferTest, handshake_text_costs_a_try_and_the_rest_of_its_six_seconds) {
    // The host's chatter: each byte of it answers one try.
    machine.host_send("hi");
    const uint64_t started = machine.now_ms();
    const std::string file = pattern(10);
    bool armed = false;
    // The sender is installed only after two Cs have gone out and both stray bytes have been read.
    // Installed at the start, it would answer the first C and the chatter would cost nothing.
    machine.on_idle = [&] {
        // Once both bytes are spent, the sender starts.
        if (!armed && sent().size() == 2 && received_count(program) == 0) {
            // The idle hook runs many times. Without this flag host_sends_file would be installed
            // again and begin again at its handshake.
            armed = true;
            host_sends_file(file);
        }
    };
    const std::string got = receive();
    machine.on_idle = nullptr;
    EXPECT_EQ(got.substr(0, 10), file);
    EXPECT_EQ(sent().substr(0, 3), "CCC");
    // Two spent tries of six seconds each make 12 seconds. A stray byte that cut its try short
    // would bring the total below that.
    EXPECT_GE(machine.now_ms() - started, 12000u);
}

TEST_F(TransferTest, a_repeated_block_replaces_the_first_copy) {
    const std::string file = pattern(256);
    // The first block goes twice, the second copy with other data that
    // the program must keep (the host re-sent after a missed ACK).
    std::string changed = block_of(file, 1);
    changed[0] = 'Z';
    mangle = [&](size_t block, int copy, const std::string& frame) {
        // Block 1 has already been accepted, and its second copy arrives directly in front of
        // block 2, so the program sees number 1 where it expects 2.
        if (block == 2 && copy == 0) return xmodem_frame(1, changed, CheckMode::crc) + frame;
        return frame;
    };
    host_sends_file(file);
    const std::string got = receive();
    ASSERT_EQ(got.size(), 256u);
    // The Z can only come from the second copy. The size of 256 shows that the copy was written
    // over the first and not behind it.
    EXPECT_EQ(got[0], 'Z');
    EXPECT_EQ(got.substr(1), file.substr(1));
}

TEST_F(TransferTest, an_out_of_sequence_block_cancels) {
    struct Case {
        const char* name;
        size_t block;   // the copy replaced
        uint8_t number; // the number sent instead
        std::string written;
    };
    const std::string file = pattern(384);
    // Number 0 is the one before 1, so it looks like a repeat of the previous block, but there is
    // none to replace yet. It must cancel like any other wrong number, with nothing written.
    const Case cases[] = {
        {"block 3 when 2 is expected", 2, 3, file.substr(0, 128)},
        {"block 0 before any block", 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.clear_sent();
        mangle = [&](size_t block, int, const std::string& frame) {
            if (block != c.block) return frame;
            // The frame is sound in itself, with matching complement and CRC, so only its place in
            // the sequence can be the cause of the cancel.
            return xmodem_frame(c.number, block_of(file, block), CheckMode::crc);
        };
        host_sends_file(file);
        const size_t before = machine.tones().size();
        EXPECT_EQ(receive(), c.written);
        EXPECT_TRUE(ends_with_cancel());
        EXPECT_EQ(status(19, 3, 18), "Invalid block #");
        EXPECT_EQ(status(20, 3, 29), "Transfer Aborted");
        EXPECT_EQ(machine.tones().size() - before, 2u);
    }
}

TEST_F(TransferTest, a_wrong_complement_costs_one_try_and_is_cleared_on_acceptance) {
    const std::string file = pattern(256);
    std::vector<std::string> tries_seen, errors_seen;
    mangle = [&](size_t block, int copy, std::string frame) {
        // The complement of 2 is FDh, so 0 makes the header contradict itself while the data and
        // CRC stay right.
        if (block == 2 && copy == 0) frame[2] = 0;
        if (block == 2 && copy == 1) {
            // The host is asked for copy 1 only after the program has refused copy 0, so at this
            // moment the window shows the error live. After the end it could no longer be seen,
            // since acceptance clears it.
            tries_seen.push_back(status(17, 16, 9));
            errors_seen.push_back(status(19, 3, 18));
        }
        return frame;
    };
    host_sends_file(file);
    EXPECT_EQ(receive(), file);
    ASSERT_EQ(tries_seen.size(), 1u);
    // The count is set in two places, which is why a single digit has a blank in front and ten
    // tries read "10 tries".
    EXPECT_EQ(tries_seen[0], " 1 tries");
    EXPECT_EQ(errors_seen[0], "Invalid block #");
    EXPECT_EQ(status(17, 16, 9), "");
    EXPECT_EQ(status(19, 3, 18), "");
}

TEST_F(TransferTest, nine_bad_copies_are_survived_and_ten_abort) {
    for (int bad : {9, 10}) {
        SCOPED_TRACE(bad);
        machine.clear_sent();
        const std::string file = pattern(256);
        mangle = [&](size_t block, int copy, std::string frame) {
            // One flipped bit in the data, under an unchanged CRC. Copies count from 0, so with 9
            // the copies 0 to 8 are bad and the tenth is good. With 10 no good copy comes within
            // the limit.
            if (block == 2 && copy < bad) frame[10] ^= 1;
            return frame;
        };
        host_sends_file(file);
        const std::string got = receive();
        if (bad == 9) {
            EXPECT_EQ(got, file);
            EXPECT_EQ(status(20, 3, 29), "Transfer Complete");
        } else {
            // Block 1 was written when it was accepted, so it stays in the file after the abort.
            // Nothing of the refused block 2 may follow it.
            EXPECT_EQ(got, file.substr(0, 128));
            EXPECT_EQ(status(19, 3, 18), "Invalid chksum/crc");
            EXPECT_EQ(status(17, 16, 9), "10 tries");
            EXPECT_EQ(status(20, 3, 29), "Transfer Aborted");
        }
    }
}

TEST_F(TransferTest, a_block_cut_short_times_out_and_is_asked_for_again) {
    const std::string file = pattern(128);
    // 60 of 133 bytes arrive and then nothing, so the program has to wait out its timeout before
    // it asks again. mangle is not called for EOT, so only the block is affected.
    mangle = [&](size_t, int copy, const std::string& frame) { return copy == 0 ? frame.substr(0, 60) : frame; };
    host_sends_file(file);
    EXPECT_EQ(receive(), file);
    EXPECT_EQ(host_log, "CNAA");  // handshake, NAK after the timeout, ACK, ACK to EOT
}

TEST_F(TransferTest, block_numbers_wrap_after_255_and_the_count_goes_on) {
    // 258 blocks give one more after number 1 comes round again. The window is read while the host
    // prepares that last block, when it still shows the count for block 257.
    const std::string file = pattern(258 * 128);
    std::vector<uint8_t> numbers;
    std::string shown;
    mangle = [&](size_t block, int, const std::string& frame) {
        if (block >= 255 && block <= 257) numbers.push_back(static_cast<uint8_t>(frame[1]));
        // Asked for while block 257 is still on the screen.
        if (block == 258) shown = status(17, 3, 12);
        return frame;
    };
    host_sends_file(file);
    EXPECT_EQ(receive(), file);
    // The number on the line is one byte, so blocks 255, 256 and 257 go as 255, 0 and 1, while the
    // window goes on counting past 255.
    EXPECT_EQ(numbers, (std::vector<uint8_t>{255, 0, 1}));
    EXPECT_EQ(shown, "Block 257");
}

TEST_F(TransferTest, an_eot_with_bytes_behind_it_is_no_end) {
    // Block 4's SOH is lost: its number, 04h, arrives where a header belongs.
    const std::string file = pattern(5 * 128);
    mangle = [&](size_t block, int copy, const std::string& frame) {
        // What is left starts with 04h FBh and the data. A lone 04h would be a true EOT, so the
        // bytes behind it are what tells the two apart. The second copy comes whole.
        return block == 4 && copy == 0 ? frame.substr(1) : frame;
    };
    host_sends_file(file);
    EXPECT_EQ(receive(), file);
    EXPECT_EQ(status(20, 3, 29), "Transfer Complete");
}

TEST_F(TransferTest, a_frame_the_line_lengthened_is_asked_for_again_from_its_soh) {
    // A byte doubled by the line: a byte is left over, and each copy asked
    // for at once would be read from the wrong byte. A doubled last byte
    // spoils the frame behind it.
    struct Case {
        size_t doubled;  // the byte of block 2's first copy sent twice
        const char* answers;
    };
    // With byte 10 doubled, block 2 fails its check and is refused: C, A, N, A, A, A. With byte
    // 132, the last CRC byte, block 2 is complete and accepted, and the byte left over spoils
    // block 3: C, A, A, N, A, A. The last A in both is for EOT.
    const Case cases[] = {{10, "CANAAA"}, {132, "CAANAA"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doubled);
        // The log only grows, so the answers of the first case would stand in front of the
        // second's.
        host_log.clear();
        const std::string file = pattern(3 * 128);
        mangle = [&](size_t block, int copy, std::string frame) {
            if (block == 2 && copy == 0) frame.insert(c.doubled, 1, frame[c.doubled]);
            return frame;
        };
        host_sends_file(file);
        EXPECT_EQ(receive(), file);
        EXPECT_EQ(host_log, c.answers);
        EXPECT_EQ(status(20, 3, 29), "Transfer Complete");
    }
}

TEST_F(TransferTest, an_eot_instead_of_a_frame_asked_for_again_cancels) {
    // A sender that took another byte for the ACK of its last block ends the
    // file without it; a damaged EOT (one byte) is only asked for again.
    struct Case {
        const char* what;
        std::string first_copy;  // of the block after the first
        const char* outcome;
    };
    const std::string file = pattern(2 * 128);
    const Case cases[] = {
        {"a damaged block, then EOT", "", "Transfer Aborted"},
        {"a damaged EOT, then EOT", "\x05", "Transfer Complete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine.clear_sent();
        mangle = [&](size_t block, int copy, std::string frame) {
            if (block != 2) return frame;
            // The host sends EOT in place of the second copy. What matters is what came before:
            // after a damaged block a block is missing, while after a single wrong byte the EOT
            // may simply be the same one repeated.
            if (copy > 0) return std::string(1, static_cast<char>(EOT));
            if (!c.first_copy.empty()) return c.first_copy;
            frame[10] ^= 1;
            return frame;
        };
        host_sends_file(file);
        const std::string got = receive();
        EXPECT_EQ(status(20, 3, 29), c.outcome);
        if (std::string(c.outcome) == "Transfer Aborted") {
            // The file ends after block 1, and the host is told so with a cancel. An ACK here
            // would let it believe that the whole file had arrived.
            EXPECT_EQ(got, file.substr(0, 128));
            EXPECT_TRUE(ends_with_cancel());
            EXPECT_EQ(status(19, 3, 18), "Invalid block #");
        } else {
            EXPECT_EQ(sent().back(), static_cast<char>(ACK));
        }
    }
}

TEST_F(TransferTest, a_block_the_file_does_not_take_is_cancelled_not_acknowledged) {
    // host_sends_file copies the file into its lambdas, so a temporary may be passed although the
    // transfer runs later.
    host_sends_file(pattern(300));
    int file = 0;
    ASSERT_EQ(machine.file_create("RECEIVED.BIN", file), 0);
    // The disk is filled after the file was created, so that creating it succeeds and only the
    // writing of the first block fails.
    machine.fill_disk(0);
    xmodem_receive(program, file);
    machine.file_close(file);
    // The host logs the eight CANs, and no A appears between them and the handshake. The
    // backspaces of the cancel are not logged, since the host notes only ACK, NAK and CAN.
    EXPECT_EQ(host_log, "C" + std::string(8, 'X'));
    EXPECT_EQ(count_sent(ACK), 0);
    EXPECT_EQ(status(20, 3, 29), "Transfer Aborted");
    EXPECT_EQ(bells(), 2);
}

TEST_F(TransferTest, esc_cancels_after_the_block_just_accepted) {
    const std::string file = pattern(3 * 128);
    mangle = [&](size_t block, int, const std::string& frame) {
        // The key is pressed as block 2 sets out, so the block is still received whole and
        // written. The cancel then goes out in place of its ACK, and the single A in the log
        // belongs to block 1.
        if (block == 2) machine.key(key_escape);
        return frame;
    };
    host_sends_file(file);
    EXPECT_EQ(receive(), file.substr(0, 256));
    EXPECT_EQ(host_log, "CA" + std::string(8, 'X'));
    EXPECT_EQ(status(20, 3, 29), "Transfer Aborted");
}

TEST_F(TransferTest, can_from_the_host_ends_the_receive) {
    for (bool in_handshake : {true, false}) {
        SCOPED_TRACE(in_handshake);
        machine.clear_sent();
        if (in_handshake) {
            machine.on_transmit = [&](int, uint8_t) { machine.host_send("\x18"); };
        } else {
            // Here the CAN stands where block 2's header is expected, after one good block. The
            // other pass has it answer the very first C.
            mangle = [&](size_t block, int, const std::string& frame) { return block == 2 ? "\x18" : frame; };
            host_sends_file(pattern(300));
        }
        receive();
        EXPECT_EQ(status(20, 3, 29), "Transfer Aborted");
        // The host's CAN is answered with palven's own cancel all the same:
        // one CAN may be the line's noise, and the host must let go.
        EXPECT_TRUE(ends_with_cancel());
        mangle = nullptr;
    }
}

// --- sending -----------------------------------------------------------------

TEST_F(TransferTest, sending_in_both_modes_fills_the_last_block_with_sub) {
    for (CheckMode mode : {CheckMode::crc, CheckMode::checksum}) {
        SCOPED_TRACE(mode == CheckMode::crc ? "crc" : "checksum");
        host_frames.clear();
        host_got_eot = false;
        host_receives(mode);
        // The host's request already waits in the receive buffer when send starts, so the
        // handshake needs no timeout.
        machine.host_send(mode == CheckMode::crc ? "C" : "\x15");
        const size_t before = machine.tones().size();
        const std::string file = pattern(300);
        send(file);
        ASSERT_EQ(host_frames.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            // Frames are compared byte for byte: number from 1, complement, data, fill and the
            // check that belongs to the mode.
            EXPECT_EQ(host_frames[i], xmodem_frame(static_cast<uint8_t>(i + 1), block_of(file, i + 1), mode));
        }
        EXPECT_EQ(host_data(), file + std::string(84, '\x1A'));
        EXPECT_TRUE(host_got_eot);
        EXPECT_EQ(status(15, 20, 8), mode == CheckMode::crc ? "(CRC)" : "(CHKSUM)");
        EXPECT_EQ(status(15, 6, 14), "XMODEM Upload");
        // An upload ends with "Transfer Completed" and a download with "Transfer Complete". The
        // two texts differ, and the tests hold each direction to its own.
        EXPECT_EQ(status(20, 3, 29), "Transfer Completed");
        EXPECT_EQ(machine.tones().size() - before, 1u);
    }
}

TEST_F(TransferTest, an_empty_file_sends_eot_at_once) {
    host_receives(CheckMode::crc);
    machine.host_send("C");
    send("");
    EXPECT_TRUE(host_frames.empty());
    // The 04h is all that goes out. An empty file must not turn into a block of 128 SUBs, which
    // the receiver would store as data.
    EXPECT_EQ(sent(), "\x04");
    EXPECT_EQ(status(20, 3, 29), "Transfer Completed");
}

TEST_F(TransferTest, a_lost_answer_to_eot_still_completes_after_ten_seconds) {
    // The receiver acknowledged every block; its answer to EOT never comes.
    host_receives(CheckMode::crc);
    // The ordinary host's hook is kept and called for all but the EOT. EOT is singled out only
    // after one whole frame, so a 04h inside block 1 still counts as data.
    auto acknowledged = machine.on_transmit;
    machine.on_transmit = [&](int unit, uint8_t byte) {
        if (byte == EOT && host_frames.size() == 1) {
            host_got_eot = true;
            return;
        }
        acknowledged(unit, byte);
    };
    machine.host_send("C");
    uint64_t eot_at = 0;
    // This replaces the hook that SetUp installed, so it has to keep the screen rows as well, or
    // status() would find nothing after the end. eot_at gets the time of the first bell, which
    // rings after the wait for the answer to EOT.
    machine.on_tone = [&] {
        if (eot_at == 0) eot_at = machine.now_ms();
        for (int r = 0; r < 25; ++r) at_bell[static_cast<size_t>(r)] = machine.row_text(r);
    };
    const uint64_t started = machine.now_ms();
    send(pattern(100));
    EXPECT_TRUE(host_got_eot);
    EXPECT_GE(eot_at - started, 10000u);
    EXPECT_EQ(sent().back(), static_cast<char>(EOT));
    EXPECT_EQ(status(20, 3, 29), "Transfer Completed");
    EXPECT_EQ(bells(), 1);
}

TEST_F(TransferTest, a_file_of_whole_blocks_ends_with_a_read_of_nothing) {
    host_receives(CheckMode::crc);
    machine.host_send("C");
    const std::string file = pattern(256);
    send(file);
    // The second block is exactly full, so the end shows only when the next read brings nothing.
    // No third block made of fill alone may go out.
    EXPECT_EQ(host_frames.size(), 2u);
    EXPECT_EQ(host_data(), file);
    EXPECT_TRUE(host_got_eot);
}

TEST_F(TransferTest, an_eot_answered_with_nak_goes_again_until_it_is_acknowledged) {
    struct Case {
        const char* what;
        std::function<std::string(int)> reply;
        int eots;
        const char* outcome;
    };
    const std::string ack(1, '\x06'), nak(1, '\x15');
    // Only NAK makes EOT go again. Silence and a byte of no meaning both count as the end, because
    // every block has been acknowledged by then. Ten EOTs answered with NAK use up the tries and
    // abort.
    const Case cases[] = {
        {"ACK at once", [&](int) { return ack; }, 1, "Transfer Completed"},
        {"NAK twice, then ACK", [&](int n) { return n <= 2 ? nak : ack; }, 3, "Transfer Completed"},
        {"no answer", [](int) { return std::string(); }, 1, "Transfer Completed"},
        {"another byte", [](int) { return std::string("?"); }, 1, "Transfer Completed"},
        {"NAK for ever", [&](int) { return nak; }, 10, "Transfer Aborted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_frames.clear();
        host_eots = 0;
        eot_answer = c.reply;
        host_receives(CheckMode::crc);
        machine.host_send("C");
        const std::string file = pattern(130);
        send(file);
        EXPECT_EQ(host_frames.size(), 2u);
        EXPECT_EQ(host_eots, c.eots);
        EXPECT_EQ(status(20, 3, 29), c.outcome);
    }
    // The replies hold references to ack and nak, which are gone when this test body ends, so the
    // fixture must not keep them.
    eot_answer = nullptr;
}

TEST_F(TransferTest, a_rejected_block_goes_again_with_the_same_bytes_and_number) {
    // NAK, and an answer that is none of ACK, NAK, CAN, both ask again.
    for (const char* reply : {"\x15", "?"}) {
        SCOPED_TRACE(reply);
        host_frames.clear();
        // Frame 3 is the first copy of block 3. The 300 bytes need three blocks, so the repeat
        // makes four frames.
        answer = [&](int frame, const std::string&) { return frame == 3 ? std::string(reply) : std::string("\x06"); };
        host_receives(CheckMode::crc);
        machine.host_send("C");
        const std::string file = pattern(300);
        send(file);
        ASSERT_EQ(host_frames.size(), 4u);
        // The check bytes are compared along with the rest, so a repeat that took new data from
        // the file or counted its number on would show.
        EXPECT_EQ(host_frames[3], host_frames[2]);
        EXPECT_EQ(static_cast<uint8_t>(host_frames[3][1]), 3);
        EXPECT_TRUE(host_got_eot);
        EXPECT_EQ(status(20, 3, 29), "Transfer Completed");
    }
}

TEST_F(TransferTest, answers_waiting_before_a_block_are_not_its_answer) {
    // The line doubles the ACK of block 1. Taken as the answer to block 2,
    // the copy would make the sender go on to block 3 while the receiver,
    // which refuses block 2, still waits for it.
    struct Case {
        const char* what;
        std::string first_answer;
        std::vector<int> numbers;  // of the frames the host got
        const char* outcome;
    };
    // Block 2 is really refused with NAK, so it must go twice: 1, 2, 2, 3. Had the waiting second
    // ACK counted for it, the numbers would run 1, 2, 3. A cancel among the waiting bytes is still
    // obeyed, so nothing follows block 1.
    const Case cases[] = {
        {"a doubled ACK", "\x06\x06", {1, 2, 2, 3}, "Transfer Completed"},
        {"a second C", "\x06\x43", {1, 2, 2, 3}, "Transfer Completed"},
        {"ACK, then a cancel as lrzsz sends it", "\x06\x18\x18\x18\x08\x08\x08", {1}, "Transfer Aborted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_frames.clear();
        host_got_eot = false;
        answer = [&](int frame, const std::string&) {
            return frame == 1 ? c.first_answer : std::string(frame == 2 ? "\x15" : "\x06");
        };
        host_receives(CheckMode::crc);
        machine.host_send("C");
        send(pattern(300));
        std::vector<int> numbers;
        for (const std::string& f : host_frames) numbers.push_back(static_cast<uint8_t>(f[1]));
        EXPECT_EQ(numbers, c.numbers);
        // Only the cancelled case stops at one frame, so the number of frames also says whether
        // EOT was due.
        EXPECT_EQ(host_got_eot, c.numbers.size() > 1);
        EXPECT_EQ(status(20, 3, 29), c.outcome);
    }
    answer = nullptr;
}

TEST_F(TransferTest, what_comes_behind_a_refusal_is_passed_over_until_the_line_is_quiet) {
    // A receiver that takes 200 ms over each frame; besides its answers it
    // says what the case puts at set times after the first copy of block 2
    // came. Taken as answers, those words would send a copy with an answer
    // still owed, and the ACKs of two copies would stand for two blocks.
    const std::string ack(1, '\x06'), nak(1, '\x15');
    struct Case {
        const char* what;
        std::string answer_to_block_2;  // in place of its ACK
        std::vector<std::pair<uint64_t, std::string>> words;  // ms after the frame came, bytes
        std::vector<int> numbers;  // of the frames the host got
        uint64_t copy_after;       // ms from the first copy of block 2 to the second
        const char* outcome;
    };
    // A byte every 100 ms until the ten seconds after the refusal are over.
    std::vector<std::pair<uint64_t, std::string>> chatter;
    // The words start at 300 ms, after the refusal at 200, and stop at 10100. No gap reaches half
    // a second before the ten-second limit is up.
    for (uint64_t at = 300; at < 10200; at += 100) chatter.emplace_back(at, "?");
    // The expected wait counts from the arrival of block 2. The second refusal at 500 ms plus 500
    // of quiet makes 1000; the ACK at 200 plus 500 makes 700; the refusal at 200 plus the limit of
    // 10000 makes 10200. A 0 means that no second copy goes out.
    const Case cases[] = {
        {"a frame the line cut in two is refused twice", nak, {{500, nak}}, {1, 2, 2, 3}, 1000, "Transfer Completed"},
        {"a stray refusal before the ACK", ack, {{100, nak}}, {1, 2, 2, 3}, 700, "Transfer Completed"},
        {"a cancel behind the refusal", nak, {{250, "\x18\x18\x18"}}, {1, 2}, 0, "Transfer Aborted"},
        {"a line that never goes quiet", nak, chatter, {1, 2, 2, 3}, 10200, "Transfer Completed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_frames.clear();
        host_got_eot = false;
        std::vector<std::pair<uint64_t, std::string>> due;
        std::vector<uint64_t> arrived;
        // The host answers nothing on the spot. It returns an empty string and puts the real
        // answer into due with a time 200 ms ahead, together with the extra words if this is block
        // 2's first copy.
        answer = [&](int frame, const std::string& bytes) {
            const uint64_t now = machine.now_ms();
            arrived.push_back(now);
            const bool first_of_2 = frame == 2;
            due.emplace_back(now + 200, first_of_2 ? c.answer_to_block_2 : ack);
            if (first_of_2 && static_cast<uint8_t>(bytes[1]) == 2) {
                for (const auto& [at, word] : c.words) due.emplace_back(now + at, word);
            }
            return std::string();
        };
        machine.on_idle = [&] {
            // Whatever has come due is sent while the program waits. The bytes are copied out
            // before the entry is erased, since erasing destroys them, and erase gives the
            // iterator to go on from.
            for (auto it = due.begin(); it != due.end();) {
                if (it->first > machine.now_ms()) {
                    ++it;
                    continue;
                }
                const std::string bytes = it->second;
                it = due.erase(it);
                machine.host_send(bytes);
            }
        };
        host_receives(CheckMode::crc);
        machine.host_send("C");
        const std::string file = pattern(300);
        send(file);
        machine.on_idle = nullptr;
        std::vector<int> numbers;
        for (const std::string& f : host_frames) numbers.push_back(static_cast<uint8_t>(f[1]));
        EXPECT_EQ(numbers, c.numbers);
        EXPECT_EQ(status(20, 3, 29), c.outcome);
        EXPECT_EQ(host_got_eot, c.numbers.size() > 2);
        if (c.copy_after != 0) {
            // Half a second of quiet after the last word, or ten seconds after the refusal.
            ASSERT_GE(arrived.size(), 3u);
            // arrived[1] and arrived[2] are the two copies of block 2. The lower limit shows that
            // the quiet was waited for, and the 5 ms above it leave room for the clock's steps.
            EXPECT_GE(arrived[2] - arrived[1], c.copy_after);
            EXPECT_LE(arrived[2] - arrived[1], c.copy_after + 5);
        }
    }
    answer = nullptr;
}

TEST_F(TransferTest, c_then_nak_for_every_copy_of_block_1_sends_it_eight_times) {
    answer = [](int, const std::string&) { return std::string("\x15"); };
    host_receives(CheckMode::crc);
    machine.host_send("C");
    send(pattern(100));
    // Block 1 shares its ten tries with the handshake, so a C on the first read leaves eight
    // copies. A later block has all ten to itself, as the case of a block without an answer shows.
    EXPECT_EQ(host_frames.size(), 8u);
    EXPECT_FALSE(host_got_eot);
    EXPECT_EQ(status(17, 16, 8), "10 tries");
    EXPECT_EQ(status(20, 3, 29), "Transfer Aborted");
    EXPECT_EQ(bells(), 2);
}

TEST_F(TransferTest, sending_to_a_silent_host_takes_ten_reads_of_ten_seconds) {
    const uint64_t started = machine.now_ms();
    send(pattern(100));
    // No block goes out before the host has asked for one, so the cancel is all that was sent.
    EXPECT_EQ(sent(), line_cancel);
    const uint64_t waited = machine.now_ms() - started;
    // The reads, the quiet second of the cancel, the bells and the end's second.
    EXPECT_GE(waited, 101000u);
    EXPECT_LE(waited, 103000u);
    EXPECT_EQ(status(19, 3, 18), "Timed Out");
    EXPECT_EQ(status(20, 3, 29), "Transfer Aborted");
    EXPECT_EQ(bells(), 2);
}

TEST_F(TransferTest, the_hosts_echo_before_its_request_costs_no_try) {
    // The echo of the command line and the host program's greeting.
    host_receives(CheckMode::crc);
    // The text holds no NAK, no CAN and no capital C before the last byte, so nothing in it can
    // pass for a request. It is far longer than ten bytes, so the send would fail if each stray
    // byte cost a try.
    machine.host_send("\r\nrx: ready to receive out.bin\r\n\x1b[?2004l\rC");
    const std::string file = pattern(200);
    send(file);
    EXPECT_EQ(host_data().substr(0, 200), file);
    EXPECT_EQ(status(20, 3, 29), "Transfer Completed");
}

TEST_F(TransferTest, a_host_that_chatters_for_ever_ends_the_send_within_100_seconds) {
    const uint64_t started = machine.now_ms();
    // Each idle moment brings another x, so no read ever times out and the handshake can end only
    // by its limit on the total time.
    machine.on_idle = [&] { machine.host_send("x"); };
    send(pattern(100));
    machine.on_idle = nullptr;
    // The handshake's 100 seconds, the cancel's five seconds at most (the
    // line is never quiet), then the bells and the end's second.
    EXPECT_LE(machine.now_ms() - started, 106500u);
    EXPECT_EQ(sent(), line_cancel);
    EXPECT_EQ(status(20, 3, 29), "Transfer Aborted");
}

TEST_F(TransferTest, an_answer_on_the_ninth_read_leaves_no_try) {
    // Eight reads time out; the ninth brings "C".
    bool armed = false;
    machine.on_idle = [&] {
        // Each read takes a little over ten seconds, here reckoned as 10050 ms, so 80900 ms lies
        // just after the eighth has ended and well inside the ninth.
        if (!armed && machine.now_ms() > 8 * 10050 + 500) {
            armed = true;
            machine.host_send("C");
        }
    };
    host_receives(CheckMode::crc);
    send(pattern(100));
    machine.on_idle = nullptr;
    // The C is accepted, as the window's (CRC) shows, but eight timeouts and the ninth read have
    // used up what block 1 needs. It is the far end of the rule that gives eight copies after a
    // prompt C.
    EXPECT_TRUE(host_frames.empty());
    EXPECT_EQ(status(15, 20, 8), "(CRC)");
    EXPECT_EQ(status(20, 3, 29), "Transfer Aborted");
}

TEST_F(TransferTest, block_256_goes_out_as_number_0) {
    host_receives(CheckMode::checksum);
    machine.host_send("\x15");
    send(pattern(257 * 128));
    ASSERT_EQ(host_frames.size(), 257u);
    // Frames are stored from index 0, so 255 is block 256: number 00h with complement FFh. Block
    // 257 then goes on with 01h.
    EXPECT_EQ(static_cast<uint8_t>(host_frames[255][1]), 0x00);
    EXPECT_EQ(static_cast<uint8_t>(host_frames[255][2]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(host_frames[256][1]), 0x01);
}

TEST_F(TransferTest, can_or_esc_ends_the_send_without_eot) {
    for (bool esc : {false, true}) {
        SCOPED_TRACE(esc ? "esc" : "can");
        host_frames.clear();
        host_got_eot = false;
        machine.clear_sent();
        answer = [&](int frame, const std::string&) {
            if (frame == 1 && esc) machine.key(key_escape);
            // With Esc the ACK of block 1 still arrives, but the key is noticed before block 2
            // goes out, hence one frame. With CAN the host takes block 1 and cancels on block 2,
            // hence two. The 600 bytes leave further blocks unsent in both cases.
            return std::string(frame == 1 ? "\x06" : "\x18");
        };
        host_receives(CheckMode::crc);
        machine.host_send("C");
        send(pattern(600));
        EXPECT_EQ(host_frames.size(), esc ? 1u : 2u);
        EXPECT_FALSE(host_got_eot);
        if (esc) {
            EXPECT_TRUE(ends_with_cancel());
        }
        EXPECT_EQ(status(20, 3, 29), "Transfer Aborted");
    }
}

TEST_F(TransferTest, a_block_without_an_answer_goes_again_ten_seconds_later) {
    // A receiver that let the block go unread answers its next copy; one
    // that never answers ends the send after ten copies.
    struct Case {
        const char* what;
        int unanswered;  // copies of block 2 before the receiver answers
        size_t frames;
        const char* outcome;
    };
    // One unanswered copy makes the frames 1, 2, 2, 3. With no answer ever, block 1 and ten copies
    // of block 2 make 11.
    const Case cases[] = {
        {"the first copy unanswered", 1, 4, "Transfer Completed"},
        {"no answer ever", 1000, 11, "Transfer Aborted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_frames.clear();
        host_got_eot = false;
        answer = [&](int frame, const std::string&) {
            // Frame 1 is always answered, and frames 2 to 1 + unanswered get silence. The 1000
            // just lies beyond any number of copies the sender will make.
            return frame >= 2 && frame <= 1 + c.unanswered ? std::string() : std::string("\x06");
        };
        host_receives(CheckMode::crc);
        machine.host_send("C");
        const uint64_t started = machine.now_ms();
        send(pattern(300));
        ASSERT_EQ(host_frames.size(), c.frames);
        EXPECT_EQ(host_frames[2], host_frames[1]);
        EXPECT_EQ(status(20, 3, 29), c.outcome);
        if (c.frames == 11) {
            // Ten copies with a wait of ten seconds behind each make 100 seconds. Giving up
            // earlier would mean that a wait was cut short.
            EXPECT_GE(machine.now_ms() - started, 100000u);
            EXPECT_EQ(status(19, 3, 18), "Timed Out");
            EXPECT_EQ(status(17, 16, 8), "10 tries");
            EXPECT_FALSE(host_got_eot);
        } else {
            // The host kept both copies of block 2, so 512 bytes are there. Taking out the 128
            // from offset 128 leaves one copy of each block: 300 bytes of the file and 84 of fill.
            EXPECT_EQ(host_data().erase(128, 128), pattern(300) + std::string(84, '\x1A'));
            EXPECT_EQ(status(19, 3, 18), "");
            EXPECT_TRUE(host_got_eot);
        }
    }
    answer = nullptr;
}

}  // namespace
}  // namespace palven::testing
