// Making message content safe to send after the SMTP DATA command.
//
// The content ends at a line holding a single "." (CRLF "." CRLF), and SMTP
// lines end in CRLF. So, over everything sent between DATA and that final line:
//   - a line that begins with "." gets one more "." in front (the server
//     removes it again), so no line of the message can end it early;
//   - in text, a line feed without a carriage return before it is sent as
//     CRLF; binary content keeps its bytes as they are.
// The encoder keeps its state between pieces, so content may be fed in pieces
// of any size, text and binary mixed, with the same result as in one piece.
#pragma once

#include <string>
#include <string_view>

namespace kivora {

class SmtpDataEncoder {
public:
    // Appends the encoded form of text content to `out`.
    void text(std::string_view in, std::string& out);
    // Appends the encoded form of binary content (dots only) to `out`.
    void binary(std::string_view in, std::string& out);

private:
    void put(char c, std::string& out);

    bool at_line_start_ = true;  // the next byte begins a line (content starts on a line)
    bool after_cr_ = false;      // the last byte sent was a carriage return
};

}  // namespace kivora
