/*
 * Maps the forms in which templates write variables onto the engine's VariableStore.
 * classify_target sorts assignment targets by shape. element_number gathers the bracketed index
 * tokens and evaluates them with compute_exp, first as written and then wrapped in '#'. read_index
 * accepts only whole numbers that fit in 32 bits. set_variable_ref combines these to store into
 * any legal target, set_variable_list spreads a separator-led list over elements 0, 1, 2 and so
 * on, and get_variable reads a value back cut to capacity - 1.
 */
#include "engine/template/variables.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/expr/char_class.h"
#include "engine/expr/scanner.h"
#include "engine/template/evaluation.h"

namespace kivora {
namespace {

// Strips only a matched outer pair; "#x" and "x#" pass through unchanged.
std::string_view strip_hash_pair(std::string_view text) {
    if (text.size() >= 2 && text.front() == '#' && text.back() == '#') return text.substr(1, text.size() - 2);
    return text;
}

// Reads an evaluated index as an element number: an integer text, or a
// decimal text with no fraction ("2.000000000000" from an arithmetic index).
// A decimal beyond the 32-bit range names no element (converting it would be
// undefined).
std::optional<std::int32_t> read_index(const std::string& value) {
    // Integer texts are converted directly with strtoll.
    if (is_integer_text(value)) return static_cast<std::int32_t>(std::strtoll(value.c_str(), nullptr, 10));
    if (is_decimal_text(value)) {
        const double number = std::strtod(value.c_str(), nullptr);
        constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
        constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
        // "2.000000000000" gives 2, "2.5" gives nothing, and a NaN fails every comparison, so it
        // gives nothing too.
        if (number >= kLowest && number <= kHighest && number == std::trunc(number))
            return static_cast<std::int32_t>(number);
    }
    return std::nullopt;
}

}  // namespace

// The name is the first token left after stripping, so "#total#" and "total" reach the same
// variable, and "list[3]" stores into "list" at whatever element the caller passes. Always returns
// true.
bool set_variable(Engine& engine, std::string_view name_text, std::string_view value, std::int32_t element) {
    ExprScanner scanner(strip_hash_pair(name_text));
    std::string name;
    scanner.next_token(name);
    engine.variables.set(name, value, element);
    return true;
}

TargetShape classify_target(std::string_view text) {
    ExprScanner scanner(text);
    scanner.hash_mode = -1;
    std::string token;
    TokenCode code = scanner.next_token(token);
    // A leading '#' is skipped, so "#name..." and "name..." classify alike.
    if (code != TokenCode::End && token == "#") code = scanner.next_token(token);
    if (code == TokenCode::End) return TargetShape::Illegal;  // no name at all
    code = scanner.next_token(token);
    // For example "total" and "#total#" are Plain, since a '#' directly after the name counts as
    // the end.
    if (code == TokenCode::End || token == "#") return TargetShape::Plain;
    // Anything else after the name, such as the '.' of "a.b", makes the target illegal.
    if (token != "[") return TargetShape::Illegal;
    code = scanner.next_token(token);
    if (code == TokenCode::End) return TargetShape::Illegal;
    // "name[]" is WholeList and "name[i+1]" is Element; "a[" has no token after the bracket and is
    // Illegal.
    return token == "]" ? TargetShape::WholeList : TargetShape::Element;
}

std::optional<std::int32_t> element_number(Engine& engine, std::string_view reference) {
    ExprScanner scanner(reference);
    std::string token;
    if (scanner.next_value_token(false, token) == TokenCode::End) return std::nullopt;
    if (scanner.next_token(token) == TokenCode::End || token != "[") return std::nullopt;
    std::string index;
    // depth counts nested '[' so that only the ']' matching the outer bracket ends the index;
    // "a[b[1]]" collects "b[1]".
    int depth = 0;
    while (true) {
        // An unclosed bracket gives no element number.
        if (scanner.next_token(token) == TokenCode::End) return std::nullopt;
        if (token == "[") ++depth;
        if (token == "]" && depth-- == 0) break;
        // The scanner's whitespace is put back between tokens so the expression is evaluated as it
        // was written.
        if (!index.empty()) index += scanner.white_space();
        index += token;
    }
    std::string value;
    // The first evaluation handles literals and texts that already evaluate to a number, such as
    // "2".
    if (compute_exp(engine, index, value, kValueCapacity) < 0) return std::nullopt;
    if (auto number = read_index(value)) return number;
    // An index such as i or i+1 is an expression without its '#' pair.
    if (compute_exp(engine, "#" + index + "#", value, kValueCapacity) < 0) return std::nullopt;
    return read_index(value);
}

bool set_variable_ref(Engine& engine, std::string_view target, std::string_view value) {
    std::int32_t element = 0;
    switch (classify_target(target)) {
        case TargetShape::Illegal: return false;
        case TargetShape::Plain: break;
        case TargetShape::Element:
        case TargetShape::WholeList: {
            auto number = element_number(engine, target.substr(1));
            // An index that cannot be evaluated fails the whole store, and nothing is written.
            if (!number) return false;
            element = *number;
            break;
        }
    }
    // set_variable takes the first token as the name, so "#list[i]#" stores into "list" at the
    // computed element.
    return set_variable(engine, target, value, element);
}

bool set_variable_list(Engine& engine, std::string_view name, std::string_view list) {
    // An empty list stores nothing and succeeds.
    if (list.empty()) return true;
    // The first character is the separator: ",a,b,,c" stores "a", "b", "", "c" in elements 0 to 3,
    // and "," alone stores one empty element 0.
    const char separator = list.front();
    list.remove_prefix(1);
    std::int32_t element = 0;
    while (true) {
        // With no separator left, substr with npos takes the rest as the last element.
        std::size_t cut = list.find(separator);
        if (!set_variable(engine, name, list.substr(0, cut), element++)) return false;
        if (cut == std::string_view::npos) return true;
        list.remove_prefix(cut + 1);
    }
}

bool get_variable(const Engine& engine, std::string_view name, std::int32_t element, std::string& out,
                  std::size_t capacity) {
    // Negative element numbers read element 0.
    const std::string* value = engine.variables.get(name, element < 0 ? 0 : element);
    if (!value) return false;
    // Capacity 4 copies "hel" of "hello"; a capacity of 0 wraps capacity - 1 to the largest size
    // and copies the whole value.
    out.assign(std::string_view(*value).substr(0, capacity - 1));
    return true;
}

bool report_bad_variable(Engine& engine, std::string_view text) {
    // The offending text is stored first so the error page can show it; report_error's result is
    // returned as is.
    set_variable(engine, "CurVarName__", text, 0);
    return report_error(engine, kErrLoopBound);
}

}  // namespace kivora
