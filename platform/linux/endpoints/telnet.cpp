#include "platform/linux/endpoints/telnet.h"

namespace palven::linux_serial {

using namespace telnet;

namespace {

constexpr uint8_t CR = 0x0D;
constexpr uint8_t NUL = 0x00;

// What the client performs itself, and what it wants the server to perform.
bool client_performs(uint8_t option) {
    return option == BINARY || option == SUPPRESS_GO_AHEAD || option == COM_PORT;
}

bool server_may_perform(uint8_t option) { return option == BINARY || option == SUPPRESS_GO_AHEAD; }

void command(std::string& wire, uint8_t verb, uint8_t option) {
    wire.push_back(static_cast<char>(IAC));
    wire.push_back(static_cast<char>(verb));
    wire.push_back(static_cast<char>(option));
}

}  // namespace

ComPortLine com_port_line(uint16_t divisor, uint8_t line_control) {
    ComPortLine line;
    // The UART's clock gives 115200 / divisor baud.
    line.baud = divisor == 0 ? 0 : (115200u + divisor / 2u) / divisor;
    line.data_size = static_cast<uint8_t>(5 + (line_control & 0x03));
    if (line_control & 0x04) line.stop_size = line.data_size == 5 ? STOP_ONE_AND_A_HALF : STOP_TWO;
    if (line_control & 0x08) {
        const bool even = line_control & 0x10;
        if (line_control & 0x20) {
            // Stick parity: the parity bit is the inverse of the even select.
            line.parity = even ? PARITY_SPACE : PARITY_MARK;
        } else {
            line.parity = even ? PARITY_EVEN : PARITY_ODD;
        }
    }
    return line;
}

std::string line_format_text(const ComPortLine& line) {
    static constexpr char parity_letters[] = "?NOEMS";
    std::string text;
    if (line.baud != 0) text += std::to_string(line.baud) + " ";
    text += std::to_string(line.data_size) + parity_letters[line.parity <= PARITY_SPACE ? line.parity : 0];
    text += line.stop_size == STOP_TWO ? "2" : line.stop_size == STOP_ONE_AND_A_HALF ? "1.5" : "1";
    return text;
}

void TelnetClient::start(std::string& wire) {
    for (const uint8_t option : {BINARY, SUPPRESS_GO_AHEAD, COM_PORT}) {
        us_[option] = State::want_yes;
        command(wire, WILL, option);
    }
    for (const uint8_t option : {BINARY, SUPPRESS_GO_AHEAD}) {
        him_[option] = State::want_yes;
        command(wire, DO, option);
    }
}

// Each side's state per option: an answer goes out only when the state
// changes, a refusal of what was asked is taken without one, and an option
// is refused once: a server that asks for it again (and again) is not
// answered, so no server makes the client talk without end.
void TelnetClient::negotiate(uint8_t verb, uint8_t option, std::string& wire) {
    const bool asks_us = verb == DO || verb == DONT;
    const bool wants_on = verb == DO || verb == WILL;
    State& state = asks_us ? us_[option] : him_[option];
    const bool agreeable = asks_us ? client_performs(option) : server_may_perform(option);
    const uint8_t yes = asks_us ? WILL : DO;
    const uint8_t no = asks_us ? WONT : DONT;
    const bool was_on = state == State::yes;
    if (wants_on) {
        if (state == State::want_yes) {
            state = State::yes;
        } else if (state == State::no) {
            if (agreeable) {
                state = State::yes;
                command(wire, yes, option);
            } else {
                bool& refused = asks_us ? refused_us_[option] : refused_him_[option];
                if (!refused) command(wire, no, option);
                refused = true;
            }
        }
    } else {
        if (state == State::yes) command(wire, no, option);
        state = State::no;
    }
    if (asks_us && option == COM_PORT && !was_on && state == State::yes) {
        send_line(wire);
        send_modem_lines(wire);
        // Every change of the other end's lines, and the receive errors.
        const uint8_t modem_mask = 0xFF, line_mask = LINE_ERRORS;
        send_com_port(SET_MODEMSTATE_MASK, &modem_mask, 1, wire);
        send_com_port(SET_LINESTATE_MASK, &line_mask, 1, wire);
    }
}

size_t TelnetClient::receive(uint8_t* bytes, size_t length, std::string& wire) {
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = bytes[i];
        switch (input_) {
        case Input::data:
            if (byte == IAC) {
                input_ = Input::iac;
                break;
            }
            // Outside binary a bare CR comes as CR NUL.
            if (!(byte == NUL && after_cr_ && !binary_in())) bytes[out++] = byte;
            after_cr_ = byte == CR;
            break;
        case Input::iac:
            if (byte == IAC) {
                bytes[out++] = IAC;
                after_cr_ = false;
                input_ = Input::data;
            } else if (byte == WILL || byte == WONT || byte == DO || byte == DONT) {
                verb_ = byte;
                input_ = Input::option;
            } else if (byte == SB) {
                sub_length_ = 0;
                input_ = Input::subnegotiation;
            } else {
                // NOP, GA, DM, AYT and the other two-byte commands mean
                // nothing on a serial line.
                input_ = Input::data;
            }
            break;
        case Input::option:
            negotiate(verb_, byte, wire);
            input_ = Input::data;
            break;
        case Input::subnegotiation:
            if (byte == IAC) {
                input_ = Input::subnegotiation_iac;
            } else {
                take_sub_byte(byte);
            }
            break;
        case Input::subnegotiation_iac:
            if (byte == IAC) {
                take_sub_byte(IAC);  // a doubled 255 inside the value
                input_ = Input::subnegotiation;
            } else if (byte == SE) {
                subnegotiation_ended();
                input_ = Input::data;
            } else {
                // Inside a subnegotiation IAC comes only doubled or before
                // SE: the server broke the protocol. The chosen recovery:
                // the IAC ends the subnegotiation and starts a command, and
                // what follows is commands and data again, so a server that
                // lost its SE does not swallow the rest of the line. No byte
                // of a well-formed stream comes here.
                input_ = Input::iac;
                --i;
            }
            break;
        }
    }
    return out;
}

