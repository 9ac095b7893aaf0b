/*
 * Gives a TCP client connection whose every wait is bounded by its time-out. connect resolves the
 * host, tries each address with a non-blocking connect limited by poll, and then makes the socket
 * blocking again with SO_SNDTIMEO and SO_RCVTIMEO set, so plain send and recv give up on their
 * own. receive_line and receive_some share buffered_, which holds bytes received but not yet
 * handed out. Any data still in buffered_ is always handed out before the socket is read again.
 * close empties buffered_, so a new connection never sees bytes left over from the old one.
 */
#include "engine/platform/tcp_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

namespace kivora::platform {
namespace {

// Valid TCP ports; 0 and anything above 65535 fail connect before any lookup.
constexpr int kPortMin = 1;
constexpr int kPortMax = 65535;
// Upper bound on one recv; fill_buffer reads into a stack buffer of this size.
constexpr std::size_t kReceiveChunk = 4096;

// Lets unique_ptr free the whole getaddrinfo list, including its ai_next chain, on every return
// path.
struct AddrinfoFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddrinfoFree>;

// Null when the lookup fails; AF_UNSPEC returns both IPv4 and IPv6 addresses, and AI_NUMERICSERV
// works because the service is the port in decimal.
AddressList resolve(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return nullptr;
    return AddressList(found);
}

// A deadline already past gives 0, so poll only checks and returns at once; for example, 2.3 ms
// left gives 3.
int milliseconds_until(TcpSocket::Clock::time_point deadline) {
    // Rounded up: poll must not return before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TcpSocket::Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT32_MAX));
}

// Splits milliseconds into timeval: 1500 ms becomes tv_sec 1 and tv_usec 500000. Both options must
// succeed.
bool set_timeouts(int fd, std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) == 0;
}

// Reads the current flags first so that only O_NONBLOCK changes.
bool set_blocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

// A non-blocking connect, so that an address that drops our packets costs at
// most the time-out instead of the kernel's minutes of retries.
bool connect_within(int fd, const addrinfo& address, std::chrono::milliseconds timeout) {
    // connect returns at once in this mode; the wait happens in poll below.
    if (!set_blocking(fd, false)) return false;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        // Any error other than EINPROGRESS is final for this address.
        if (errno != EINPROGRESS) return false;
        // The deadline is fixed once, so a retry after EINTR waits only for the time that is left.
        const auto deadline = TcpSocket::Clock::now() + timeout;
        pollfd wanted{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&wanted, 1, milliseconds_until(deadline));
        } while (ready < 0 && errno == EINTR);
        // 0 means the time-out ran out and a negative value means poll failed; either way the
        // caller closes fd.
        if (ready <= 0) return false;
        int error = 0;
        socklen_t size = sizeof error;
        // Writability only shows that the attempt ended; SO_ERROR tells whether it failed, for
        // example with a refused connection.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
    }
    // Blocking mode is needed so that the SO_SNDTIMEO and SO_RCVTIMEO time-outs govern later sends
    // and receives.
    return set_blocking(fd, true);
}

// With SO_SNDTIMEO or SO_RCVTIMEO set, an expired wait is reported as EAGAIN or EWOULDBLOCK, so
// these become TimedOut.
TcpStatus status_of_error(int error) {
    return (error == EAGAIN || error == EWOULDBLOCK) ? TcpStatus::TimedOut : TcpStatus::Failed;
}

}  // namespace

// The source is left with fd_ -1, so its destructor closes nothing.
TcpSocket::TcpSocket(TcpSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), timeout_(other.timeout_), buffered_(std::move(other.buffered_)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        // Releases this object's own connection before taking the other's.
        close();
        fd_ = std::exchange(other.fd_, -1);
        timeout_ = other.timeout_;
        buffered_ = std::move(other.buffered_);
    }
    return *this;
}

// Safe to repeat: fd_ becomes -1, and the destructor and connect both call it.
void TcpSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffered_.clear();
}

