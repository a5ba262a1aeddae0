// A terminal server's serial port: Telnet with the COM-PORT option (RFC 2217)
// over a TCP connection.
#include <algorithm>

#include "platform/linux/endpoints/tcp.h"
#include "platform/linux/endpoints/telnet.h"

namespace palven::linux_serial {
namespace {

// A terminal server's serial port over Telnet with the COM-PORT option. Its
// own bytes (negotiation, line settings) and the escaped data share one queue
// to the socket, kept in order under one lock; the reader thread's answers
// join the queue too.
class TelnetEndpoint final : public TcpEndpoint {
public:
    TelnetEndpoint(std::shared_ptr<TcpConnection> connection, std::string name)
        : TcpEndpoint(std::move(connection), std::move(name)) {
        std::lock_guard<std::mutex> hold(lock_);
        client_.start(wire_);
        flush_wire();
    }

    ssize_t read_some(uint8_t* buffer, size_t length) override {
        const ssize_t got = TcpEndpoint::read_some(buffer, length);
        if (got <= 0) return got;
        std::lock_guard<std::mutex> hold(lock_);
        const size_t data = client_.receive(buffer, static_cast<size_t>(got), wire_);
        flush_wire();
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
        if (!wire_.empty()) {
            errno = EAGAIN;
            return -1;
        }
        length = std::min(length, write_chunk);
        client_.send_data(data, length, wire_);
        if (!flush_wire()) return -1;
        return static_cast<ssize_t>(length);
    }

    bool wants_write() const override {
        std::lock_guard<std::mutex> hold(lock_);
        return !wire_.empty();
    }

    void apply_line(uint16_t divisor, uint8_t line_control) override {
        std::lock_guard<std::mutex> hold(lock_);
        client_.set_line(com_port_line(divisor, line_control), wire_);
        flush_wire();
    }

    void set_modem_lines(bool dtr, bool rts) override {
        std::lock_guard<std::mutex> hold(lock_);
        client_.set_modem_lines(dtr, rts, wire_);
        flush_wire();
    }

    void set_break(bool on) override {
        std::lock_guard<std::mutex> hold(lock_);
        client_.set_break(on, wire_);
        flush_wire();
    }

private:
    // Sends what the socket takes of the queue; false with errno for a
    // connection that failed.
    bool flush_wire() {
        size_t done = 0;
        bool alive = true;
        while (done < wire_.size()) {
            const ssize_t put = TcpEndpoint::write_some(reinterpret_cast<const uint8_t*>(wire_.data()) + done,
                                                        wire_.size() - done);
            if (put > 0) {
                done += static_cast<size_t>(put);
                continue;
            }
            if (put < 0 && errno == EINTR) continue;
            if (put < 0 && !is_transient(errno)) alive = false;
            break;
        }
        wire_.erase(0, done);
        if (!alive) {
            const int saved = errno;
            wire_.clear();
            errno = saved;
        }
        return alive;
    }

    static constexpr size_t write_chunk = 16384;

    mutable std::mutex lock_;
    TelnetClient client_;
    std::string wire_;
};

}  // namespace

std::unique_ptr<Endpoint> make_telnet_endpoint(std::shared_ptr<TcpConnection> connection, std::string name) {
    return std::make_unique<TelnetEndpoint>(std::move(connection), std::move(name));
}

}  // namespace palven::linux_serial
