/*
 * Turns application/x-www-form-urlencoded text into name/value slots. decode_url_encoded splits
 * the text at '&' and '=', decodes each side with url_decode_component, and uses find_slot to
 * merge a repeated name without regard to case, appending new names until the table limit.
 */
#include "engine/cgi/url_decode.h"

#include "engine/cgi/limits.h"
#include "engine/expr/char_class.h"

namespace kivora {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Slot of `name` among table[start..], or table.size() when absent.
std::size_t find_slot(const std::vector<NameValue>& table, std::size_t start, std::string_view name) {
    for (std::size_t i = start; i < table.size(); ++i)
        if (iequals(table[i].name, name)) return i;
    return table.size();
}

}  // namespace

std::string url_decode_component(std::string_view text) {
    std::string out;
    // Decoding never lengthens the text, so the input size is enough.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            int value = 0;
            int digits = 0;
            // At most two hex digits are taken: "%2B" gives byte 43, "%4z" gives byte 4 and leaves
            // 'z' to be copied next.
            while (digits < 2 && i + 1 < text.size() && hex_value(text[i + 1]) >= 0) {
                value = value * 16 + hex_value(text[++i]);
                ++digits;
            }
            // "%0" and "%00" also stop here, both having value 0.
            if (digits == 0 || value == 0) break;  // a zero byte ends the text
            out += static_cast<char>(value);
        } else {
            if (c == '\0') break;
            out += c;
        }
    }
    return out;
}

bool decode_url_encoded(std::string_view text, std::vector<NameValue>& table, std::size_t start) {
    if (text.empty()) return true;
    std::size_t begin = 0;
    // The loop ends by the break at the last piece; begin would then lie one past the end.
    while (begin <= text.size()) {
        std::size_t end = text.find('&', begin);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(begin, end - begin);
        begin = end + 1;
        // An empty piece ("a=1&&b=2", a trailing '&') gives nothing; a bare
        // word without '=' ("?debug") is a variable with an empty value.
        if (piece.empty()) {
            if (end == text.size()) break;
            continue;
        }
        std::size_t eq = piece.find('=');
        std::string_view raw_name = eq == std::string_view::npos ? piece : piece.substr(0, eq);
        std::string_view raw_value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
        std::string name = url_decode_component(raw_name);
        std::string value = url_decode_component(raw_value);
        // Only slots from start on are searched, so a name present before start gets a second
        // slot. Example: "a=1&A=2" gives one slot named "a" with value "1,2".
        std::size_t slot = find_slot(table, start, name);
        if (slot < table.size()) {
            table[slot].value += ',';
            table[slot].value += value;
        } else {
            // Pairs added before the overflow stay in the table.
            if (table.size() >= kMaxSubmittedVariables) return false;
            table.push_back({std::move(name), std::move(value)});
        }
        if (end == text.size()) break;
    }
    return true;
}

}  // namespace kivora
