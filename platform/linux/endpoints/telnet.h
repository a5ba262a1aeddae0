// The client side of a Telnet connection to a terminal server, with the
// COM-PORT option that carries the line settings, the modem lines and breaks
// to the server's serial port.
//
// Pure logic: no I/O. The endpoint gives it what it read from the socket and
// sends what it appends to `wire`. It asks for BINARY in both directions and
// SUPPRESS-GO-AHEAD, offers COM-PORT, and refuses every other option either
// side asks for. Negotiation follows the rules that keep two sides from
// looping: an option is answered only when its state changes, and a refusal
// goes out once per option and side.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace palven::linux_serial {

namespace telnet {
inline constexpr uint8_t SE = 240;    // end of subnegotiation
inline constexpr uint8_t SB = 250;    // subnegotiation begins
inline constexpr uint8_t WILL = 251;
inline constexpr uint8_t WONT = 252;
inline constexpr uint8_t DO = 253;
inline constexpr uint8_t DONT = 254;
inline constexpr uint8_t IAC = 255;   // interpret as command

inline constexpr uint8_t BINARY = 0;
inline constexpr uint8_t SUPPRESS_GO_AHEAD = 3;
inline constexpr uint8_t COM_PORT = 44;

// COM-PORT commands from the client; the server answers each with the
// command + 100.
inline constexpr uint8_t SET_BAUDRATE = 1;
inline constexpr uint8_t SET_DATASIZE = 2;
inline constexpr uint8_t SET_PARITY = 3;
inline constexpr uint8_t SET_STOPSIZE = 4;
inline constexpr uint8_t SET_CONTROL = 5;
inline constexpr uint8_t NOTIFY_LINESTATE = 6;  // from the server only, as 106
inline constexpr uint8_t NOTIFY_MODEMSTATE = 7;
inline constexpr uint8_t SET_LINESTATE_MASK = 10;
inline constexpr uint8_t SET_MODEMSTATE_MASK = 11;
inline constexpr uint8_t server_answer = 100;  // added to a command by the server

// SET-PARITY values.
inline constexpr uint8_t PARITY_NONE = 1;
inline constexpr uint8_t PARITY_ODD = 2;
inline constexpr uint8_t PARITY_EVEN = 3;
inline constexpr uint8_t PARITY_MARK = 4;
inline constexpr uint8_t PARITY_SPACE = 5;
// SET-STOPSIZE values.
inline constexpr uint8_t STOP_ONE = 1;
inline constexpr uint8_t STOP_TWO = 2;
inline constexpr uint8_t STOP_ONE_AND_A_HALF = 3;
// SET-CONTROL values.
inline constexpr uint8_t BREAK_ON = 5;
inline constexpr uint8_t BREAK_OFF = 6;
inline constexpr uint8_t DTR_ON = 8;
inline constexpr uint8_t DTR_OFF = 9;
inline constexpr uint8_t RTS_ON = 11;
inline constexpr uint8_t RTS_OFF = 12;
// NOTIFY-LINESTATE bits: the receive errors.
inline constexpr uint8_t LINE_OVERRUN = 0x02;
inline constexpr uint8_t LINE_PARITY = 0x04;
inline constexpr uint8_t LINE_FRAMING = 0x08;
inline constexpr uint8_t LINE_BREAK = 0x10;
inline constexpr uint8_t LINE_ERRORS = LINE_OVERRUN | LINE_PARITY | LINE_FRAMING | LINE_BREAK;
// NOTIFY-MODEMSTATE bits: the other end's lines (the low four are changes).
inline constexpr uint8_t MODEM_CTS = 0x10;
inline constexpr uint8_t MODEM_DSR = 0x20;
inline constexpr uint8_t MODEM_RI = 0x40;
inline constexpr uint8_t MODEM_DCD = 0x80;
}  // namespace telnet

// What the server has told of its serial port.
struct ComPortState {
    int modem_state = -1;  // the last NOTIFY-MODEMSTATE, -1 before the first
    // The server reports receive errors (it took the line-state mask, or
    // notified one), and how many of each it reported.
    bool errors_told = false;
    long long overruns = 0, parity = 0, framing = 0, breaks = 0;
    // Counts every notification and answer that changed any of the above.
    uint64_t changes = 0;
};

// The serial line's format as the COM-PORT option names it.
struct ComPortLine {
    uint32_t baud = 0;  // 0: leave the server's rate alone
    uint8_t data_size = 8;
    uint8_t parity = telnet::PARITY_NONE;
    uint8_t stop_size = telnet::STOP_ONE;
};

// A divisor latch value and line control register bits 0-5 in COM-PORT terms.
ComPortLine com_port_line(uint16_t divisor, uint8_t line_control);
// "115200 8N1", "7E2", "5N1.5": the rate (when there is one) and the format.
std::string line_format_text(const ComPortLine& line);

class TelnetClient {
public:
    // What the client says as the connection opens.
    void start(std::string& wire);

    // Decodes bytes read from the server in place and returns how many data
    // bytes now stand at the start of `bytes`. Commands may be split across
    // reads anywhere; answers to the server go to `wire`. Of what the server
    // says in subnegotiations the line and modem state are kept (state());
    // the rest is read and dropped.
    size_t receive(uint8_t* bytes, size_t length, std::string& wire);

