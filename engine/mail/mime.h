// The texts of a mail message around its body: header lines and the
// multipart/mixed frame used when a message carries an attachment.
//
// Layout of a message with an attachment (every line ends in CRLF):
//
//   From: / To: / Cc: / Subject:                 the lines that have a value
//   MIME-Version: 1.0
//   Content-Type: multipart/mixed; boundary="<kMimeBoundary>"
//   --<kMimeBoundary>
//   Content-Type: text/plain; charset=us-ascii
//                                                (empty line)
//   <body>
//   --<kMimeBoundary>
//   Content-Type: text/plain; name="<name>"      text mode, or:
//   Content-Type: application/octet-stream; name="<name>"
//   Content-transfer-encoding: binary            binary mode
//                                                (empty line)
//   <attachment bytes>
//   --<kMimeBoundary>--
//
// Without an attachment only the header lines precede the body. No empty line
// is added after the header lines: a body may go on with header lines of its
// own (its first empty line ends the header block).
#pragma once

#include <string>
#include <string_view>

namespace kivora {

// The same for every message.
inline constexpr std::string_view kMimeBoundary = "gc0p4Jq0M2Yt08jU534c0pqorvelandistrumekabTvOiNcYt----";

// Longest header line, without its CRLF, that mail servers must take.
inline constexpr std::size_t kHeaderLineMax = 998;

// The text with every run of CR and LF turned into one blank: a value that
// goes into a header line or a command can never start a line of its own.
std::string on_one_line(std::string_view text);

// "Name: value\r\n". A line break inside the value becomes one blank, so a
// value can never start a header line of its own; a line that would be longer
// than kHeaderLineMax is folded after a comma or before a blank.
std::string header_line(std::string_view name, std::string_view value);

// The text after the last "/" or "\" of a path (the whole path when it has none).
std::string_view attachment_name(std::string_view path);

// True when a send mode asks for a binary attachment: present and not "Text"
// (in any case).
bool is_binary_send_mode(std::string_view send_mode);

// From the end of the header lines to the start of the body.
std::string multipart_opening();
// From the end of the body to the start of the attachment's bytes.
std::string attachment_part_heading(std::string_view path, bool binary);
// After the attachment's bytes.
std::string multipart_closing();

}  // namespace kivora
