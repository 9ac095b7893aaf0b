/*
 * Every byte passes through put, which doubles a dot at the start of a line; text also inserts a
 * CR before each bare LF.
 */
#include "engine/mail/smtp_data.h"

namespace kivora {

void SmtpDataEncoder::put(char c, std::string& out) {
    if (at_line_start_ && c == '.') out += '.';
    out += c;
    // Only CRLF starts a line, so a bare LF in binary content leaves a following dot alone.
    at_line_start_ = after_cr_ && c == '\n';
    after_cr_ = c == '\r';
}

void SmtpDataEncoder::text(std::string_view in, std::string& out) {
    out.reserve(out.size() + in.size() + in.size() / 16);
    for (char c : in) {
        if (c == '\n' && !after_cr_) put('\r', out);
        put(c, out);
    }
}

void SmtpDataEncoder::binary(std::string_view in, std::string& out) {
    out.reserve(out.size() + in.size());
    for (char c : in) put(c, out);
}

}  // namespace kivora
