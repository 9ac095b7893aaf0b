// String functions: lengths and pieces, search and replace, case and blanks,
// characters and codes, and the encodings for URLs and HTML.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "engine/core/log.h"
#include "engine/expr/char_class.h"
#include "engine/expr/function_call.h"
#include "engine/expr/token.h"

namespace kivora::builtin {
namespace {

// The results that are built piece by piece stop here (the evaluator's value size).
constexpr std::size_t kResultLimit = kMaxValueChars;

// At most kResultLimit and one byte below the call's capacity, e.g. 255 for a capacity of 256; a
// capacity of 0 gives 0, so the built results come out empty.
std::size_t result_limit(const FunctionCall& call) {
    return std::min(kResultLimit, call.capacity > 0 ? call.capacity - 1 : 0);
}

// Writes label, text and a newline as three log entries, and only when the level is enabled.
void log_call(int level, std::string_view label, std::string_view text) {
    if (!log_enabled(level)) return;
    log(level, label);
    log(level, text);
    log(level, "\n");
}

// A text argument and a whole-number argument that must be an integer text.
bool text_and_count(FunctionCall& call, std::string& text, std::int32_t& count) {
    // Both arguments are required in this order; a count that integer_value refuses fails the
    // call.
    std::string number;
    if (!call.require(text, kMainTextArgument) || !call.require(number, kNumberArgument)) return false;
    std::optional<std::int32_t> value = integer_value(number);
    if (!value) return false;
    count = *value;
    return true;
}

// A function of one text argument that maps it to its value.
template <typename Transform>
bool map_text(FunctionCall& call, Transform transform) {
    std::string text;
    if (!call.require(text, kMainTextArgument)) return false;
    call.value = transform(std::move(text));
    return true;
}

// Latin-1 (the engine's single-byte character set).
constexpr unsigned char kLatin1FirstLetter = 192;  // letters run from here to 255 ...
constexpr unsigned char kLatin1Times = 215;        // ... except the two signs
constexpr unsigned char kLatin1Divide = 247;

// A letter or digit of the character set: what URLEncodedFormat leaves as it is.
bool is_letter_or_digit(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    return c >= kLatin1FirstLetter && c != kLatin1Times && c != kLatin1Divide;
}

// How HTMLEditFormat writes each byte: an entity, nothing (a carriage
// return), or the byte itself. Worked out once, at compile time.
struct HtmlPiece {
    // Seven bytes hold the longest piece, six, with one to spare; html_escaped copies all seven
    // and counts only size of them.
    std::array<char, 7> text{};
    std::uint8_t size = 0;
};

constexpr std::size_t kByteValues = 256;
// Bytes written as numbered entities "&#%3d;" (always three digits here).
constexpr std::array<unsigned char, 5> kNumberedSigns = {160, 161, 163, 165, 169};
// Bytes 180 to 220 and 224 to 255 get numbered entities as well; every other byte stands for
// itself unless the table overrides it.
constexpr unsigned kNumberedRangeFirst = 180;
constexpr unsigned kNumberedRangeLast = 220;
constexpr unsigned kNumberedLettersFirst = 224;  // to 255

constexpr HtmlPiece html_text(std::string_view text) {
    HtmlPiece piece;
    for (char c : text) piece.text[piece.size++] = c;
    return piece;
}

// Always three digits: 233 gives "&#233;".
constexpr HtmlPiece html_number(unsigned byte) {
    const char digits[] = {'&', '#', static_cast<char>('0' + byte / 100), static_cast<char>('0' + byte / 10 % 10),
                           static_cast<char>('0' + byte % 10), ';'};
    return html_text(std::string_view(digits, sizeof digits));
}

// The order of writes matters: the numbered ranges first, then the five signs, then the ASCII
// specials, each overwriting what was set before.
constexpr std::array<HtmlPiece, kByteValues> kHtmlPieces = [] {
    std::array<HtmlPiece, kByteValues> table{};
    for (unsigned byte = 0; byte < kByteValues; ++byte) {
        const char c = static_cast<char>(byte);
        table[byte] = html_text(std::string_view(&c, 1));
        if ((byte >= kNumberedRangeFirst && byte <= kNumberedRangeLast) || byte >= kNumberedLettersFirst)
            table[byte] = html_number(byte);
    }
    for (unsigned char sign : kNumberedSigns) table[sign] = html_number(sign);
    table['<'] = html_text("&lt;");
    table['>'] = html_text("&gt;");
    table['"'] = html_text("&quot;");
    table['&'] = html_text("&amp;");
    table['`'] = html_text("&#96;");
    // A carriage return gets the empty piece, so it disappears from the output.
    table['\r'] = HtmlPiece{};
    return table;
}();

constexpr std::size_t kLongestHtmlPiece = 6;  // "&quot;", "&#180;"

// The HTML form of `text`, written until a piece no longer fits below `limit`.
// Every piece is copied whole (all its bytes) into a buffer with room to
// spare behind the longest possible result; only `size` of them count.
std::string html_escaped(std::string_view text, std::size_t limit) {
    // used never passes longest, since every counted piece fits below limit and holds at most six
    // bytes, so copying all seven bytes of a piece at used stays inside out.
    const std::size_t longest = std::min(limit, text.size() * kLongestHtmlPiece);
    std::string out(longest + sizeof(HtmlPiece::text), '\0');
    std::size_t used = 0;
    for (char c : text) {
        const HtmlPiece& piece = kHtmlPieces[static_cast<unsigned char>(c)];
        // The first piece that would pass limit ends the text, so an entity is never cut: with
        // limit 10, "a<b&" gives "a&lt;b", as "&amp;" would make 11.
        if (used + piece.size > limit) break;
        std::copy(piece.text.begin(), piece.text.end(), out.begin() + static_cast<std::ptrdiff_t>(used));
        used += piece.size;
    }
    out.resize(used);
    return out;
}

constexpr std::string_view kPreOpen = "<PRE>";
constexpr std::string_view kPreClose = "</PRE>";
constexpr std::string_view kParagraphBreak = "\r\n\r\n";
constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kParagraphMark = "<P>";

std::string trim_left(std::string text) {
    // Only spaces are blanks here, not tabs; a text of spaces only becomes empty.
    text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
    return text;
}

std::string trim_right(std::string text) {
    const std::size_t last = text.find_last_not_of(' ');
    text.resize(last == std::string::npos ? 0 : last + 1);
    return text;
}

}  // namespace

bool len(FunctionCall& call) {
    return map_text(call, [](std::string text) { return long_text(static_cast<std::int64_t>(text.size())); });
}

// A negative count gives the empty text.
bool left(FunctionCall& call) {
    std::string text;
    std::int32_t n = 0;
    if (!text_and_count(call, text, n)) return false;
    // A count above the length gives the whole text, as min caps it.
    if (n < 0) n = 0;
    call.value = text.substr(0, std::min<std::size_t>(static_cast<std::size_t>(n), text.size()));
    return true;
}

bool right(FunctionCall& call) {
    std::string text;
    std::int32_t n = 0;
    if (!text_and_count(call, text, n)) return false;
    // Right("abc", 2) gives "bc".
    if (n < 0 || static_cast<std::size_t>(n) > text.size()) return true;  // empty, not the whole text
    call.value = text.substr(text.size() - static_cast<std::size_t>(n));
    return true;
}

// A start below 1 counts as 1; a negative count gives the empty text.
bool mid(FunctionCall& call) {
    std::string text;
    std::int32_t start = 0;
    if (!text_and_count(call, text, start)) return false;
    std::size_t count = std::string::npos;
    std::string count_text;
    // The count is optional: Missing keeps npos, so the rest from start is taken; Mid("abcdef", 2,
    // 3) gives "bcd", Mid("abcdef", 4) gives "def".
    switch (call.next(count_text, kNumberArgument)) {
        case FunctionCall::Arg::Failed:
            return false;
        case FunctionCall::Arg::Missing:
            break;
        case FunctionCall::Arg::Read: {
            std::optional<std::int32_t> n = integer_value(count_text);
            if (!n) return false;
            count = *n < 0 ? 0 : static_cast<std::size_t>(*n);
        }
    }
    const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
    // A start past the end leaves the value empty.
    if (from < text.size()) call.value = text.substr(from, count);
    return true;
}

// A start below 1 counts as 1; beyond the end of the text nothing is found.
bool in_str(FunctionCall& call) {
    log_call(kLogTrace, "In InStr: ", call.reference);
    std::string first, text, find, compare;
    if (!call.require(first, kMainTextArgument)) return false;
    std::int32_t start = 1;
    // The first argument is a start only when integer_value accepts it, and the text then follows;
    // so a numeric text in first place is taken as a start, not searched.
    if (std::optional<std::int32_t> position = integer_value(first)) {
        start = *position;
        if (!call.require(text, kMainTextArgument)) return false;
    } else {
        text = std::move(first);
    }
    if (!call.require(find, kTextArgument)) return false;
    bool ignore_case = false;
    switch (call.next(compare, kFlagArgument)) {
        case FunctionCall::Arg::Failed: return false;
        case FunctionCall::Arg::Missing: break;
        // A flag that integer_value refuses counts as 0, a case-sensitive search.
        case FunctionCall::Arg::Read: ignore_case = integer_value(compare).value_or(0) != 0;
    }
    const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
    const std::size_t at = find_text(text, find, from, ignore_case);
    // The result is 1-based and 0 means not found: "hello" and "l" give 3.
    call.value = long_text(at == std::string::npos ? 0 : static_cast<std::int64_t>(at) + 1);
    return true;
}

bool str_cat(FunctionCall& call) {
    log_call(kLogTrace, "In Strcat: ", call.reference);
    const std::size_t limit = result_limit(call);
    std::string piece;
    // At least one argument is read, then more until the list ends; each is cut to the room left,
    // so once the value is full later pieces add nothing.
    do {
        if (!call.require(piece, kTextArgument)) return false;
        // The min keeps the subtraction from wrapping below zero once the value has reached limit.
        call.value.append(piece, 0, limit - std::min(limit, call.value.size()));
    } while (!call.list_ended());
    log_call(kLogTrace, "Out Strcat: ", call.value);
    return true;
}

bool str_replace(FunctionCall& call) {
    log_call(kLogTrace, "In StrReplace: ", call.reference);
    std::string text, find, replacement, flag;
    if (!call.require(text, kMainTextArgument) || !call.require(find, kTextArgument) ||
        !call.require(replacement, kTextArgument))
        return false;
    bool ignore_case = false;
    switch (call.next(flag, kFlagArgument)) {
        case FunctionCall::Arg::Failed: return false;
        case FunctionCall::Arg::Missing: break;
        // Unlike InStr, this flag is read with scan_long.
        case FunctionCall::Arg::Read: ignore_case = scan_long(flag).value_or(0) != 0;
    }
    const std::size_t limit = result_limit(call);
    // An empty search text would match at every position without advancing, so it, like an empty
    // text, just returns the text cut to limit.
    if (text.empty() || find.empty()) {
        call.value = text.substr(0, limit);
        return true;
    }
    std::string& out = call.value;
    std::size_t from = 0;
    while (out.size() < limit) {
        const std::size_t at = find_text(text, find, from, ignore_case);
        const std::size_t end = at == std::string::npos ? text.size() : at;
        out.append(text, from, end - from);
        if (at == std::string::npos) break;
        out += replacement;
        // The search resumes after the match, so an inserted replacement is never searched again:
        // "aaa", "a", "aa" gives "aaaaaa".
        from = at + find.size();
    }
    // The last append can overshoot limit; the result is cut back to it.
    if (out.size() > limit) out.resize(limit);
    return true;
}

bool l_case(FunctionCall& call) {
    return map_text(call, [](std::string text) {
        for (char& c : text) c = ascii_lower(c);
        return text;
    });
}

bool u_case(FunctionCall& call) {
    return map_text(call, [](std::string text) {
        for (char& c : text)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return text;
    });
}

bool l_trim(FunctionCall& call) { return map_text(call, trim_left); }
bool r_trim(FunctionCall& call) { return map_text(call, trim_right); }
bool trim(FunctionCall& call) {
    return map_text(call, [](std::string text) { return trim_left(trim_right(std::move(text))); });
}

bool strip_cr(FunctionCall& call) {
    return map_text(call, [](std::string text) {
        // Every carriage return goes; line feeds stay.
        std::erase(text, '\r');
        return text;
    });
}

bool asc(FunctionCall& call) {
    return map_text(call, [](std::string text) {
        // The first byte as a signed char, so bytes from 128 up give negative codes, 233 giving
        // -23; an empty text gives 0.
        return text.empty() ? std::string("0") : long_text(static_cast<signed char>(text.front()));
    });
}

// Byte 0 would end the text: it gives the empty text.
bool chr(FunctionCall& call) {
    std::string number;
    if (!call.require(number, kNumberArgument)) return false;
    std::optional<std::int32_t> code = integer_value(number);
    if (!code) return false;
    // Only the low eight bits count: 321 gives 'A' (65), -1 gives byte 255, and 256 gives byte 0.
    const auto byte = static_cast<unsigned char>(static_cast<std::uint32_t>(*code) & 0xFFu);
    if (byte != 0) call.value.assign(1, static_cast<char>(byte));
    return true;
}

bool abs(FunctionCall& call) {
    return map_text(call, [](std::string text) {
        const std::size_t minus = text.find('-');
        // Keeps what follows the first '-', wherever it stands; a text without one comes back
        // unchanged.
        return minus == std::string::npos ? text : text.substr(minus + 1);
    });
}

// The text up to its first '.', read as a whole number. Nothing but a sign
// before the '.' of a decimal text (".5", "-.5") gives 0; any other text that
// does not begin with a number fails.
bool int_part(FunctionCall& call) {
    std::string text;
    if (!call.require(text, kMainTextArgument)) return false;
    const std::string_view whole = std::string_view(text).substr(0, text.find('.'));
    // Reads only what precedes the first '.', so "12.7" gives 12 and "-3.9" gives -3, a cut toward
    // zero.
    if (std::optional<std::int32_t> number = scan_long(whole)) {
        call.value = long_text(*number);
        return true;
    }
    const bool sign_only = whole.empty() || whole == "-" || whole == "+";
    // ".5" and "-.5" give "0" here; a text such as "abc" fails.
    if (!sign_only || !is_decimal_text(text)) return false;
    call.value = "0";
    return true;
}

bool is_numeric(FunctionCall& call) {
    return map_text(call, [](std::string text) { return std::string(is_decimal_text(text) ? "1" : "0"); });
}

bool url_encoded_format(FunctionCall& call) {
    std::string text;
    if (!call.require(text, kMainTextArgument)) return false;
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::size_t limit = result_limit(call);
    std::string& out = call.value;
    out.reserve(std::min(limit, 2 * text.size()));
    for (char c : text) {
        // Room is checked before each byte, so a three-character escape started just below limit
        // can overshoot; the resize after the loop cuts back to limit.
        if (out.size() >= limit) break;
        const auto byte = static_cast<unsigned char>(c);
        if (is_letter_or_digit(byte)) {
            out += c;
        } else if (c == ' ') {
            // "a b/c" gives "a+b%2Fc": a space becomes '+', and every byte that is no letter or
            // digit becomes '%' and two uppercase hex digits, high nibble first.
            out += '+';
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    if (out.size() > limit) out.resize(limit);
    return true;
}

bool html_edit_format(FunctionCall& call) {
    std::string text;
    if (!call.require(text, kMainTextArgument)) return false;
    call.value = html_escaped(text, result_limit(call));
    return true;
}

bool html_code_format(FunctionCall& call) {
    std::string text;
    if (!call.require(text, kMainTextArgument)) return false;
    const std::size_t limit = result_limit(call);
    // "<PRE>" and "</PRE>" take eleven bytes; the escaped text gets the rest, so the whole stays
    // within limit.
    const std::size_t frame = kPreOpen.size() + kPreClose.size();
    if (limit < frame) return true;  // no room even for the frame: the empty value
    call.value = kPreOpen;
    call.value += html_escaped(text, limit - frame);
    call.value += kPreClose;
    return true;
}

bool paragraph_format(FunctionCall& call) {
    std::string text;
    if (!call.require(text, kMainTextArgument)) return false;
    const std::size_t limit = result_limit(call);
    std::string& out = call.value;
    std::string_view rest = text;
    while (!rest.empty()) {
        // The double line break is tested first, else it would become two spaces:
        // "a\r\n\r\nb\r\nc" gives "a<P>\nb c<P>"; a lone CR or LF is copied as it is.
        if (rest.starts_with(kParagraphBreak)) {
            out += kParagraphMark;
            out += '\n';
            rest.remove_prefix(kParagraphBreak.size());
        } else if (rest.starts_with(kLineBreak)) {
            out += ' ';
            rest.remove_prefix(kLineBreak.size());
        } else {
            out += rest.front();
            rest.remove_prefix(1);
        }
        // Passing limit fails the call instead of cutting the text; the closing "<P>" is checked
        // the same way below.
        if (out.size() > limit) return false;
    }
    out += kParagraphMark;
    return out.size() <= limit;
}

// The argument as written: '#' and doubled quotes stay, only the enclosing
// quotes go.
bool escape(FunctionCall& call) {
    // Doubled quotes reach the value as written instead of being folded by the scanner.
    call.scanner.keep_doubled_quotes = true;
    std::string token;
    std::string& out = call.value;
    int depth = 0;
    bool first = true;
    for (;;) {
        // Reaching the end before the closing ')' fails the call.
        if (call.scanner.next_value_token(true, token, kMainTextArgument) == TokenCode::End) return false;
        if (token == "(") ++depth;
        // Parentheses inside the argument are counted, so only the ')' closing the call ends it:
        // Escape(f(a)) keeps "f(a)".
        if (token == ")" && depth-- == 0) break;
        // Restores the white space the scanner saw before each token after the first.
        if (!first) out += call.scanner.white_space();
        out += token;
        first = false;
    }
    strip_quotes(out);
    return true;
}

bool preserve_single_quotes(FunctionCall& call) {
    // The argument is returned exactly as read.
    return map_text(call, [](std::string text) { return text; });
}

}  // namespace kivora::builtin
