#pragma once
// Small text and log helpers shared by the database files.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kivora {

// Logs the pieces one after another at one level (nothing is built when the
// level is not logged).
void log_parts(int level, std::initializer_list<std::string_view> pieces);
// Logs a label and then the local time of day, "hh:mm:ss\n", at level 1.
void log_with_time(std::string_view label);

// Position of the first case-insensitive occurrence of `word` at or after
// `from`, or npos.
std::size_t find_nocase(std::string_view text, std::string_view word, std::size_t from = 0);
inline bool contains_nocase(std::string_view text, std::string_view word) {
    return find_nocase(text, word) != std::string_view::npos;
}

// Appends `text` to `out` without letting `out` grow past `limit` characters.
void append_limited(std::string& out, std::string_view text, std::size_t limit);

// A driver's message made safe for the page: it may quote submitted text.
std::string escape_markup(std::string_view text);

}  // namespace kivora
