/*
 * Reads the arguments of a function call from the expression scanner and supplies small number and
 * text helpers for function implementations. read_argument collects tokens up to a top-level ','
 * or the closing ')', then stores a literal directly or evaluates anything else as a '#'-wrapped
 * expression through compute_exp. FunctionCall::next and bare_token take arguments one at a time
 * and set ended_ once the list ends or a read fails, so later calls give Missing or false. The
 * other helpers scan saturated 32-bit integers, format fixed-point numbers and search text with
 * optional ASCII case folding.
 */
#include "engine/expr/function_call.h"

#include <cstdio>
#include <limits>
#include <vector>

#include "engine/expr/char_class.h"
#include "engine/template/evaluation.h"
#include "engine/template/print_row.h"

namespace kivora {
namespace {

// The smallest argument buffer that holds one character, the leading '#' of
// an expression and its closing '#'.
constexpr std::size_t kMinArgumentCapacity = 3;

// Clamps to the 32-bit range: 3000000000 gives 2147483647.
std::int32_t saturate(std::int64_t number) {
    if (number > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (number < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(number);
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits from `at` on, accumulated with saturation well beyond the 32-bit range.
std::int64_t read_digits(std::string_view text, std::size_t at) {
    // Accumulation stops growing at 2^40, far above the 32-bit range, so the 64-bit value cannot
    // overflow and saturate still clamps it correctly.
    constexpr std::int64_t kCeiling = std::int64_t{1} << 40;
    std::int64_t number = 0;
    for (; at < text.size() && is_digit(text[at]); ++at)
        if (number < kCeiling) number = number * 10 + (text[at] - '0');
    return number;
}

}  // namespace

ArgumentRead read_argument(Engine& engine, ExprScanner& scanner, std::string& argument, std::size_t capacity,
                           const PrintRow& row) {
    // Smaller capacities are raised to the minimum described above.
    if (capacity < kMinArgumentCapacity) capacity = kMinArgumentCapacity;
    // Tokens are collected whole (the reference text bounds them) and the
    // argument is cut once it is known to be a literal or an expression, so
    // that an overlong literal is still a literal, cut to the buffer.
    const std::size_t token_capacity = scanner.input().size() + 1;
    // The leading '#' marks the collected text as an expression for compute_exp.
    std::string text = "#";
    std::string token;
    int depth = 0;
    ArgumentRead result = ArgumentRead::Failed;
    // Depth counts nested parentheses, so commas inside them belong to the argument: in "a, g(b,
    // c))" the first read ends at "," with More, the second at the final ")" with Last.
    while (result == ArgumentRead::Failed) {
        // Input ending before the argument ends is a failure.
        if (scanner.next_value_token(true, token, token_capacity) == TokenCode::End) return ArgumentRead::Failed;
        if (token == "(") {
            ++depth;
        } else if (token == ")") {
            if (depth == 0) {
                result = ArgumentRead::Last;
                break;
            }
            --depth;
        } else if (token == "," && depth == 0) {
            result = ArgumentRead::More;
            break;
        }
        // The ',' or ')' that ends the argument is not appended; nested parentheses are.
        text += token;
    }

    std::string_view written = std::string_view(text).substr(1);
    // A literal skips evaluation: "\"hi\"" is stored as hi, cut to capacity - 1 characters.
    if (is_literal_text(written)) {
        written = without_quotes(written);
        argument.assign(written.substr(0, capacity - 1));
        return result;
    }
    // Cut to capacity - 2 so that, with the closing '#', the text has at most capacity - 1
    // characters.
    if (text.size() > capacity - 2) text.resize(capacity - 2);  // room for the closing '#'
    text += '#';
    // A failed evaluation fails the argument even though its delimiter was already consumed.
    if (compute_exp(engine, text, argument, capacity, row) < 0) return ArgumentRead::Failed;
    return result;
}

FunctionCall::Arg FunctionCall::next(std::string& argument, std::size_t argument_capacity) {
    // After the closing ')' or a failure, no more arguments are read.
    if (ended_) return Arg::Missing;
    switch (read_argument(engine, scanner, argument, argument_capacity, row)) {
        case ArgumentRead::More:
            return Arg::Read;
        case ArgumentRead::Last:
            ended_ = true;
            return Arg::Read;
        case ArgumentRead::Failed:
            break;
    }
    // A failed read ends the call, so later calls give Missing.
    ended_ = true;
    return Arg::Failed;
}

bool FunctionCall::bare_token(std::string& token) {
    if (ended_) return false;
    // End of input or a ")" ends the list; either way the token is not returned as a value.
    if (scanner.next_value_token(false, token) == TokenCode::End || token == ")") {
        ended_ = true;
        return false;
    }
    return true;
}

// Leading blanks and one sign are accepted and trailing text is ignored: " -12x" gives -12, "-"
// and "x" give nothing; overlong numbers saturate.
std::optional<std::int32_t> scan_long(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && is_blank(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at >= text.size() || !is_digit(text[at])) return std::nullopt;
    const std::int64_t magnitude = read_digits(text, at);
    return saturate(negative ? -magnitude : magnitude);
}

std::optional<std::int32_t> integer_value(std::string_view text) {
    // Stricter than scan_long: the whole text has to be an integer text, so " 12" and "12x" give
    // nothing.
    if (!is_integer_text(text)) return std::nullopt;
    return scan_long(text);
}

std::string long_text(std::int64_t number) { return std::to_string(number); }

std::string fixed_text(double number, int decimals) {
    if (decimals < 0) decimals = 0;
    // The length is measured first, so a value of any size fits; negative decimals count as 0.
    const int length = std::snprintf(nullptr, 0, "%.*f", decimals, number);
    if (length <= 0) return {};
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals, number);
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::size_t find_text(std::string_view text, std::string_view find, std::size_t from, bool ignore_case) {
    // A start past the end finds nothing; otherwise an empty search text is found at `from`.
    if (from > text.size()) return std::string_view::npos;
    if (!ignore_case) return text.find(find, from);
    if (find.empty()) return from;
    const char first_lower = ascii_lower(find.front());
    const char first_upper = ascii_upper(find.front());
    const std::string_view rest = find.substr(1);
    // Candidates are found by the first character in either case, then the rest is compared with
    // iequals; the loop bound keeps the whole match inside the text.
    for (std::size_t at = from; at + find.size() <= text.size(); ++at) {
        if (text[at] != first_lower && text[at] != first_upper) continue;
        if (iequals(text.substr(at + 1, rest.size()), rest)) return at;
    }
    return std::string_view::npos;
}

}  // namespace kivora
