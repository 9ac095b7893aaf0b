#include "engine/mail/mime.h"

#include <utility>

#include "engine/expr/char_class.h"

namespace kivora {
namespace {

constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kTextSendMode = "Text";

bool is_line_break(char c) { return c == '\r' || c == '\n'; }

// Where to break a line that is too long: after the last comma or before the
// last blank within `limit`; npos when there is no such place.
std::size_t fold_point(std::string_view line, std::size_t limit) {
    for (std::size_t i = limit; i > 1; --i) {
        if (line[i - 1] == ',') return i;
        if (line[i - 1] == ' ' && i > 2) return i - 1;
    }
    return std::string_view::npos;
}

// Folds a header line: each continuation starts with a blank. A stretch
// without a comma or blank that is too long stays as it is.
std::string folded(std::string line) {
    std::string out;
    while (line.size() > kHeaderLineMax) {
        const std::size_t at = fold_point(line, kHeaderLineMax);
        if (at == std::string_view::npos) break;
        out.append(line, 0, at);
        out += kCrlf;
        line.erase(0, at);
        // A break before a blank reuses it as the fold; after a comma one is added.
        if (line.empty() || line.front() != ' ') line.insert(line.begin(), ' ');
    }
    out += line;
    return out;
}

// A quoted-string parameter value: line breaks become blanks, '"' and '\' are escaped.
std::string quoted(std::string_view value) {
    std::string out = "\"";
    for (char c : on_one_line(value)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

std::string on_one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_line_break(text[i])) {
            out += text[i];
            continue;
        }
        out += ' ';
        while (i + 1 < text.size() && is_line_break(text[i + 1])) ++i;
    }
    return out;
}

std::string header_line(std::string_view name, std::string_view value) {
    std::string line(name);
    line += ": ";
    line += on_one_line(value);
    std::string out = folded(std::move(line));
    out += kCrlf;
    return out;
}

std::string_view attachment_name(std::string_view path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

bool is_binary_send_mode(std::string_view send_mode) {
    return !send_mode.empty() && !iequals(send_mode, kTextSendMode);
}

std::string multipart_opening() {
    std::string out = "MIME-Version: 1.0\r\n";
    out += "Content-Type: multipart/mixed; boundary=\"";
    out += kMimeBoundary;
    out += "\"\r\n--";
    out += kMimeBoundary;
    out += "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
    return out;
}

std::string attachment_part_heading(std::string_view path, bool binary) {
    std::string out = "\r\n--";
    out += kMimeBoundary;
    out += kCrlf;
    out += binary ? "Content-Type: application/octet-stream; name=" : "Content-Type: text/plain; name=";
    out += quoted(attachment_name(path));
    out += kCrlf;
    if (binary) out += "Content-transfer-encoding: binary\r\n";
    out += kCrlf;
    return out;
}

std::string multipart_closing() {
    std::string out = "\r\n--";
    out += kMimeBoundary;
    out += "--\r\n";
    return out;
}

}  // namespace kivora