    // Data for the server's serial port: IAC doubled (and a CR followed by
    // NUL while the server has not agreed to binary).
    void send_data(const uint8_t* data, size_t length, std::string& wire) const;

    // The settings are kept, and sent once the server has accepted the
    // COM-PORT option (at once when it has). A break is momentary and is
    // sent only while the option is on.
    void set_line(const ComPortLine& line, std::string& wire);
    void set_modem_lines(bool dtr, bool rts, std::string& wire);
    void set_break(bool on, std::string& wire);

    // What the server told of its port, and the settings the client sent.
    const ComPortState& state() const { return state_; }
    const ComPortLine* line_sent() const { return com_port_on() && line_given_ ? &line_ : nullptr; }
    bool modem_sent() const { return com_port_on() && modem_given_; }
    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }
    // The error counts start again from 0.
    void restart_counts() {
        state_.overruns = state_.parity = state_.framing = state_.breaks = 0;
        ++state_.changes;
    }

    // What the client asks of a server once it accepts COM-PORT, beside the
    // settings: SET-MODEMSTATE-MASK 255 (doubled) and SET-LINESTATE-MASK.
    static constexpr size_t notifications_asked_size = 15;

    // The server accepted the COM-PORT option.
    bool com_port_on() const { return us_[telnet::COM_PORT] == State::yes; }
    // Binary in each direction: what the client sends, what the server sends.
    bool binary_out() const { return us_[telnet::BINARY] == State::yes; }
    bool binary_in() const { return him_[telnet::BINARY] == State::yes; }

private:
    enum class State : uint8_t { no, yes, want_yes };
    enum class Input : uint8_t { data, iac, option, subnegotiation, subnegotiation_iac };

    void negotiate(uint8_t verb, uint8_t option, std::string& wire);
    void send_line(std::string& wire) const;
    void send_modem_lines(std::string& wire) const;
    void send_com_port(uint8_t command, const uint8_t* value, size_t length, std::string& wire) const;
    void subnegotiation_ended();
    // Keeps the first bytes; the length counts on just past what is kept.
    void take_sub_byte(uint8_t byte) {
        if (sub_length_ < sub_.size()) sub_[sub_length_] = byte;
        if (sub_length_ <= sub_.size()) ++sub_length_;
    }

    std::array<State, 256> us_{};   // options the client performs
    std::array<State, 256> him_{};  // options the server performs
    std::array<bool, 256> refused_us_{};   // a WONT went out for the option
    std::array<bool, 256> refused_him_{};  // a DONT went out for the option
    Input input_ = Input::data;
    uint8_t verb_ = 0;
    bool after_cr_ = false;  // the last data byte was CR (NUL after it is padding)
    // The subnegotiation being read: its first bytes; a longer one is
    // nothing the client takes.
    std::array<uint8_t, 4> sub_{};
    size_t sub_length_ = 0;
    ComPortState state_;

    ComPortLine line_{};
    bool line_given_ = false;
    bool dtr_ = false, rts_ = false;
    bool modem_given_ = false;
};

// The client's side of a connection, without the socket: what the server
// sends is decoded, and everything for the server (answers, settings, data)
// waits in one queue, in order. While answer_limit bytes or more wait, the
// server is not read: its bytes stay in the kernel's buffers, which then
// hold it back, so no server grows the queue without bound.
class TelnetLink {
public:
    static constexpr size_t answer_limit = 4096;
    // The most the answers to one read of n bytes add to the queue: three
    // bytes that turn COM-PORT on bring 67, its WILL with the line settings,
    // the modem lines and the notifications asked for, and the first two
    // may have come in the read before.
    static constexpr size_t most_answered(size_t n) { return 23 * (n + 2); }

    void start() { client_.start(queue_); }
    // The server may be read: what waits for it is below the limit.
    bool may_read() const { return queue_.size() < answer_limit; }
    // As TelnetClient::receive, the answers joining the queue.
    size_t receive(uint8_t* bytes, size_t length) { return client_.receive(bytes, length, queue_); }
    // Data joins the queue only when it is empty, so a server that stops
    // reading holds data back at once: how many bytes were taken.
    size_t send_data(const uint8_t* data, size_t length) {
        if (!queue_.empty()) return 0;
        client_.send_data(data, length, queue_);
        return length;
    }
    void set_line(const ComPortLine& line) { client_.set_line(line, queue_); }
    void set_modem_lines(bool dtr, bool rts) { client_.set_modem_lines(dtr, rts, queue_); }
    void set_break(bool on) { client_.set_break(on, queue_); }

    // What waits for the server; sent() takes what it took off the front.
    const std::string& queued() const { return queue_; }
    void sent(size_t count) { queue_.erase(0, count); }
    // The connection failed: nothing will be sent any more.
    void drop() { queue_.clear(); }
    const TelnetClient& client() const { return client_; }
    void restart_counts() { client_.restart_counts(); }

private:
    TelnetClient client_;
    std::string queue_;
};

}  // namespace palven::linux_serial
