#include "engine/template/assignment_tags.h"

#include <string>

#include "engine/core/log.h"
#include "engine/expr/char_class.h"
#include "engine/template/evaluation.h"
#include "engine/template/substitution.h"
#include "engine/template/variables.h"

namespace kivora {
namespace {

bool read_token(ExprScanner& scanner, std::string& token) {
    return scanner.next_token(token) != TokenCode::End;
}

// Expands the #...# references of a tag's value (never in SQL mode).
bool expand(Engine& engine, std::string& value) {
    return substitute_expressions(engine, false, value, kValueCapacity);
}

void remove_enclosing_quotes(std::string& value) {
    if (is_quoted_text(value)) value = value.substr(1, value.size() - 2);
}

void report_illegal_target(Engine& engine, const std::string& target) {
    if (log_enabled(kLogError)) log(kLogError, "Error: Illegal variable name " + target + "in KivSet\n");
    engine.request.write("Error: Illegal variable: " + target + "in KivSet<BR>\n");
}

// The switch word of kivVarExistCheck: true for "On", false for "Off".
std::optional<bool> switch_word(std::string_view word) {
    if (iequals(word, "On")) return true;
    if (iequals(word, "Off")) return false;
    return std::nullopt;
}

}  // namespace

// <kivSet target = value>: the value's references are expanded, not evaluated
// as an expression, so "#a# + 1" stores the text "5 + 1".
BlockResult kiv_set(TagCall& call) {
    ExprScanner& scanner = call.scanner;
    Engine& engine = call.engine;
    std::string target, token, value;
    if (scanner.next_value_token(false, target, kValueCapacity) == TokenCode::End) return BlockResult::Failed;
    if (scanner.next_value_token(false, token) == TokenCode::End || token != "=") return BlockResult::Failed;
    if (scanner.next_signed_token(true, value, kValueCapacity) == TokenCode::End) return BlockResult::Failed;
    if (!read_token(scanner, token)) return BlockResult::Failed;  // the ">"
    if (!expand(engine, value)) return BlockResult::Failed;
    remove_enclosing_quotes(value);

    bool stored = false;
    switch (classify_target(target)) {
        case TargetShape::Plain:
            stored = set_variable(engine, target, value, 0);
            break;
        case TargetShape::Element:
            stored = set_variable_ref(engine, target, value);
            break;
        case TargetShape::WholeList:
            stored = set_variable_list(engine, target, value);
            break;
        case TargetShape::Illegal:
            report_illegal_target(engine, target);
            break;
    }
    return stored ? BlockResult::Completed : BlockResult::Failed;
}

BlockResult kiv_var_exist_check(TagCall& call) {
    ExprScanner& scanner = call.scanner;
    Engine& engine = call.engine;
    std::string value;
    if (scanner.next_value_token(false, value, kValueCapacity) == TokenCode::End) return BlockResult::Failed;
    std::optional<bool> on = switch_word(value);
    if (!on) {
        if (!expand(engine, value)) return BlockResult::Failed;
        on = switch_word(value);
    }
    if (on) engine.report_undefined = *on;
    std::string token;
    read_token(scanner, token);  // the ">"
    return BlockResult::Completed;
}

// The configuration is read anew by every request, so there is nothing to
// refresh; the password is still read and expanded as the tag demands.
BlockResult kiv_ini_refresh(TagCall& call) {
    ExprScanner& scanner = call.scanner;
    std::string token, password;
    for (;;) {
        if (!read_token(scanner, token)) return BlockResult::Failed;
        if (token == ">") return BlockResult::Completed;
        if (!iequals(token, "Password")) continue;
        read_token(scanner, token);  // the "="
        if (scanner.next_value_token(false, password, kValueCapacity) == TokenCode::End) return BlockResult::Failed;
        if (!expand(call.engine, password)) return BlockResult::Failed;
    }
}

}  // namespace kivora
