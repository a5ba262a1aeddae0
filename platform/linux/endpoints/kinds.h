// What the endpoint kinds share: the descriptor endpoint they are built on,
// the error helpers, and the opener of each kind.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <unistd.h>

#include "platform/linux/endpoints/endpoint.h"

namespace palven::linux_serial {

inline std::string error_text(int error_number) { return std::strerror(error_number); }

inline void close_keeping_errno(int fd) {
    const int saved = errno;
    if (fd >= 0) ::close(fd);
    errno = saved;
}

inline bool is_transient(int error_number) {
    return error_number == EAGAIN || error_number == EWOULDBLOCK || error_number == EINTR;
}

// What every endpoint shares: one descriptor, a name and the first reason it
// was seen to go away.
class DescriptorEndpoint : public Endpoint {
public:
    DescriptorEndpoint(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~DescriptorEndpoint() override {
        if (fd_ >= 0) ::close(fd_);
    }
    DescriptorEndpoint(const DescriptorEndpoint&) = delete;
    DescriptorEndpoint& operator=(const DescriptorEndpoint&) = delete;

    int fd() const override { return fd_; }
    const std::string& name() const override { return name_; }
    void apply_line(uint16_t, uint8_t) override {}
    void set_modem_lines(bool, bool) override {}
    void set_break(bool) override {}

    ssize_t read_some(uint8_t* buffer, size_t length) override {
        const ssize_t got = ::read(fd_, buffer, length);
        if (got == 0) note_gone(closed_text());
        if (got < 0 && !is_transient(errno)) note_gone(error_text(errno));
        return got;
    }

    ssize_t write_some(const uint8_t* data, size_t length) override {
        const ssize_t put = ::write(fd_, data, length);
        if (put < 0 && !is_transient(errno)) note_gone(error_text(errno));
        return put;
    }

    std::string gone_reason() const override {
        std::lock_guard<std::mutex> hold(gone_lock_);
        return gone_;
    }

protected:
    virtual std::string closed_text() const { return "the device hung up"; }

    // Keeps errno: callers report through it right after.
    void note_gone(const std::string& reason) const {
        const int saved = errno;
        {
            std::lock_guard<std::mutex> hold(gone_lock_);
            if (gone_.empty()) gone_ = reason;
        }
        errno = saved;
    }

    int fd_;

private:
    std::string name_;
    mutable std::mutex gone_lock_;
    mutable std::string gone_;
};

// The divisor and line control of a UART into a terminal's termios (device.cpp).
void apply_line_settings(int fd, uint16_t divisor, uint8_t line_control);

std::unique_ptr<Endpoint> open_device(const std::string& path, std::string& error);
// `telnet`: speak Telnet with the COM-PORT option (rfc2217:).
std::unique_ptr<Endpoint> open_tcp(const std::string& wiring, std::string_view address, bool telnet,
                                   std::string& error);
std::unique_ptr<Endpoint> open_replay(const std::string& wiring, const std::string& path, std::string& error);
std::unique_ptr<Endpoint> open_program(const std::string& wiring, const std::string& command,
                                       HostCharset charset, const ProgramTerminal& terminal, std::string& error);

}  // namespace palven::linux_serial
