#include "engine/template/block_extraction.h"

#include <cstring>

#include "engine/core/log.h"
#include "engine/expr/char_class.h"
#include "engine/expr/token.h"

namespace kivora {
namespace {

constexpr std::size_t kNoPosition = std::string_view::npos;

// One "<" construct met while scanning a text, read the way the executor
// reads it: "<" and a name, or "<" "/" and a name.
struct TagMark {
    enum class Kind { Open, Close, End } kind = Kind::End;
    std::string name;
    std::size_t at = 0;  // position of the "<"
};

constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether `text` holds a run of more than `limit` blank (or non-blank)
// characters. Such a run covers one of the sample points `limit` + 1 apart,
// so only the runs at the samples are measured.
bool has_run_longer_than(std::string_view text, std::size_t limit, bool blank) {
    for (std::size_t sample = limit; sample < text.size(); sample += limit + 1) {
        if (is_blank(text[sample]) != blank) continue;
        std::size_t begin = sample;
        while (begin > 0 && is_blank(text[begin - 1]) == blank) --begin;
        std::size_t end = sample + 1;
        while (end < text.size() && is_blank(text[end]) == blank && end - begin <= limit) ++end;
        if (end - begin > limit) return true;
    }
    return false;
}

// Position of the next "<" from `from`, or the end of the text.
std::size_t next_open_angle(std::string_view text, std::size_t from) {
    if (from >= text.size()) return text.size();
    const void* found = std::memchr(text.data() + from, '<', text.size() - from);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : text.size();
}

// The first character from `at` on that is not blank, or 0 at the end.
char next_non_blank(std::string_view text, std::size_t& at) {
    while (at < text.size() && is_blank(text[at])) ++at;
    return at < text.size() ? text[at] : '\0';
}

bool may_start_a_tag_name(char c) { return c == 'k' || c == 'K'; }

// Whether the "<" at `at` is plain text for its reader: not followed by a
// name that may begin with "kiv", nor by "/" and such a name, nor by another
// "<" (which the executor would read as the first one's name), nor by the end
// of the text (which fails a block), nor, for the loader, by "!".
bool angle_is_plain(std::string_view text, std::size_t at, TextReader reader) {
    std::size_t next = at + 1;
    char c = next_non_blank(text, next);
    if (c == '\0' || c == '<' || may_start_a_tag_name(c)) return false;
    if (c == '!') return reader == TextReader::Executor;
    if (c != '/') return true;
    ++next;
    c = next_non_blank(text, next);
    return c != '\0' && c != '<' && !may_start_a_tag_name(c);
}

// Reads up to and including the next tag or close tag; Kind::End when the
// text ends first (also in the middle of a tag). The plain text before a "<"
// holds no tag, so the scanner jumps over it.
TagMark next_tag(ExprScanner& scanner) {
    TagMark mark;
    std::string token;
    for (;;) {
        scanner.pos = next_open_angle(scanner.input(), scanner.pos);
        if (scanner.next_token(token) == TokenCode::End) return mark;
        if (token != "<") continue;
        mark.at = scanner.token_start;
        if (scanner.next_token(mark.name) == TokenCode::End) return mark;
        if (mark.name != "/") {
            mark.kind = TagMark::Kind::Open;
            return mark;
        }
        if (scanner.next_token(mark.name) == TokenCode::End) return mark;
        mark.kind = TagMark::Kind::Close;
        return mark;
    }
}

bool is_open(const TagMark& mark, std::string_view name) {
    return mark.kind == TagMark::Kind::Open && iequals(mark.name, name);
}
bool is_close(const TagMark& mark, std::string_view name) {
    return mark.kind == TagMark::Kind::Close && iequals(mark.name, name);
}

void skip_token(ExprScanner& scanner) {
    std::string token;
    scanner.next_token(token);
}

// A body that fits a body buffer; a longer one is refused.
bool accept_body(std::string_view body) {
    if (body.size() <= kMaxBodyChars) return true;
    if (log_enabled(kLogError)) {
        log(kLogError, "Error: block body of " + std::to_string(body.size()) + " characters exceeds the limit of " +
                           std::to_string(kMaxBodyChars) + ", the block is not run\n");
    }
    return false;
}

std::string_view slice(std::string_view text, std::size_t begin, std::size_t end) {
    return text.substr(begin, end - begin);
}

}  // namespace

PlainRun plain_run(std::string_view text, std::size_t from, TextReader reader) {
    std::size_t end = from;
    for (;;) {
        end = next_open_angle(text, end);
        if (end == text.size() || !angle_is_plain(text, end, reader)) break;
        ++end;
    }
    while (end > from && is_blank(text[end - 1])) --end;
    const std::string_view run = text.substr(from, end - from);
    const bool verbatim = !has_run_longer_than(run, kMaxWhiteSpaceChars, true) &&
                          !has_run_longer_than(run, kMaxTokenChars, false);
    return {end, verbatim};
}

bool cut_if_part(ExprScanner& scanner, bool condition, std::string_view& part) {
    const std::string_view text = scanner.input();
    std::size_t begin = condition ? scanner.pos : kNoPosition;
    std::size_t end = kNoPosition;
    bool from_else = false;    // the false part follows a kivElse
    bool from_elseif = false;  // the false part is a kivElseIf block through the close tag
    int depth = 0;
    for (;;) {
        const TagMark mark = next_tag(scanner);
        if (mark.kind == TagMark::Kind::End) break;
        if (is_open(mark, "kivif")) {
            ++depth;
        } else if (is_close(mark, "kivif")) {
            skip_token(scanner);  // its ">"
            if (depth > 0) {
                --depth;
                continue;
            }
            if (begin == kNoPosition) {
                part = {};
                return true;
            }
            if (end == kNoPosition) end = from_elseif ? scanner.pos : mark.at;
            part = slice(text, begin, end);
            return accept_body(part);
        } else if (depth == 0 && (is_open(mark, "kivelse") || is_open(mark, "kivelseif"))) {
            if (condition) {
                if (end == kNoPosition) end = mark.at;
            } else if (begin == kNoPosition) {
                if (iequals(mark.name, "kivelse")) {
                    skip_token(scanner);  // its ">"
                    begin = scanner.pos;
                    from_else = true;
                } else {
                    begin = mark.at;
                    from_elseif = true;
                }
            }
        }
    }
    log(kLogError, "Error: kivIFs and /kivIFs are not balanced\n");
    if (!from_else) return false;
    part = text.substr(begin);
    return accept_body(part);
}

bool cut_loop_body(ExprScanner& scanner, std::string_view name, CloseTagEnd close_end, std::string_view& body) {
    const std::string_view text = scanner.input();
    const std::size_t begin = scanner.pos;
    int depth = 0;
    for (;;) {
        const TagMark mark = next_tag(scanner);
        if (mark.kind == TagMark::Kind::End) return false;
        if (is_open(mark, name)) {
            ++depth;
        } else if (is_close(mark, name)) {
            if (depth > 0) {
                --depth;
                continue;
            }
            std::string token;
            scanner.next_token(token);
            if (close_end == CloseTagEnd::OneOrTwoTokens && token != ">") scanner.next_token(token);
            body = slice(text, begin, mark.at);
            return accept_body(body);
        }
    }
}

bool cut_case_part(ExprScanner& scanner, const CaseTest& applies, std::string_view& part) {
    const std::string_view text = scanner.input();
    std::size_t begin = kNoPosition;
    std::size_t end = kNoPosition;
    int depth = 0;
    for (;;) {
        const TagMark mark = next_tag(scanner);
        if (mark.kind == TagMark::Kind::End) return false;
        if (is_open(mark, "kivselectcase")) {
            ++depth;
            continue;
        }
        if (is_close(mark, "kivselectcase")) {
            if (depth > 0) {
                --depth;
                continue;
            }
            skip_token(scanner);  // its ">"
            if (begin == kNoPosition) {
                part = {};
                return true;
            }
            if (end == kNoPosition) end = mark.at;
            part = slice(text, begin, end);
            return accept_body(part);
        }
        const bool is_case = is_open(mark, "kivcase");
        const bool is_case_else = is_open(mark, "kivcaseelse");
        if (depth != 0 || (!is_case && !is_case_else)) continue;
        if (begin != kNoPosition) {  // the part that applies ends at the next case
            if (end == kNoPosition) end = mark.at;
            continue;
        }
        if (is_case_else) {
            skip_token(scanner);  // its ">"
            begin = scanner.pos;
            continue;
        }
        std::string value;
        scanner.hash_mode = 1;
        const bool read = scanner.next_signed_token(true, value) != TokenCode::End;
        skip_token(scanner);  // its ">"
        scanner.hash_mode = -1;
        if (!read) return false;
        const std::optional<bool> verdict = applies(value);
        if (!verdict) return false;
        if (*verdict) begin = scanner.pos;
    }
}

}  // namespace kivora
