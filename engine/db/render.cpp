// Rendering a print level's text against one row: expressions, kivIf blocks
// decided per row, and the tags that run without writing anything.
#include <algorithm>

#include "engine/core/error_page.h"
#include "engine/core/log.h"
#include "engine/db/db_text.h"
#include "engine/db/print.h"
#include "engine/expr/char_class.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/functions.h"
#include "engine/expr/scanner.h"
#include "engine/sys/profile_tags.h"
#include "engine/template/block_extraction.h"
#include "engine/template/evaluation.h"
#include "engine/template/substitution.h"
#include "engine/template/variables.h"

namespace kivora {
namespace {

constexpr std::size_t kExpressionCapacity = 8192;
constexpr std::size_t kConditionCapacity = 1024;
// kivIf blocks nest inside rendered branches; a hostile text must not exhaust the stack.
constexpr int kMaxBranchDepth = 64;

// <kivSet target = value> inside a print body: as the tag does elsewhere, but
// the value's references see the row's columns.
bool set_with_row(Engine& engine, ExprScanner& scanner, const PrintRow& row) {
    std::string target, token, value;
    if (scanner.next_value_token(false, target, kValueCapacity) == TokenCode::End) return false;
    if (scanner.next_value_token(false, token) == TokenCode::End || token != "=") return false;
    if (scanner.next_signed_token(true, value, kValueCapacity) == TokenCode::End) return false;
    if (scanner.next_token(token) == TokenCode::End) return false;  // the ">"
    if (!substitute_expressions(engine, false, value, kValueCapacity, row)) return false;
    if (value.size() > 1 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    switch (classify_target(target)) {
        case TargetShape::Plain: return set_variable(engine, target, value, 0);
        case TargetShape::Element: return set_variable_ref(engine, target, value);
        case TargetShape::WholeList: return set_variable_list(engine, target, value);
        case TargetShape::Illegal: break;
    }
    log_parts(kLogError, {"Error: Illegal variable name ", target, "in KivSet\n"});
    engine.request.write("Error: Illegal variable: " + target + "in KivSet<BR>\n");
    return false;
}

class RowRenderer {
public:
    RowRenderer(Engine& engine, const PrintRow& row, std::size_t capacity)
        : engine_(engine), row_(row), limit_(capacity > 0 ? capacity - 1 : 0) {}

    void render(std::string_view text, std::string& out, int depth = 0) {
        ExprScanner scanner(text);
        std::string token;
        TokenCode code;
        while ((code = scanner.next_token(token)) != TokenCode::End) {
            if (code == TokenCode::Reference) {
                append(out, scanner.white_space());
                append_expression(token, out);
                continue;
            }
            const std::string space(scanner.white_space());
            if (token == "<" && tag_follows(scanner, space, out, depth)) continue;
            append(out, space);
            append(out, token);
        }
        append(out, scanner.white_space());
    }

private:
    void append(std::string& out, std::string_view text) { append_limited(out, text, limit_); }

    void append_expression(const std::string& reference, std::string& out) {
        std::string value;
        if (!column_value(reference, value) && compute_exp(engine_, reference, value, kExpressionCapacity, row_) < 0)
            return;
        undouble_markers(value);
        append(out, value);
    }

    // #column#, the commonest reference of a print body, read straight from the
    // row: what evaluating it would give (a quoted value loses its quotes),
    // without the expression engine. Function names keep their meaning.
    bool column_value(std::string_view reference, std::string& value) const {
        if (reference.size() < 3) return false;
        const std::string_view name = reference.substr(1, reference.size() - 2);
        if (!is_identifier(name) || is_builtin_function(name)) return false;
        const std::string* column = row_.find(name);
        if (!column) return false;
        value.assign(*column, 0, std::min(column->size(), kExpressionCapacity - 1));
        strip_quotes(value);
        return true;
    }

    // Handles the tag that a "<" may open. False when the "<" is plain text
    // (the scanner is then back behind the "<").
    bool tag_follows(ExprScanner& scanner, std::string_view space, std::string& out, int depth) {
        const std::size_t after_lt = scanner.pos;
        const int line = scanner.line;
        std::string name;
        if (scanner.next_token(name) == TokenCode::End || !istarts_with(name, "kiv")) {
            scanner.pos = after_lt;
            scanner.line = line;
            return false;
        }
        if (iequals(name, "kivif") || iequals(name, "kivelseif")) {
            append(out, space);
            render_if(scanner, out, depth);
            return true;
        }
        if (iequals(name, "kivset")) {
            set_with_row(engine_, scanner, row_);
            return true;
        }
        if (iequals(name, "kivgetprofile") || iequals(name, "kivputprofile")) {
            run_profile_tag(name, scanner);
            return true;
        }
        scanner.pos = after_lt;
        scanner.line = line;
        return false;
    }

    // The profile tags run through the Engine's hooks, with the row.
    void run_profile_tag(std::string_view name, ExprScanner& scanner) {
        const DbHooks& hooks = engine_.db.hooks;
        const RowTagHandler handler = iequals(name, "kivgetprofile") ? hooks.get_profile_tag : hooks.put_profile_tag;
        if (handler) {
            handler(engine_, scanner, row_);
            return;
        }
        // Without a row-aware handler the tag runs as it does in page text:
        // its attributes see the variables and the request, not the row.
        int output = 1;
        TagCall call{engine_, scanner, scanner.input(), output, name};
        const int hash_mode = scanner.hash_mode;
        scanner.hash_mode = 0;
        iequals(name, "kivgetprofile") ? kiv_get_profile(call) : kiv_put_profile(call);
        scanner.hash_mode = hash_mode;
    }

    // The condition decides per row; the chosen part is rendered in place.
    void render_if(ExprScanner& scanner, std::string& out, int depth) {
        std::string condition, close;
        scanner.next_value_token(true, condition, kConditionCapacity);
        scanner.next_token(close);  // the ">"
        std::string result;
        const bool evaluated = compute_exp(engine_, condition, result, kConditionCapacity, row_) >= 0;
        std::string_view part;
        const int hash_mode = scanner.hash_mode;
        scanner.hash_mode = -1;
        const bool cut = cut_if_part(scanner, evaluated && is_true_condition(result), part);
        scanner.hash_mode = hash_mode;
        if (!cut || !evaluated || depth >= kMaxBranchDepth) return;
        render(part, out, depth + 1);
    }

    Engine& engine_;
    const PrintRow& row_;
    std::size_t limit_;
};

}  // namespace

void replace_field_var(Engine& engine, bool to_buffer, std::string_view text, const PrintRow& row,
                       std::string& out, std::size_t capacity) {
    log(kLogTrace, "DO replace_field_var\n");
    out.clear();
    RowRenderer(engine, row, capacity).render(text, out);
    if (!to_buffer) engine.request.write(out);
}

}  // namespace kivora
