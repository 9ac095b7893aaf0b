// A TCP client connection with time-outs: the SMTP client and the socket tags
// talk to servers through it.
//
// Every wait is bounded. Connecting waits at most the time-out for each
// address of the host; a send waits at most the time-out for the peer to take
// more data (SO_SNDTIMEO); a receive waits at most the time-out for data
// (SO_RCVTIMEO), and a line read with a deadline fails when the whole line has
// not arrived by then, however slowly the peer trickles bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace kivora::platform {

enum class TcpConnectResult {
    Connected,
    LookupFailed,  // the host name does not resolve
    SocketFailed,  // no socket could be created
    OptionFailed,  // the time-outs could not be set
    ConnectFailed, // no address of the host accepted the connection in time
};

enum class TcpStatus {
    Ok,
    TimedOut,  // nothing (or not enough) arrived, or nothing could be sent, in time
    Closed,    // the peer closed the connection
    Failed,    // any other error, or no connection
};

class TcpSocket {
public:
    using Clock = std::chrono::steady_clock;

    TcpSocket() = default;
    ~TcpSocket() { close(); }
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;

    // Resolves `host` and tries its addresses in the resolver's order until one
    // accepts. `timeout` becomes the send and receive time-out of the connection.
    TcpConnectResult connect(const std::string& host, int port, std::chrono::milliseconds timeout);

    bool is_open() const { return fd_ >= 0; }
    std::chrono::milliseconds timeout() const { return timeout_; }
    void close();

    // Sends every byte of `data`.
    TcpStatus send_all(std::string_view data);

    // One receive of at most `max` bytes (data already buffered by receive_line
    // comes first), appended to `out`.
    TcpStatus receive_some(std::string& out, std::size_t max);

    // Appends one line, up to and including its "\n", to `line`. A line longer
    // than `max` bytes comes in pieces of `max` bytes without "\n". Fails when
    // the line has not arrived by `deadline`.
    TcpStatus receive_line(std::string& line, std::size_t max, Clock::time_point deadline);

private:
    TcpStatus wait_readable(Clock::time_point deadline) const;
    // Reads what the socket has into buffered_.
    TcpStatus fill_buffer(std::size_t max);

    int fd_ = -1;
    std::chrono::milliseconds timeout_{0};
    std::string buffered_;  // received, not yet handed out
};

}  // namespace kivora::platform
