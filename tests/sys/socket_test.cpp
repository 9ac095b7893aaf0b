// The socket tags against an echo server on loopback that the test runs
// itself: open, send, receive in pieces, time-outs, closed ports and handles
// the request never opened.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/core/config.h"
#include "engine/platform/unique_file.h"
#include "engine/sys/socket_tags.h"
#include "engine/template/block_executor.h"
#include "tests/sys/sys_test_support.h"

namespace kivora {
namespace {

using test::SysHarness;
using platform::UniqueFd;

// A listening socket on a free loopback port.
UniqueFd listen_on_loopback(int& port) {
    // Port 0 in the address lets the kernel pick a free port, which getsockname then reads back;
    // on any failure an empty UniqueFd is returned and port is left unchanged.
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener.get(), 4) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    port = ntohs(address.sin_port);
    return listener;
}

// Accepts one connection and echoes what arrives (unless silent) until the
// peer closes; bounded by a receive time-out.
class EchoServer {
public:
    // listen_on_loopback fills port_ while listener_ is being built, which works because port_ is
    // declared and initialised first.
    explicit EchoServer(bool silent = false) : listener_(listen_on_loopback(port_)) {
        // The thread serves exactly one connection; a test that never connects relies on the
        // destructor to end it.
        thread_ = std::thread([this, silent] { serve(silent); });
    }
    ~EchoServer() {
        ::shutdown(listener_.get(), SHUT_RDWR);
        thread_.join();
    }
    int port() const { return port_; }

private:
    void serve(bool silent) {
        UniqueFd peer(::accept(listener_.get(), nullptr, nullptr));
        if (!peer.valid()) return;
        // The 2-second receive limit ends the loop if the peer neither sends nor closes.
        timeval limit{2, 0};
        ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[8192];
        for (;;) {
            const ssize_t got = ::recv(peer.get(), buffer, sizeof buffer, 0);
            // 0 means the peer closed; a negative result is an error or the time-out, and either
            // ends the serve.
            if (got <= 0) return;
            // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the test
            // process; a short send ends the serve too.
            if (!silent && ::send(peer.get(), buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) return;
        }
    }

    // Must stay declared before listener_, or its "= 0" initialiser would run after
    // listen_on_loopback and overwrite the port.
    int port_ = 0;
    UniqueFd listener_;
    std::thread thread_;
};

class SocketTagsTest : public ::testing::Test {
protected:
    // socket_timeout is process-wide; 1 second keeps the time-out test short, and the destructor
    // restores the old value.
    SocketTagsTest() : saved_timeout_(config().socket_timeout) { mutable_config().socket_timeout = 1; }
    ~SocketTagsTest() override { mutable_config().socket_timeout = saved_timeout_; }

    BlockResult run(const std::string& text) {
        text_ = text;
        ExprScanner scanner(text_);
        return execute_block(h.engine, scanner, text_, kOutputOn);
    }

    std::string open_tag(int port, const std::string& host = "IPAddress=\"127.0.0.1\"") {
        return "<kivSocketOpen " + host + " PortNumber=" + std::to_string(port) + " Handle=h RetVar=ok>";
    }

