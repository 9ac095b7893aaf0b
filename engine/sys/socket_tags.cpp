/*
 * Gives templates IPv4 TCP sockets through kivSocketOpen, kivSocketSendText, kivSocketRcvText and
 * kivSocketClose. Opening resolves the address, connects with send and receive time-outs, keeps
 * the descriptor in engine.sockets and hands its number to the template as the handle. The other
 * tags evaluate a handle and accept it only if it matches a descriptor in engine.sockets, so a
 * template can use only sockets this engine opened. Closing erases the matching entry. Each tag
 * reports success as "1" or "0" in the optional RetVar; a failed connection, send or receive sets
 * "0" rather than failing the tag.
 */
#include "engine/sys/socket_tags.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "engine/core/config.h"
#include "engine/core/log.h"
#include "engine/expr/char_class.h"
#include "engine/sys/profile_tags.h"
#include "engine/template/variables.h"

namespace kivora {
namespace {

constexpr std::size_t kHostNameMax = 100;  // characters of the local host's name
constexpr long kMillisecondsPerSecond = 1000;
// One day; together with the clamps below it keeps the milliseconds in range.
constexpr long kMaxTimeoutSeconds = 24L * 3600;  // keeps the milliseconds in range

// An empty variable name means the template did not ask for this value, which counts as success.
bool store(Engine& engine, const std::string& variable, std::string_view value) {
    return variable.empty() || set_variable_ref(engine, variable, value);
}

bool store_flag(Engine& engine, const std::string& variable, bool flag) {
    return store(engine, variable, flag ? "1" : "0");
}

BlockResult result_of(bool ok) { return ok ? BlockResult::Completed : BlockResult::Failed; }

// Evaluates an attribute that must give a whole number.
std::optional<long> integer_attribute(Engine& engine, const std::string& text) {
    std::string value;
    // Example: "80" gives 80, while "8a" or an empty result gives std::nullopt.
    if (compute_exp(engine, text, value, kValueCapacity) < 0 || !is_integer_text(value)) return std::nullopt;
    return std::strtol(value.c_str(), nullptr, 10);
}

// The first IPv4 address of `name` in dotted form; an empty name is this host.
std::optional<std::string> resolve_host(std::string name) {
    if (name.empty()) {
        // The array is one larger than the length passed and starts zeroed, so a cut-off name
        // still ends in a NUL.
        std::array<char, kHostNameMax + 1> own{};
        if (::gethostname(own.data(), kHostNameMax) != 0) return std::nullopt;
        name = own.data();
    }
    addrinfo hints{};
    // AF_INET only, so a host with nothing but IPv6 addresses is not found.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
    std::array<char, INET_ADDRSTRLEN> dotted{};
    // Only the first address returned is used.
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool converted = ::inet_ntop(AF_INET, &address->sin_addr, dotted.data(), dotted.size()) != nullptr;
    ::freeaddrinfo(found);
    if (!converted) return std::nullopt;
    return std::string(dotted.data());
}

// A connected socket, or an invalid one.
platform::UniqueFd connect_to(const std::string& dotted, long port, long timeout_ms) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // A port outside 0..65535, or an address that is not dotted IPv4, fails before any socket is
    // made.
    if (port < 0 || port > 65535 || ::inet_pton(AF_INET, dotted.c_str(), &address.sin_addr) != 1) return {};
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    platform::UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket_fd.valid()) return {};
    timeval limit{};
    // Example: 2500 ms gives tv_sec 2 and tv_usec 500 * 1000 = 500000. A limit of 0 means the
    // operations never time out.
    limit.tv_sec = timeout_ms / kMillisecondsPerSecond;
    limit.tv_usec = (timeout_ms % kMillisecondsPerSecond) * kMillisecondsPerSecond;
    for (int option : {SO_SNDTIMEO, SO_RCVTIMEO})
        if (::setsockopt(socket_fd.get(), SOL_SOCKET, option, &limit, sizeof limit) != 0) return {};
    if (::connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    return socket_fd;
}

// The socket of a handle text, when this request opened it.
int find_socket(const Engine& engine, const std::string& handle) {
    // A non-numeric handle gives -1.
    if (!is_integer_text(handle)) return -1;
    const long number = std::strtol(handle.c_str(), nullptr, 10);
    // Only a number matching a descriptor this engine opened is accepted; any other number, such
    // as 0, gives -1.
    for (const platform::UniqueFd& socket_fd : engine.sockets)
        if (socket_fd.get() == number) return socket_fd.get();
    return -1;
}

// Evaluates the Handle attribute into the socket it names (-1 for none). False
// when the evaluation fails.
bool handle_socket(Engine& engine, const std::string& handle_text, int& socket_fd) {
    std::string handle;
    // The Raw Handle text is evaluated here, so it may be a reference to the variable that
    // kivSocketOpen filled.
    if (compute_exp(engine, handle_text, handle, kValueCapacity) < 0) return false;
    // An unknown handle is not an evaluation failure: true is returned with -1, and the caller
    // decides what to report.
    socket_fd = find_socket(engine, handle);
    return true;
}

bool send_all(int socket_fd, std::string_view text) {
    while (!text.empty()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE.
        const ssize_t sent = ::send(socket_fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        // A return of 0 also stops the loop, which otherwise could spin forever.
        if (sent <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace

BlockResult kiv_socket_open(TagCall& call) {
    Engine& engine = call.engine;
    std::string domain, address, port_text, handle, timeout_text, ret;
    std::array attributes{
        SystemAttribute{"DomainName", &domain},
        SystemAttribute{"IPAddress", &address},
        SystemAttribute{"PortNumber", &port_text, AttributeKind::Signed},
        SystemAttribute{"Handle", &handle, AttributeKind::Raw},
        SystemAttribute{"Timeout", &timeout_text, AttributeKind::Signed},
        SystemAttribute{"RetVar", &ret, AttributeKind::Raw},
    };
    if (!read_system_attributes(engine, call.scanner, attributes)) return BlockResult::Failed;
    // Absent attributes have order 0. DomainName is used only when it came after IPAddress or
    // IPAddress is absent; with both given and IPAddress first, the orders are 1 and 2, so the
    // domain is resolved.
    const bool domain_last = attributes[0].order > attributes[1].order;
    // PortNumber and Handle are required; RetVar is optional.
    if (!attributes[2].given || !attributes[3].given) return BlockResult::Failed;
    const std::optional<long> port = integer_attribute(engine, port_text);
    if (!port) return BlockResult::Failed;
    long timeout_seconds = 0;
    if (attributes[4].given) {
        const std::optional<long> given = integer_attribute(engine, timeout_text);
        if (!given) return BlockResult::Failed;
        timeout_seconds = std::clamp(*given, 0L, kMaxTimeoutSeconds);
    }
    // Both an absent Timeout and Timeout=0 fall back to the configured time-out, which can itself
    // be 0, meaning no limit.
    if (timeout_seconds == 0) timeout_seconds = std::clamp<long>(config().socket_timeout, 0L, kMaxTimeoutSeconds);

    // With neither address attribute, the address stays empty and inet_pton rejects it, so the tag
    // reports "0".
    std::optional<std::string> dotted = address;
    if (domain_last) dotted = resolve_host(domain);
    if (!dotted) return BlockResult::Failed;

    platform::UniqueFd socket_fd = connect_to(*dotted, *port, timeout_seconds * kMillisecondsPerSecond);
    // A failed connection does not fail the tag; RetVar gets "0".
    if (!socket_fd.valid()) return result_of(store_flag(engine, ret, false));
    // The number is taken before the descriptor moves into engine.sockets.
    const std::string number = std::to_string(socket_fd.get());
    engine.sockets.push_back(std::move(socket_fd));
    return result_of(store(engine, handle, number) && store_flag(engine, ret, true));
}

BlockResult kiv_socket_send_text(TagCall& call) {
    Engine& engine = call.engine;
    std::string handle_text, text_attribute, ret;
    std::array attributes{
        SystemAttribute{"Handle", &handle_text, AttributeKind::Raw},
        SystemAttribute{"Text", &text_attribute, AttributeKind::Raw, kSocketTextCapacity},
        SystemAttribute{"RetVar", &ret, AttributeKind::Raw},
    };
    if (!read_system_attributes(engine, call.scanner, attributes) || !attributes[0].given) return BlockResult::Failed;
    int socket_fd = -1;
    if (!handle_socket(engine, handle_text, socket_fd)) return BlockResult::Failed;
    std::string text;
    // Text is evaluated as an expression, within kSocketTextCapacity.
    if (compute_exp(engine, text_attribute, text, kSocketTextCapacity) < 0) return BlockResult::Failed;
    if (log_enabled(kLogTrace)) log(kLogTrace, text);
    // With an unknown handle nothing is sent and RetVar gets "0"; the tag itself still completes.
    return result_of(store_flag(engine, ret, socket_fd >= 0 && send_all(socket_fd, text)));
}

BlockResult kiv_socket_rcv_text(TagCall& call) {
    Engine& engine = call.engine;
    std::string handle_text, variable, ret;
    std::array attributes{
        SystemAttribute{"Handle", &handle_text, AttributeKind::Raw},
        SystemAttribute{"Text", &variable, AttributeKind::Raw},
        SystemAttribute{"RetVar", &ret, AttributeKind::Raw},
    };
    if (!read_system_attributes(engine, call.scanner, attributes) || !attributes[0].given || !attributes[1].given)
        return BlockResult::Failed;
    int socket_fd = -1;
    if (!handle_socket(engine, handle_text, socket_fd)) return BlockResult::Failed;
    // A single recv of at most kSocketReceiveMax bytes; the tag does not wait for more.
    std::string buffer(kSocketReceiveMax, '\0');
    ssize_t got = -1;
    if (socket_fd >= 0) {
        do got = ::recv(socket_fd, buffer.data(), buffer.size(), 0);
        while (got < 0 && errno == EINTR);
    }
    // An unknown handle, an error or an expired receive time-out leaves the variable unset and
    // stores "0".
    if (got < 0) return result_of(store_flag(engine, ret, false));
    // A return of 0 (the peer closed) stores an empty text and "1".
    buffer.resize(static_cast<std::size_t>(got));
    // The text ends at its first NUL byte, as a terminated buffer does.
    buffer.resize(std::min(buffer.size(), buffer.find('\0')));
    return result_of(set_variable_ref(engine, variable, buffer) && store_flag(engine, ret, true));
}

BlockResult kiv_socket_close(TagCall& call) {
    Engine& engine = call.engine;
    std::string handle_text, ret;
    std::array attributes{
        SystemAttribute{"Handle", &handle_text, AttributeKind::Raw},
        SystemAttribute{"RetVar", &ret, AttributeKind::Raw},
    };
    if (!read_system_attributes(engine, call.scanner, attributes) || !attributes[0].given) return BlockResult::Failed;
    int socket_fd = -1;
    if (!handle_socket(engine, handle_text, socket_fd)) return BlockResult::Failed;
    // Only valid descriptors are stored, so an unknown handle (-1) erases nothing, yet RetVar
    // still gets "1".
    std::erase_if(engine.sockets, [socket_fd](const platform::UniqueFd& open) { return open.get() == socket_fd; });
    return result_of(store_flag(engine, ret, true));
}

}  // namespace kivora
