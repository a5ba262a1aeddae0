// A terminal server's serial port: Telnet with the COM-PORT option (RFC 2217)
// over a TCP connection.
#include <algorithm>
#include <functional>

#include "platform/linux/endpoints/tcp.h"
#include "platform/linux/endpoints/telnet.h"

namespace palven::linux_serial {
namespace {

// A terminal server's serial port over Telnet with the COM-PORT option. Its
// own bytes (negotiation, line settings) and the escaped data share one queue
// to the socket (TelnetLink), kept in order under one lock; the reader
// thread's answers join the queue too.
class TelnetEndpoint final : public TcpEndpoint {
public:
    TelnetEndpoint(std::shared_ptr<TcpConnection> connection, std::string name)
        : TcpEndpoint(std::move(connection), std::move(name)) {
        std::lock_guard<std::mutex> hold(lock_);
        link_.start();
        flush_wire();
    }

    ssize_t read_some(uint8_t* buffer, size_t length) override {
        {
            // Answers that wait beyond the limit: the server is not read
            // until it takes them (see wants_read).
            std::lock_guard<std::mutex> hold(lock_);
            if (!link_.may_read()) {
                if (!flush_wire()) return -1;  // the connection failed: errno says why
                if (!link_.may_read()) {
                    errno = EAGAIN;
                    return -1;
                }
            }
        }
        const ssize_t got = TcpEndpoint::read_some(buffer, length);
        if (got <= 0) return got;
        std::lock_guard<std::mutex> hold(lock_);
        const uint64_t changes = link_.client().state().changes;
        const size_t data = link_.receive(buffer, static_cast<size_t>(got));
        flush_wire();
        if (link_.client().state().changes != changes && changed_) changed_();
        if (data == 0) {
            // Only commands: nothing for the program this time.
            errno = EAGAIN;
            return -1;
        }
        return static_cast<ssize_t>(data);
    }

    // Data is taken once the queue before it is empty, a chunk at a time;
    // what the socket does not take at once waits in the queue (see
    // wants_write), so that a server that stops reading holds the rest back.
    ssize_t write_some(const uint8_t* data, size_t length) override {
        std::lock_guard<std::mutex> hold(lock_);
        if (!flush_wire()) return -1;
        if (link_.send_data(data, std::min(length, write_chunk)) == 0 && length != 0) {
            errno = EAGAIN;
            return -1;
        }
        if (!flush_wire()) return -1;
        return static_cast<ssize_t>(std::min(length, write_chunk));
    }

    bool wants_write() const override {
        std::lock_guard<std::mutex> hold(lock_);
        return !link_.queued().empty();
    }

    bool wants_read() const override {
        std::lock_guard<std::mutex> hold(lock_);
        return link_.may_read();
    }

    void apply_line(uint16_t divisor, uint8_t line_control) override {
        std::lock_guard<std::mutex> hold(lock_);
        link_.set_line(com_port_line(divisor, line_control));
        flush_wire();
    }

    void set_modem_lines(bool dtr, bool rts) override {
        std::lock_guard<std::mutex> hold(lock_);
        link_.set_modem_lines(dtr, rts);
        flush_wire();
    }

    void set_break(bool on) override {
        std::lock_guard<std::mutex> hold(lock_);
        link_.set_break(on);
        flush_wire();
    }

    // What the server was sent and has told; nothing before it accepted
    // COM-PORT, and the other end's lines once it notified them.
    void read_status(Platform::LineStatus& status) const override {
        std::lock_guard<std::mutex> hold(lock_);
        const TelnetClient& client = link_.client();
        if (const ComPortLine* line = client.line_sent()) status.format = line_format_text(*line);
        if (client.modem_sent()) {
            status.dtr = client.dtr();
            status.rts = client.rts();
        }
        const ComPortState& state = client.state();
        if (state.modem_state >= 0) {
            status.cts = (state.modem_state & telnet::MODEM_CTS) != 0;
            status.dsr = (state.modem_state & telnet::MODEM_DSR) != 0;
            status.ri = (state.modem_state & telnet::MODEM_RI) != 0;
            status.dcd = (state.modem_state & telnet::MODEM_DCD) != 0;
        }
        if (state.errors_told) {
            status.overruns = state.overruns;
            status.parity = state.parity;
            status.framing = state.framing;
            status.breaks = state.breaks;
        }
    }

    void restart_counts() override {
        std::lock_guard<std::mutex> hold(lock_);
        link_.restart_counts();
    }

    // Set before the endpoint is read: the reader alone calls it after.
    void watch_status(std::function<void()> changed) override { changed_ = std::move(changed); }

private:
    // Sends what the socket takes of the queue; false with errno for a
    // connection that failed.
    bool flush_wire() {
        const std::string& wire = link_.queued();
        size_t done = 0;
        bool alive = true;
        while (done < wire.size()) {
            const ssize_t put = TcpEndpoint::write_some(reinterpret_cast<const uint8_t*>(wire.data()) + done,
                                                        wire.size() - done);
            if (put > 0) {
                done += static_cast<size_t>(put);
                continue;
            }
            if (put < 0 && errno == EINTR) continue;
            if (put < 0 && !is_transient(errno)) alive = false;
            break;
        }
        link_.sent(done);
        if (!alive) {
            const int saved = errno;
            link_.drop();
            errno = saved;
        }
        return alive;
    }

    static constexpr size_t write_chunk = 16384;

    mutable std::mutex lock_;
    TelnetLink link_;
    std::function<void()> changed_;
};

}  // namespace

std::unique_ptr<Endpoint> make_telnet_endpoint(std::shared_ptr<TcpConnection> connection, std::string name) {
    return std::make_unique<TelnetEndpoint>(std::move(connection), std::move(name));
}

}  // namespace palven::linux_serial