// COM-PORT notifications and answers of three bytes: the option, the
// command and one value.
void TelnetClient::subnegotiation_ended() {
    if (sub_length_ != 3 || sub_[0] != COM_PORT || !com_port_on()) return;
    const uint8_t value = sub_[2];
    switch (sub_[1]) {
    case server_answer + NOTIFY_LINESTATE:
        state_.errors_told = true;
        if (value & LINE_OVERRUN) ++state_.overruns;
        if (value & LINE_PARITY) ++state_.parity;
        if (value & LINE_FRAMING) ++state_.framing;
        if (value & LINE_BREAK) ++state_.breaks;
        break;
    case server_answer + NOTIFY_MODEMSTATE:
        state_.modem_state = value;
        break;
    case server_answer + SET_LINESTATE_MASK:
        // A server that keeps no errors in its mask will never tell them.
        state_.errors_told = (value & LINE_ERRORS) != 0;
        break;
    default:
        return;
    }
    ++state_.changes;
}

void TelnetClient::send_data(const uint8_t* data, size_t length, std::string& wire) const {
    const bool binary = binary_out();
    for (size_t i = 0; i < length; ++i) {
        wire.push_back(static_cast<char>(data[i]));
        if (data[i] == IAC) wire.push_back(static_cast<char>(IAC));
        if (data[i] == CR && !binary) wire.push_back(static_cast<char>(NUL));
    }
}

void TelnetClient::send_com_port(uint8_t what, const uint8_t* value, size_t length, std::string& wire) const {
    wire.push_back(static_cast<char>(IAC));
    wire.push_back(static_cast<char>(SB));
    wire.push_back(static_cast<char>(COM_PORT));
    wire.push_back(static_cast<char>(what));
    for (size_t i = 0; i < length; ++i) {
        wire.push_back(static_cast<char>(value[i]));
        if (value[i] == IAC) wire.push_back(static_cast<char>(IAC));
    }
    wire.push_back(static_cast<char>(IAC));
    wire.push_back(static_cast<char>(SE));
}

void TelnetClient::send_line(std::string& wire) const {
    if (!com_port_on() || !line_given_) return;
    if (line_.baud != 0) {
        const uint8_t baud[4] = {static_cast<uint8_t>(line_.baud >> 24), static_cast<uint8_t>(line_.baud >> 16),
                                 static_cast<uint8_t>(line_.baud >> 8), static_cast<uint8_t>(line_.baud)};
        send_com_port(SET_BAUDRATE, baud, sizeof baud, wire);
    }
    send_com_port(SET_DATASIZE, &line_.data_size, 1, wire);
    send_com_port(SET_PARITY, &line_.parity, 1, wire);
    send_com_port(SET_STOPSIZE, &line_.stop_size, 1, wire);
}

void TelnetClient::send_modem_lines(std::string& wire) const {
    if (!com_port_on() || !modem_given_) return;
    const uint8_t dtr = dtr_ ? DTR_ON : DTR_OFF;
    const uint8_t rts = rts_ ? RTS_ON : RTS_OFF;
    send_com_port(SET_CONTROL, &dtr, 1, wire);
    send_com_port(SET_CONTROL, &rts, 1, wire);
}

void TelnetClient::set_line(const ComPortLine& line, std::string& wire) {
    line_ = line;
    line_given_ = true;
    send_line(wire);
}

void TelnetClient::set_modem_lines(bool dtr, bool rts, std::string& wire) {
    dtr_ = dtr;
    rts_ = rts;
    modem_given_ = true;
    send_modem_lines(wire);
}

void TelnetClient::set_break(bool on, std::string& wire) {
    if (!com_port_on()) return;
    const uint8_t value = on ? BREAK_ON : BREAK_OFF;
    send_com_port(SET_CONTROL, &value, 1, wire);
}

}  // namespace palven::linux_serial
