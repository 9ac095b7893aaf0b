/*
 * Sends one spooled message over SMTP. smtp_connect reads the server and port from the
 * configuration's SMTP section, connects and waits for the 220 greeting. smtp_send_message then
 * reads the fields at the head of a spool file and sends HELO or EHLO, the envelope, and the
 * content through one DataSender. Commands are gathered in the connection's pending buffer and
 * written when it reaches kSendBatchBytes or just before a reply is read. Any send or read failure
 * marks the connection broken, and every later call then fails until smtp_connect.
 */
#include "engine/mail/smtp_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/log.h"
#include "engine/mail/mime.h"
#include "engine/mail/smtp_data.h"
#include "engine/mail/spool_format.h"
#include "engine/platform/profile.h"
#include "engine/platform/unique_file.h"

namespace kivora {
namespace {

constexpr std::string_view kSmtpSection = "SMTP";
constexpr std::size_t kServerNameMax = 99;    // "SMTP_Server" is read into 100 bytes
constexpr std::size_t kHostNameMax = 100;     // our own name in HELO and EHLO
constexpr std::size_t kFilePieceBytes = 1024;  // body and attachment go out in pieces of this
constexpr std::size_t kSendBatchBytes = 16 * 1024;
constexpr std::size_t kReplyLineMax = 512;
// Caps the whole multi-line reply; once it is exceeded the connection is marked broken.
constexpr std::size_t kReplyMax = 64 * 1024;  // a longer reply is not a mail server talking
// Nine digits give at most 999,999,999, which fits in an int, so leading_code cannot overflow.
constexpr std::size_t kReplyCodeDigitsMax = 9;

constexpr std::string_view kCodeGreeting = "220";
constexpr std::string_view kCodeOk = "250";
constexpr std::string_view kCodeStartData = "354";
constexpr std::string_view kCodeClosing = "221";

// ---------------------------------------------------------------------------
// Connection settings

struct SmtpServer {
    std::string host;
    int port = kDefaultSmtpPort;
};

SmtpServer configured_server() {
    const std::string file = config_file_path();
    SmtpServer server;
    // A missing SMTP_Server key falls back to kDefaultSmtpServer; a present SMTP_Port that does
    // not scan as an integer falls back to kDefaultSmtpPort.
    server.host = platform::profile_get(file, kSmtpSection, "SMTP_Server").value_or(std::string(kDefaultSmtpServer));
    if (server.host.size() > kServerNameMax) server.host.resize(kServerNameMax);
    if (const auto port = platform::profile_get(file, kSmtpSection, "SMTP_Port")) {
        server.port = scan_config_int(*port).value_or(kDefaultSmtpPort);
    }
    return server;
}

std::optional<std::string> local_host_name() {
    // The buffer is one byte longer than gethostname may fill and starts zeroed, so even a cut
    // name ends in NUL.
    char name[kHostNameMax + 1] = {};
    if (::gethostname(name, kHostNameMax) != 0) return std::nullopt;
    return std::string(name);
}

// ---------------------------------------------------------------------------
// Replies

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal number at the start of a reply; 0 when there is none.
int leading_code(std::string_view reply) {
    int code = 0;
    for (std::size_t i = 0; i < reply.size() && i < kReplyCodeDigitsMax && is_digit(reply[i]); ++i) {
        // For "550 no such user" the loop stops at the blank and gives 550; "abc" gives 0.
        code = code * 10 + (reply[i] - '0');
    }
    return code;
}

// "250-..." announces more lines; "250 ..." or a bare "250" is the last one.
bool is_last_reply_line(std::string_view line) { return line.size() < 4 || line[3] != '-'; }

bool mark_broken(SmtpConnection& connection) {
    // Returns false so callers can return it directly; the dropped pending text is never sent, and
    // smtp_send and smtp_reply fail until smtp_connect clears the flag.
    connection.broken = true;
    connection.pending.clear();
    return false;
}

bool send_pending(SmtpConnection& connection) {
    if (connection.pending.empty()) return true;
    const platform::TcpStatus status = connection.socket.send_all(connection.pending);
    // The batch is dropped even when the send fails.
    connection.pending.clear();
    return status == platform::TcpStatus::Ok || mark_broken(connection);
}

// Every line of one reply, all within one time-out.
bool read_reply(SmtpConnection& connection, std::string& reply) {
    // One deadline covers every line, so a server that trickles a long multi-line reply still
    // times out.
    const auto deadline = platform::TcpSocket::Clock::now() + connection.socket.timeout();
    std::size_t line_start = 0;
    while (true) {
        if (connection.socket.receive_line(reply, kReplyLineMax, deadline) != platform::TcpStatus::Ok) {
            return mark_broken(connection);
        }
        if (reply.size() > kReplyMax) return mark_broken(connection);
        // reply gathers all lines; a piece without a final line feed is part of a line longer than
        // kReplyLineMax.
        if (reply.back() != '\n') continue;  // a long line, still coming
        // Only the newest complete line, starting at line_start, is tested for the '-'
        // continuation mark.
        if (is_last_reply_line(std::string_view(reply).substr(line_start))) return true;
        line_start = reply.size();
    }
}

// ---------------------------------------------------------------------------
// The message

// to, then cc when it is not empty, split at every ","; an empty last piece
// (after a trailing ",") is no recipient, an empty piece between two commas is.
std::vector<std::string_view> recipients(std::string_view to, std::string_view cc, std::string& joined) {
    // The returned views point into joined, so the caller keeps it alive. For example, to "a,b,"
    // with cc "c" joins to "a,b,,c" and gives "a", "b", "" and "c".
    joined = to;
    if (!cc.empty()) {
        joined += ',';
        joined += cc;
    }
    std::vector<std::string_view> pieces;
    std::string_view rest = joined;
    while (true) {
        const std::size_t comma = rest.find(',');
        if (comma == std::string_view::npos) break;
        pieces.push_back(rest.substr(0, comma));
        rest.remove_prefix(comma + 1);
    }
    if (!rest.empty()) pieces.push_back(rest);
    return pieces;
}

bool say_hello(SmtpConnection& connection, bool has_attachment) {
    const std::optional<std::string> host = local_host_name();
    if (!host) return false;
    // EHLO is used only when there is an attachment; the host name is put on one line so it cannot
    // add a command.
    std::string command = has_attachment ? "EHLO " : "HELO ";
    command += on_one_line(*host);
    command += "\r\n";
    return smtp_send(connection, command) && smtp_reply(connection, kCodeOk);
}

bool send_envelope(SmtpConnection& connection, const SpoolFields& fields) {
    // An empty reverse path; every recipient must then be answered with 250, or the envelope stops
    // at that recipient.
    if (!smtp_send(connection, "MAIL FROM: <>\r\n") || !smtp_reply(connection, kCodeOk)) return false;
    std::string joined;
    for (std::string_view recipient : recipients(fields.to, fields.cc, joined)) {
        if (!smtp_send(connection, "RCPT TO: " + on_one_line(recipient) + "\r\n") || !smtp_reply(connection, kCodeOk)) {
            return false;
        }
    }
    return smtp_send(connection, "DATA\r\n") && smtp_reply(connection, kCodeStartData);
}

// Content after DATA: always through the encoder, so that no line can end it early.
class DataSender {
public:
    explicit DataSender(SmtpConnection& connection) : connection_(connection) {}

