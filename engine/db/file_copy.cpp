/*
 * Copies a text file named by a print level into that level's output, either as read or
 * HTML-escaped line by line. copy_level_file substitutes the file name against the row, resolves
 * it with the level's password and opens it. It then passes each line through escape_html_line,
 * which takes the replacement for each byte from escape_of. The pieces go out with
 * emit_level_text, wrapped in <PRE> when asked.
 */
#include "engine/db/file_copy.h"

#include <cstdio>
#include <memory>

#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/log.h"
#include "engine/db/print.h"
#include "engine/expr/char_class.h"
#include "engine/sys/paths.h"
#include "engine/template/substitution.h"

namespace kivora {
namespace {

// These are the sizes of a substituted file name, of one fgets read and of an escaped line. The
// escaped buffer is three times the read size because most replacements are longer than the byte
// they stand for.
constexpr std::size_t kFileNameCapacity = 1024;
constexpr std::size_t kLineBytes = 1024;
constexpr std::size_t kEscapedLineCapacity = 3072;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// What one byte becomes in escaped text; empty when it stays as it is.
std::string_view escape_of(unsigned char c, char (&numeric)[8]) {
    switch (c) {
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        case '&': return "&amp;";
        case '`': return "&#96;";
        // A carriage return maps to an empty view, which looks the same as "keep the byte", so the
        // caller has to drop it itself.
        case '\r': return std::string_view("", 0);
        default: break;
    }
    // The listed bytes become a decimal reference built in `numeric`; for example, 233 gives
    // "&#233;". Every byte matched here has three digits, so the %3d width never pads.
    const bool named_latin = c == 160 || c == 161 || c == 163 || c == 165 || c == 169;
    const bool numbered_range = (c >= 180 && c <= 220) || c >= 224;
    if (named_latin || numbered_range) {
        std::snprintf(numeric, sizeof numeric, "&#%3d;", c);
        return numeric;
    }
    return {};
}

}  // namespace

bool escape_html_line(std::string_view line, std::string& out, std::size_t capacity) {
    out.clear();
    const std::size_t limit = capacity > 0 ? capacity - 1 : 0;
    char numeric[8];
    for (char c : line) {
        std::string_view replacement = escape_of(static_cast<unsigned char>(c), numeric);
        // The byte itself is checked here because escape_of's empty result for '\r' cannot be told
        // apart from its "unchanged" result.
        if (c == '\r') continue;
        if (replacement.empty()) replacement = std::string_view(&c, 1);
        // The loop stops at the first replacement that would not fit, so an entity is never split.
        // For example, capacity 5 leaves room for 4 characters, and "abc<" yields "abc" and then
        // false.
        if (out.size() + replacement.size() > limit) return false;
        out.append(replacement);
    }
    return true;
}

void copy_level_file(Engine& engine, std::size_t index, const PrintRow& row) {
    const PrintGroup& level = engine.db.print_groups[index];
    // The name is cut to the buffer size before substitution, and substitution is held to the same
    // capacity.
    std::string name = level.file->substr(0, kFileNameCapacity - 1);
    if (!substitute_expressions(engine, false, name, kFileNameCapacity, row)) return;
    std::string path;
    const std::optional<std::string>& password = engine.db.print_groups[index].file_password;
    if (!resolve_file_path(engine, name, path, kReadMode, std::string_view(password.value_or(std::string()))))
        return;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    if (!file) {
        report_error(engine, kErrTagAttribute);
        return;
    }
    const PrintGroup& opened = engine.db.print_groups[index];
    // htmlformat "OFF" wins over preformat: in that case raw lines are emitted as read, with no
    // <PRE> around them.
    const bool pre = opened.preformat && iequals(*opened.preformat, "ON");
    const bool raw = opened.htmlformat && iequals(*opened.htmlformat, "OFF");
    if (pre && !raw) emit_level_text(engine, index, "<PRE>\n");
    char line[kLineBytes];
    std::string escaped;
    // fgets may split a long line into pieces of up to 1023 bytes. Each piece is escaped on its
    // own, and only the piece ending in '\n' gets a <BR>.
    while (std::fgets(line, sizeof line, file.get())) {
        std::string_view text(line);
        if (raw) {
            emit_level_text(engine, index, text);
            continue;
        }
        // Outside <PRE> the line feed is replaced by "<BR>\n". Inside <PRE> it stays in the line
        // and passes through escaping unchanged.
        const bool had_line_feed = !pre && !text.empty() && text.back() == '\n';
        if (had_line_feed) text.remove_suffix(1);
        // A line whose escaped form would overflow ends the copy there; the lines already emitted
        // stay in the output.
        if (!escape_html_line(text, escaped, kEscapedLineCapacity)) return;
        emit_level_text(engine, index, escaped);
        if (had_line_feed) emit_level_text(engine, index, "<BR>\n");
    }
    if (pre && !raw) emit_level_text(engine, index, "</PRE>\n");
}

}  // namespace kivora
