// The SMTP client that sends spooled messages.
//
// One connection per flush: smtp_connect (greeting 220), then per message
// HELO or EHLO, "MAIL FROM: <>", one "RCPT TO: " per recipient, DATA, the
// header lines, the body and the attachment, and the final "."; after a
// failed message RSET; at the end QUIT and close. The server is "SMTP_Server"
// (default "localhost") on "SMTP_Port" (default 25) of section [SMTP] of
// kvrsvr.ini, read at the moment of connecting.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "engine/platform/tcp_socket.h"

namespace kivora {

// How long any send or reply may take.
inline constexpr std::chrono::milliseconds kSmtpTimeout{20000};

inline constexpr std::string_view kDefaultSmtpServer = "localhost";
inline constexpr int kDefaultSmtpPort = 25;

// One connection to the mail server.
struct SmtpConnection {
    platform::TcpSocket socket;
    // The code at the start of the last reply that lacked the expected code;
    // 0 after connecting. The spool flush decides on retries by it.
    int last_reply_code = 0;
    // Set when a send or a reply failed or timed out: the dialogue is out of
    // step and no further command can be trusted on this connection.
    bool broken = false;
    // Text given to smtp_send that has not been written to the socket yet; it
    // goes out before the next reply is awaited.
    std::string pending;
};

enum class SmtpConnectResult {
    Connected = 1,       // connected and greeted with 220
    NotGreeted = 0,      // connected, but no 220 (or the time-outs could not be set)
    NetworkFailure = -1, // the host does not resolve or does not accept the connection
};

enum class SmtpSendResult {
    Sent = 1,        // the server took the message
    Failed = 0,      // the server refused a step, or the connection failed
    Unreadable = -1, // the spool file could not be read
};

SmtpConnectResult smtp_connect(SmtpConnection& connection, std::chrono::milliseconds timeout = kSmtpTimeout);

// Sends the message of spool file `file_name` (a name in MailSpoolPath).
SmtpSendResult smtp_send_message(SmtpConnection& connection, std::string_view file_name);

bool smtp_reset(SmtpConnection& connection);  // RSET, expecting 250
bool smtp_quit(SmtpConnection& connection);   // QUIT, expecting 221
void smtp_close(SmtpConnection& connection);

// Logs a command and queues it for sending; false when the connection failed.
bool smtp_send(SmtpConnection& connection, std::string_view text);

// Sends what is queued and reads one complete reply (every line of a
// multi-line reply), logging it. True when `expected_code` occurs anywhere in
// the reply; otherwise the number at its start becomes the last reply code.
bool smtp_reply(SmtpConnection& connection, std::string_view expected_code);

}  // namespace kivora
