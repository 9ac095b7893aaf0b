/*
 * Logging helpers that check the level before writing anything, plus the text helpers the database
 * files use to build statements and page output: case-insensitive search, appending with a length
 * cap, and escaping of '<', '>' and '&'.
 */
#include "engine/db/db_text.h"

#include "engine/core/log.h"
#include "engine/expr/char_class.h"

namespace kivora {

void log_parts(int level, std::initializer_list<std::string_view> pieces) {
    if (!log_enabled(level)) return;
    for (std::string_view piece : pieces) log(level, piece);
}

void log_with_time(std::string_view label) {
    if (!log_enabled(kLogTrace)) return;
    log(kLogTrace, label);
    log_time_of_day();
}

std::size_t find_nocase(std::string_view text, std::string_view word, std::size_t from) {
    // An empty word matches at `from` itself while `from` is within the text: find_nocase("abc",
    // "", 3) gives 3, and a `from` of 4 gives npos.
    if (word.empty()) return from <= text.size() ? from : std::string_view::npos;
    for (std::size_t i = from; i + word.size() <= text.size(); ++i)
        if (iequals(text.substr(i, word.size()), word)) return i;
    return std::string_view::npos;
}

void append_limited(std::string& out, std::string_view text, std::size_t limit) {
    // Once `out` has reached the limit nothing is added; otherwise `text` is cut to the room left.
    // For example, with limit 10 and an 8-character `out`, "abcd" appends only "ab".
    if (out.size() >= limit) return;
    out.append(text.substr(0, limit - out.size()));
}

std::string escape_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace kivora