    SysHarness h;
    std::string text_;
    std::int32_t saved_timeout_;
};

TEST_F(SocketTagsTest, SendAndReceiveThroughAnEchoServer) {
    EchoServer server;
    ASSERT_EQ(run(open_tag(server.port())), BlockResult::Completed);
    EXPECT_EQ(h.var("ok"), "1");
    // The handle variable holds the descriptor number of the first socket the engine recorded for
    // this request.
    EXPECT_EQ(h.var("h"), std::to_string(h.engine.sockets.at(0).get()));
    // The handle is given quoted in one tag and unquoted in the other, and both forms must work.
    ASSERT_EQ(run("<kivSocketSendText Handle=\"#h#\" Text=\"hello\" RetVar=sent>"
                  "<kivSocketRcvText Handle=#h# Text=reply RetVar=got>"),
              BlockResult::Completed);
    EXPECT_EQ(h.var("sent"), "1");
    EXPECT_EQ(h.var("got"), "1");
    EXPECT_EQ(h.var("reply"), "hello");
    ASSERT_EQ(run("<kivSocketClose Handle=#h# RetVar=c1><kivSocketClose Handle=#h# RetVar=c2>"),
              BlockResult::Completed);
    // Closing the same handle twice returns 1 both times, and afterwards the engine holds no
    // socket.
    EXPECT_EQ(h.var("c1") + h.var("c2"), "11");
    EXPECT_TRUE(h.engine.sockets.empty());
}

TEST_F(SocketTagsTest, LongRepliesComeInPiecesOfAtMost4095Bytes) {
    EchoServer server;
    ASSERT_EQ(run(open_tag(server.port(), "DomainName=\"localhost\"")), BlockResult::Completed);
    ASSERT_EQ(h.var("ok"), "1");
    const std::string send = "<kivSocketSendText Handle=#h# Text=\"" + std::string(1000, 'x') + "\" RetVar=sent>";
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(run(send), BlockResult::Completed);
        ASSERT_EQ(h.var("sent"), "1");
    }
    // All 5,000 bytes should be waiting before the first receive, so the split into pieces comes
    // from the tag's limit and not from network timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the echo arrive whole
    std::string received;
    int receives = 0;
    // Stops at 5,000 bytes or after 10 receives; since each piece is at most kSocketReceiveMax
    // bytes, at least two receives are needed.
    for (; receives < 10 && received.size() < 5000; ++receives) {
        ASSERT_EQ(run("<kivSocketRcvText Handle=#h# Text=piece RetVar=got>"), BlockResult::Completed);
        ASSERT_EQ(h.var("got"), "1") << h.var("sent") << " after " << received.size();
        std::string piece;
        ASSERT_TRUE(get_variable(h.engine, "piece", 0, piece, 8192));
        EXPECT_LE(piece.size(), kSocketReceiveMax);
        received += piece;
    }
    EXPECT_EQ(received, std::string(5000, 'x'));
    EXPECT_GE(receives, 2);
}

TEST_F(SocketTagsTest, NetworkFailuresShowOnlyInRetVar) {
    int port = 0;
    { UniqueFd closed = listen_on_loopback(port); }  // a port nobody listens on any more
    ASSERT_EQ(run(open_tag(port)), BlockResult::Completed);
    EXPECT_EQ(h.var("ok"), "0");
    EXPECT_EQ(h.var("h"), "<undefined>");
    ASSERT_EQ(run("<kivSocketOpen IPAddress=\"not.an.address\" PortNumber=1 Handle=h RetVar=ok2>"),
              BlockResult::Completed);
    EXPECT_EQ(h.var("ok2"), "0");

    // Handles this request did not open are never touched (1 is the response).
    ASSERT_EQ(run("<kivSocketSendText Handle=1 Text=\"x\" RetVar=s><kivSocketRcvText Handle=0 Text=t RetVar=r>"
                  "<kivSocketClose Handle=1 RetVar=c>"),
              BlockResult::Completed);
    EXPECT_EQ(h.var("s") + h.var("r") + h.var("c"), "001");
}

TEST_F(SocketTagsTest, ReceiveTimesOutWithTheConfiguredTimeout) {
    EchoServer server(true);
    // Timeout=-5 is accepted, and the receive below must give up after about the configured 1
    // second, between 0.9 s and 1.9 s.
    ASSERT_EQ(run("<kivSocketOpen IPAddress=\"127.0.0.1\" PortNumber=" + std::to_string(server.port()) +
                  " Handle=h Timeout=-5 RetVar=ok>"),
              BlockResult::Completed);
    ASSERT_EQ(h.var("ok"), "1");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run("<kivSocketRcvText Handle=#h# Text=t RetVar=got>"), BlockResult::Completed);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(h.var("got"), "0");
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::milliseconds(1900));
}

TEST_F(SocketTagsTest, MalformedTagsFail) {
    // A missing port or handle, a non-numeric port or timeout, a missing "=", a receive without
    // Text, a send or close without Handle, and a missing ">" must each fail the block.
    const char* tags[] = {
        "<kivSocketOpen IPAddress=\"127.0.0.1\" Handle=h>",              // no port
        "<kivSocketOpen IPAddress=\"127.0.0.1\" PortNumber=80>",         // no handle
        "<kivSocketOpen IPAddress=\"127.0.0.1\" PortNumber=x80 Handle=h>",
        "<kivSocketOpen PortNumber=80 Handle=h Timeout=\"soon\">",
        "<kivSocketOpen PortNumber 80 Handle=h>",
        "<kivSocketRcvText Handle=1>",
        "<kivSocketSendText Text=\"x\">",
        "<kivSocketClose RetVar=c>",
        "<kivSocketClose Handle=1",
    };
    for (const char* tag : tags) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(run(tag), BlockResult::Failed);
    }
    // None of the failing tags may leave a socket recorded in the engine.
    EXPECT_TRUE(h.engine.sockets.empty());
}

}  // namespace
}  // namespace kivora
