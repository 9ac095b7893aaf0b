/*
 * Reads the value side of a tag attribute. First it takes an "=" token, or any token when the
 * check is off. Then it takes one value token, and may expand the #...# references in it or
 * evaluate it as an expression. The table tag calls these helpers word by word while it parses its
 * attributes, and the scanner is left just past the value.
 */
#include "engine/db/tag_attributes.h"

#include "engine/core/config.h"
#include "engine/expr/scanner.h"
#include "engine/template/evaluation.h"
#include "engine/template/substitution.h"

namespace kivora {
namespace {

constexpr std::size_t kExpressionChars = 1023;

}  // namespace

bool read_assigned_value(ExprScanner& scanner, std::string& value, std::size_t max_chars, bool check_equals) {
    std::string token;
    if (scanner.next_token(token) == TokenCode::End) return false;
    if (check_equals && token != "=") return false;
    return scanner.next_value_token(false, value, max_chars + 1) != TokenCode::End;
}

bool read_substituted_value(Engine& engine, ExprScanner& scanner, std::string& value, std::size_t max_chars,
                            std::size_t capacity, bool check_equals) {
    if (!read_assigned_value(scanner, value, max_chars, check_equals)) return false;
    return substitute_expressions(engine, false, value, capacity);
}

bool read_expression(Engine& engine, ExprScanner& scanner, std::string& result) {
    std::string value;
    if (!read_assigned_value(scanner, value, kExpressionChars)) return false;
    // compute_exp signals failure with a negative result. The expression text is limited to 1023
    // characters.
    return compute_exp(engine, value, result, kValueCapacity) >= 0;
}

bool read_int_expression(Engine& engine, ExprScanner& scanner, std::int32_t& out) {
    std::string result;
    if (!read_expression(engine, scanner, result)) return false;
    // A result that scan_config_int rejects still counts as success. A bad maxrows value, for
    // example, keeps the old limit and parsing goes on.
    if (auto number = scan_config_int(result)) out = *number;
    return true;
}

}  // namespace kivora
