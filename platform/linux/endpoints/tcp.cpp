/*
 * Opens a TCP endpoint without making the caller wait for the lookup or the connection. The caller
 * gets an endpoint on the reading end of a pipe, while a detached thread resolves the host, tries
 * its addresses and puts the socket in place of that pipe end. Both sides share one TcpConnection,
 * whose lock covers the handover and the endpoint's going. Only a malformed address, a failed pipe
 * or a failed thread start is reported at once; later failures arrive through the shared state.
 */
#include "platform/linux/endpoints/tcp.h"

#include <chrono>
#include <string_view>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

namespace palven::linux_serial {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds connect_timeout{5};

// HOST:PORT, HOST may be "[v6 literal]". False when either part is missing.
bool split_host_port(std::string_view address, std::string& host, std::string& port) {
    if (!address.empty() && address.front() == '[') {
        const size_t close = address.find(']');
        if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':')
            return false;
        // For "[::1]:2217" the bracket closes at index 4: the host is the 3 characters from index
        // 1, "::1", and the port starts at index 6.
        host = address.substr(1, close - 1);
        port = address.substr(close + 2);
    } else {
        // The last colon separates the port, so "::1:2217" without brackets still gives host "::1"
        // and port "2217".
        const size_t colon = address.rfind(':');
        if (colon == std::string_view::npos) return false;
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
    }
    return !host.empty() && !port.empty();
}

// Connects one address before the deadline; the connected socket or -1 with errno.
int connect_before(const addrinfo& address, Clock::time_point deadline) {
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address.ai_protocol);
    if (fd < 0) return -1;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return fd;
    // An interrupted connect goes on in the kernel just as one in progress does, so both are
    // waited for below.
    if (errno != EINPROGRESS && errno != EINTR) {
        close_keeping_errno(fd);
        return -1;
    }
    for (;;) {
        // Worked out anew on each pass, so interrupted polls do not extend the deadline. Less than
        // a millisecond rounds down to 0 and counts as expired.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            ::close(fd);
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd waiting{fd, POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            close_keeping_errno(fd);
            return -1;
        }
        // Back to the top, where the expired deadline sets ETIMEDOUT.
        if (ready == 0) continue;
        // A failed connect also ends the poll; only SO_ERROR tells it from success.
        int failure = 0;
        socklen_t size = sizeof failure;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) failure = errno;
        if (failure == 0) return fd;
        ::close(fd);
        errno = failure;
        return -1;
    }
}

// The connecting thread: looks the host up, connects to its addresses in
// turn before the deadline, and hands the socket (or the failure) over.
void connect_in_background(const std::shared_ptr<TcpConnection>& connection, const std::string& host,
                           const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int socket_fd = -1;
    int failure = EHOSTUNREACH;
    std::string failure_text;
    const int lookup = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (lookup != 0) {
        if (lookup == EAI_SYSTEM) failure = errno;
        failure_text = lookup == EAI_SYSTEM ? error_text(errno) : ::gai_strerror(lookup);
    } else {
        // One deadline for all addresses, started after the lookup: an address that never answers
        // can use up the time of those behind it. If all fail, the last one's errno is kept.
        const auto deadline = Clock::now() + connect_timeout;
        for (const addrinfo* each = found; each != nullptr && socket_fd < 0; each = each->ai_next) {
            socket_fd = connect_before(*each, deadline);
            if (socket_fd < 0) failure = errno;
        }
        ::freeaddrinfo(found);
    }
    if (socket_fd >= 0) {
        // Keystrokes go out one by one, as they would on a wire.
        const int on = 1;
        (void)::setsockopt(socket_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    std::lock_guard<std::mutex> hold(connection->lock);
    // dup3 closes the pipe end and puts the socket under the same number in one step, so the
    // number is never free for another open to take. Once abandoned, the number may belong to
    // something else and must not be touched.
    if (!connection->abandoned && socket_fd >= 0 && ::dup3(socket_fd, connection->fd, O_CLOEXEC) < 0) {
        failure = errno;
        close_keeping_errno(socket_fd);
        socket_fd = -1;
    }
    // After a successful dup3 this closes only the spare descriptor; the connection lives on under
    // connection->fd.
    if (socket_fd >= 0) ::close(socket_fd);
    if (!connection->abandoned) {
        if (socket_fd < 0) {
            connection->failure = failure;
            connection->failure_text = failure_text.empty() ? error_text(failure) : failure_text;
        }
        // Stored after the failure fields: a reader that sees "failed" with acquire order may then
        // read them without the lock.
        connection->state.store(socket_fd >= 0 ? TcpConnection::connected : TcpConnection::failed,
                                std::memory_order_release);
        if (connection->ready_wake >= 0) signal_eventfd(connection->ready_wake);
    }
    ::close(connection->wake);
}

}  // namespace

std::unique_ptr<Endpoint> open_tcp(const std::string& wiring, std::string_view address, bool telnet,
                                   std::string& error) {
    std::string host;
    std::string port;
    if (!split_host_port(address, host, port)) {
        error = telnet ? "not a terminal server address (rfc2217:HOST:PORT)" : "not a TCP address (tcp:HOST:PORT)";
        return nullptr;
    }
    // While the writing end stays open and nothing is written, the reading end never polls ready,
    // which is what an unfinished connection should look like.
    int placeholder[2];
    if (::pipe2(placeholder, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = error_text(errno);
        return nullptr;
    }
    auto connection = std::make_shared<TcpConnection>();
    connection->fd = placeholder[0];
    connection->wake = placeholder[1];
    try {
        // The thread gets its own copies of the strings and of the shared pointer, so it may
        // outlive both this call and the endpoint. From here on it closes the pipe's writing end.
        std::thread(connect_in_background, connection, host, port).detach();
    } catch (const std::system_error& e) {
        ::close(placeholder[0]);
        ::close(placeholder[1]);
        error = error_text(e.code().value());
        return nullptr;
    }
    if (telnet) return make_telnet_endpoint(connection, wiring);
    return std::make_unique<TcpEndpoint>(connection, wiring);
}

}  // namespace palven::linux_serial