TcpConnectResult TcpSocket::connect(const std::string& host, int port, std::chrono::milliseconds timeout) {
    // Any earlier connection and its buffered bytes are dropped first.
    close();
    // A zero time-out would mean "wait for ever" to the socket options.
    timeout_ = std::max(timeout, std::chrono::milliseconds(1));
    timeout = timeout_;
    // A bad port counts as ConnectFailed, not as a lookup failure.
    if (port < kPortMin || port > kPortMax) return TcpConnectResult::ConnectFailed;
    const AddressList addresses = resolve(host, port);
    if (!addresses) return TcpConnectResult::LookupFailed;
    // Holds the kind of the last failure. For example, if the first address gets no socket and the
    // second refuses, the result is ConnectFailed.
    TcpConnectResult result = TcpConnectResult::ConnectFailed;
    for (const addrinfo* address = addresses.get(); address != nullptr; address = address->ai_next) {
        const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) {
            result = TcpConnectResult::SocketFailed;
            continue;
        }
        // Stops the whole attempt instead of trying the next address.
        if (!set_timeouts(fd, timeout)) {
            ::close(fd);
            return TcpConnectResult::OptionFailed;
        }
        if (connect_within(fd, *address, timeout)) {
            // Commands are short and answered one by one: no reason to hold them back.
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            // Failure of TCP_NODELAY is ignored; the connection is still usable.
            fd_ = fd;
            return TcpConnectResult::Connected;
        }
        ::close(fd);
        result = TcpConnectResult::ConnectFailed;
    }
    return result;
}

// Loops because send may accept only part of the data; each pass sends the rest.
TcpStatus TcpSocket::send_all(std::string_view data) {
    if (fd_ < 0) return TcpStatus::Failed;
    while (!data.empty()) {
        // MSG_NOSIGNAL: a peer that went away is an error here, not a SIGPIPE for the process.
        const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return status_of_error(errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return TcpStatus::Ok;
}

// An EINTR loops back with the time recomputed from the same deadline.
TcpStatus TcpSocket::wait_readable(Clock::time_point deadline) const {
    pollfd wanted{fd_, POLLIN, 0};
    while (true) {
        const int ready = ::poll(&wanted, 1, milliseconds_until(deadline));
        if (ready > 0) return TcpStatus::Ok;
        if (ready == 0) return TcpStatus::TimedOut;
        if (errno != EINTR) return TcpStatus::Failed;
    }
}

// Does one successful recv and no more, so a call never waits past one SO_RCVTIMEO. `max` is
// greater than 0 at every call site.
TcpStatus TcpSocket::fill_buffer(std::size_t max) {
    char chunk[kReceiveChunk];
    while (true) {
        const ssize_t n = ::recv(fd_, chunk, std::min(max, sizeof chunk), 0);
        if (n > 0) {
            buffered_.append(chunk, static_cast<std::size_t>(n));
            return TcpStatus::Ok;
        }
        // recv returning 0 means the peer shut down its side.
        if (n == 0) return TcpStatus::Closed;
        if (errno != EINTR) return status_of_error(errno);
    }
}

// When bytes are already buffered, no recv happens, so the call can return fewer bytes than the
// socket has waiting.
TcpStatus TcpSocket::receive_some(std::string& out, std::size_t max) {
    if (fd_ < 0 || max == 0) return TcpStatus::Failed;
    if (buffered_.empty()) {
        const TcpStatus status = fill_buffer(max);
        if (status != TcpStatus::Ok) return status;
    }
    const std::size_t count = std::min(max, buffered_.size());
    out.append(buffered_, 0, count);
    buffered_.erase(0, count);
    return TcpStatus::Ok;
}

TcpStatus TcpSocket::receive_line(std::string& line, std::size_t max, Clock::time_point deadline) {
    if (fd_ < 0 || max == 0) return TcpStatus::Failed;
    while (true) {
        const std::size_t end = buffered_.find('\n');
        // A newline at index max-1 still fits: the line, including "\n", is exactly max bytes.
        if (end != std::string::npos && end < max) {
            line.append(buffered_, 0, end + 1);
            buffered_.erase(0, end + 1);
            return TcpStatus::Ok;
        }
        // If there is no newline within the first max bytes, those bytes come out as one piece.
        // For example, with max 5 and "abcdefg" buffered, the call returns "abcde" and keeps "fg".
        if (buffered_.size() >= max) {
            line.append(buffered_, 0, max);
            buffered_.erase(0, max);
            return TcpStatus::Ok;
        }
        TcpStatus status = wait_readable(deadline);
        // Asks for at most max minus the bytes already buffered. This is positive here because the
        // check above returned whenever size >= max.
        if (status == TcpStatus::Ok) status = fill_buffer(max - buffered_.size());
        if (status != TcpStatus::Ok) return status;
    }
}

}  // namespace kivora::platform
