// A TCP connection made in the background, the ground of tcp: and rfc2217:.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <sys/socket.h>

#include "platform/linux/endpoints/kinds.h"

namespace palven::linux_serial {

// What a TCP endpoint shares with the thread that connects it.
struct TcpConnection {
    enum State : int { connecting, connected, failed };
    std::mutex lock;  // held while the descriptor changes and when the endpoint goes
    int fd = -1;      // the endpoint's descriptor: a pipe's reading end until connected
    int wake = -1;    // the pipe's writing end; closing it wakes whoever polls fd
    int ready_wake = -1;  // an eventfd to signal once connected or failed
    bool abandoned = false;
    std::atomic<int> state{connecting};
    int failure = 0;           // errno of a failed connection
    std::string failure_text;  // and what the user is told
};

// Connects in a thread of its own, so that the program runs on meanwhile;
// until the connection stands, reads and writes are "not now" and the
// descriptor never polls ready. Once connected, the socket takes the
// descriptor's number, so a poll keeps working on it.
class TcpEndpoint : public DescriptorEndpoint {
public:
    TcpEndpoint(std::shared_ptr<TcpConnection> connection, std::string name)
        : DescriptorEndpoint(connection->fd, std::move(name)), connection_(std::move(connection)) {}

    ~TcpEndpoint() override {
        // The connecting thread may still look the host up: it finds the
        // endpoint gone and leaves the descriptor, which closes now, alone.
        std::lock_guard<std::mutex> hold(connection_->lock);
        connection_->abandoned = true;
    }

    // A poll that began on the placeholder does not see the socket that
    // took its number: it is woken through the eventfd instead.
    void wake_when_ready(int event_fd) override {
        std::lock_guard<std::mutex> hold(connection_->lock);
        if (connection_->state.load(std::memory_order_acquire) == TcpConnection::connecting) {
            connection_->ready_wake = event_fd;
        } else {
            signal_eventfd(event_fd);
        }
    }

    ssize_t read_some(uint8_t* buffer, size_t length) override {
        if (!ready()) return -1;
        const ssize_t got = ::recv(fd_, buffer, length, 0);
        if (got == 0) note_gone(closed_text());
        if (got < 0 && !is_transient(errno)) note_gone(error_text(errno));
        return got;
    }

    // MSG_NOSIGNAL: a peer that closed gives EPIPE, not a SIGPIPE that ends the program.
    ssize_t write_some(const uint8_t* data, size_t length) override {
        if (!ready()) return -1;
        const ssize_t put = ::send(fd_, data, length, MSG_NOSIGNAL);
        if (put < 0 && !is_transient(errno)) note_gone(error_text(errno));
        return put;
    }

    bool reached() const override {
        return connection_->state.load(std::memory_order_acquire) == TcpConnection::connected;
    }

protected:
    std::string closed_text() const override { return "connection closed"; }

private:
    // True once connected; else false with errno EAGAIN (still connecting)
    // or the reason the connection failed.
    bool ready() const {
        int state = connection_->state.load(std::memory_order_acquire);
        if (state == TcpConnection::connecting) {
            // The socket takes the descriptor a moment before its state is
            // stored, both under the connection's lock: a poll may already
            // have seen it writable.
            std::lock_guard<std::mutex> hold(connection_->lock);
            state = connection_->state.load(std::memory_order_acquire);
        }
        switch (state) {
        case TcpConnection::connected:
            return true;
        case TcpConnection::failed:
            note_gone(connection_->failure_text);
            errno = connection_->failure;
            return false;
        default:
            errno = EAGAIN;
            return false;
        }
    }

    std::shared_ptr<TcpConnection> connection_;
};

// The endpoint of rfc2217: on a connection (rfc2217.cpp).
std::unique_ptr<Endpoint> make_telnet_endpoint(std::shared_ptr<TcpConnection> connection, std::string name);

}  // namespace palven::linux_serial