    // One encoder object serves every piece of a message, and encoded_ is reused as its output
    // buffer.
    bool text(std::string_view content) {
        encoded_.clear();
        encoder_.text(content, encoded_);
        return smtp_send(connection_, encoded_);
    }
    bool binary(std::string_view content) {
        encoded_.clear();
        encoder_.binary(content, encoded_);
        return smtp_send(connection_, encoded_);
    }

private:
    SmtpConnection& connection_;
    SmtpDataEncoder encoder_;
    std::string encoded_;
};

bool send_header_lines(DataSender& data, const SpoolFields& fields) {
    // Only fields with a value get a line, sent in the order From, To, Cc, Subject.
    const std::pair<std::string_view, const std::string*> headers[] = {
        {"From", &fields.from}, {"To", &fields.to}, {"Cc", &fields.cc}, {"Subject", &fields.subject}};
    for (const auto& [name, value] : headers) {
        if (!value->empty() && !data.text(header_line(name, *value))) return false;
    }
    return true;
}

enum class PieceStatus { Done, ReadFailed, SendFailed };

// Sends the rest of a file in pieces as text or as binary content.
PieceStatus send_file_pieces(DataSender& data, int fd, bool binary) {
    char piece[kFilePieceBytes];
    while (true) {
        // A negative count is a read error, and zero is the end of the file.
        const long n = platform::read_full(fd, piece, sizeof piece);
        if (n < 0) return PieceStatus::ReadFailed;
        if (n == 0) return PieceStatus::Done;
        const std::string_view content(piece, static_cast<std::size_t>(n));
        if (!(binary ? data.binary(content) : data.text(content))) return PieceStatus::SendFailed;
    }
}

// Only a regular file is attached: a pipe or a device could block or never end.
platform::UniqueFd open_attachment(const std::string& path) {
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; fstat then refuses anything
    // but a regular file.
    platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return file;
}

// The attachment part and the closing boundary. A file that cannot be opened
// gives an empty part; the message is still sent.
bool send_attachment(SmtpConnection& connection, DataSender& data, const SpoolFields& fields) {
    const bool binary = is_binary_send_mode(fields.send_mode);
    if (!data.text(attachment_part_heading(fields.attachment, binary))) return false;
    const platform::UniqueFd file = open_attachment(fields.attachment);
    if (file.valid()) {
        // Inside DATA a failed read cannot be undone by RSET: the connection is given up.
        if (send_file_pieces(data, file.get(), binary) != PieceStatus::Done) return mark_broken(connection);
    } else {
        // The part stays empty, but its closing boundary still follows.
        log(kLogWarning, "Warning: Can't open mail attachment " + fields.attachment + "\n");
    }
    return data.text(multipart_closing());
}

SmtpSendResult send_content(SmtpConnection& connection, int spool_fd, const SpoolFields& fields) {
    // An attachment switches the message to the multipart frame, whose opening goes between the
    // header lines and the body.
    const bool has_attachment = !fields.attachment.empty();
    DataSender data(connection);
    if (!send_header_lines(data, fields)) return SmtpSendResult::Failed;
    if (has_attachment && !data.text(multipart_opening())) return SmtpSendResult::Failed;
    // The spool file is read on from its current offset, always as text.
    switch (send_file_pieces(data, spool_fd, false)) {
    case PieceStatus::Done:
        break;
    case PieceStatus::ReadFailed:
        // A read failure inside DATA leaves a half-sent message, so the connection is given up and
        // the result blames the spool file.
        mark_broken(connection);
        return SmtpSendResult::Unreadable;
    case PieceStatus::SendFailed:
        return SmtpSendResult::Failed;
    }
    if (has_attachment && !send_attachment(connection, data, fields)) return SmtpSendResult::Failed;
    // The end of the content is sent as it stands: its "." must not be doubled.
    if (!smtp_send(connection, "\r\n.\r\n") || !smtp_reply(connection, kCodeOk)) return SmtpSendResult::Failed;
    return SmtpSendResult::Sent;
}

}  // namespace

bool smtp_send(SmtpConnection& connection, std::string_view text) {
    log(kLogTrace, text);
    if (connection.broken || !connection.socket.is_open()) return false;
    connection.pending += text;
    // Text is only queued until the batch reaches kSendBatchBytes. For example, 16,000 queued
    // bytes plus 500 make 16,500, which is at least 16,384, so the whole batch is written.
    return connection.pending.size() < kSendBatchBytes || send_pending(connection);
}

bool smtp_reply(SmtpConnection& connection, std::string_view expected_code) {
    // Flushing here puts every queued command on the wire before its reply is awaited.
    if (connection.broken || !connection.socket.is_open() || !send_pending(connection)) return false;
    std::string reply;
    const bool complete = read_reply(connection, reply);
    log(kLogTrace, "Reply message=" + reply + "\n");
    if (!complete) return false;
    // The expected code may appear anywhere in the reply. On a mismatch the leading code is kept,
    // such as 550 for "550 no such user"; a failed read leaves last_reply_code as it was.
    if (reply.find(expected_code) != std::string::npos) return true;
    connection.last_reply_code = leading_code(reply);
    return false;
}

SmtpConnectResult smtp_connect(SmtpConnection& connection, std::chrono::milliseconds timeout) {
    // Closing first lets a connection be reused; broken and last_reply_code are cleared for the
    // new session.
    smtp_close(connection);
    const SmtpServer server = configured_server();
    connection.last_reply_code = 0;
    connection.broken = false;
    switch (connection.socket.connect(server.host, server.port, timeout)) {
    case platform::TcpConnectResult::Connected:
        break;
    case platform::TcpConnectResult::OptionFailed:
        // An option failure counts as an ungreeted server, not as a network failure.
        return SmtpConnectResult::NotGreeted;
    case platform::TcpConnectResult::LookupFailed:
    case platform::TcpConnectResult::SocketFailed:
    case platform::TcpConnectResult::ConnectFailed:
        return SmtpConnectResult::NetworkFailure;
    }
    return smtp_reply(connection, kCodeGreeting) ? SmtpConnectResult::Connected : SmtpConnectResult::NotGreeted;
}

SmtpSendResult smtp_send_message(SmtpConnection& connection, std::string_view file_name) {
    const std::string path = config().mail_spool_path + "/" + std::string(file_name);
    const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    SpoolFields fields;
    // A spool file that cannot be opened, or whose fields cannot be read, is Unreadable; nothing
    // has been sent yet.
    if (!file.valid() || !read_spool_fields(file.get(), fields)) return SmtpSendResult::Unreadable;

    // The greeting is repeated for every message sent on the connection.
    if (!say_hello(connection, !fields.attachment.empty())) {
        log(kLogTrace, "Error: Can't Say Hello to the SMTP Server\n");
        return SmtpSendResult::Failed;
    }
    log(kLogTrace, "Init SMTP\n");
    if (!send_envelope(connection, fields)) return SmtpSendResult::Failed;
    return send_content(connection, file.get(), fields);
}

bool smtp_reset(SmtpConnection& connection) {
    return smtp_send(connection, "RSET\r\n") && smtp_reply(connection, kCodeOk);
}

bool smtp_quit(SmtpConnection& connection) {
    return smtp_send(connection, "QUIT\r\n") && smtp_reply(connection, kCodeClosing);
}

void smtp_close(SmtpConnection& connection) {
    // The broken flag and the last reply code survive the close; smtp_connect resets them.
    connection.socket.close();
    connection.pending.clear();
}

}  // namespace kivora
