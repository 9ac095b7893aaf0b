/*
 * Turns one template reference into its text value. get_value strips an enclosing '#' pair and
 * hands the rest to resolve, which reads the first one or two tokens to choose a path. "name[...]"
 * reads an element of a user variable, and "first.third" goes to scoped_value: a request scope,
 * "variables", the current print row, then a query column. A built-in function name goes to
 * call_builtin_function. Anything else goes to plain_value, which tries the print row, then user
 * variables, form, URL, cookie and CGI values in that order. A miss may set "CurVarName__" and
 * report an undefined-variable error unless the engine asks for quiet lookups.
 */
#include "engine/template/value_lookup.h"

#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/log.h"
#include "engine/db/query.h"
#include "engine/expr/char_class.h"
#include "engine/expr/functions.h"
#include "engine/expr/scanner.h"
#include "engine/template/variables.h"

namespace kivora {
namespace {

using ScopeLookup = bool (CgiRequest::*)(std::string_view, std::string&) const;

// Pairs a scope word with the CgiRequest member that answers lookups in that scope.
struct Scope {
    std::string_view name;
    ScopeLookup lookup;
};

// The request scopes scoped_value tries first. The word is compared with iequals, so "URL.id"
// reads the URL variable id.
constexpr Scope kRequestScopes[] = {
    {"cgi", &CgiRequest::get_cgi_variable},
    {"url", &CgiRequest::get_url_variable},
    {"form", &CgiRequest::get_form_variable},
    {"cookie", &CgiRequest::get_cookie},
};

// Keeps at most capacity - 1 characters, the room a buffer of that capacity leaves beside a
// terminator; capacity 4 trims "hello" to "hel", and a capacity of 0 leaves the value as it is.
void cut(std::string& value, std::size_t capacity) {
    if (capacity > 0 && value.size() > capacity - 1) value.resize(capacity - 1);
}

// "first.third": a request scope, user variables, or a column of a query.
bool scoped_value(Engine& engine, std::string_view whole, const std::string& first, const std::string& third,
                  std::string& value, const PrintRow& row) {
    // A matching scope word ends the search with that scope's answer even when it finds nothing,
    // so "form.x" never falls through to a row or query column.
    for (const Scope& scope : kRequestScopes)
        if (iequals(scope.name, first)) return (engine.request.*scope.lookup)(third, value);
    // "variables.x" reads element 0 of the user variable x and nothing else.
    if (iequals(first, "variables")) return get_variable(engine, third, 0, value, kLookupCapacity);
    if (row.active()) {
        // Inside a print row the whole dotted text, such as "q.col", is tried as a column name
        // before the bare third token.
        const std::string* column = row.find(whole);
        if (!column) column = row.find(third);
        if (column) {
            value = *column;
            return true;
        }
    }
    // Last resort: first is taken as a query name and third as one of its columns.
    return Query_Value(engine, first, third, value, row);
}

// A name searched through every place a plain reference may live.
bool plain_value(Engine& engine, const std::string& whole, std::string& value, const PrintRow& row) {
    if (row.active()) {
        // A column of the current row hides every other source of the same plain name.
        if (const std::string* column = row.find(whole)) {
            value = *column;
            return true;
        }
    }
    const CgiRequest& request = engine.request;
    // The short-circuit order sets precedence: a user variable hides a form field of the same
    // name, a form field hides a URL variable, and so on down to CGI variables.
    return get_variable(engine, whole, 0, value, kLookupCapacity) || request.get_form_variable(whole, value) ||
           request.get_url_variable(whole, value) || request.get_cookie(whole, value) ||
           request.get_cgi_variable(whole, value);
}

// get_value treats Missing and Failed alike; Failed marks a reference that could not be parsed or
// whose index could not be evaluated.
enum class Lookup { Found, Missing, Failed };

// Sets `plain` for a bare identifier, with or without an index, so get_value knows whether an
// undefined-variable page applies. On Found, `inner` holds the value.
Lookup resolve(Engine& engine, std::string& inner, std::size_t capacity, const PrintRow& row, bool& plain) {
    ExprScanner scanner(inner);
    std::string first, second;
    // An empty reference has no first token and fails.
    if (scanner.next_token(first) == TokenCode::End) return Lookup::Failed;
    const bool has_second = scanner.next_token(second) != TokenCode::End;
    // For example "total" and "list[2]" are plain; "q.col" and "a+b" are not.
    plain = is_identifier(first) && (!has_second || second == "[");
    std::string value;
    bool found = false;
    if (has_second && second == "[") {
        // element_number rescans the whole reference and evaluates the bracketed expression; an
        // index that is not a whole 32-bit number fails the lookup.
        auto number = element_number(engine, inner);
        if (!number) return Lookup::Failed;
        found = get_variable(engine, first, *number, value, kLookupCapacity);
    } else if (has_second && second == ".") {
        std::string third;
        // A trailing dot with no name after it ("q.") cannot be resolved.
        if (scanner.next_token(third) == TokenCode::End) return Lookup::Failed;
        found = scoped_value(engine, inner, first, third, value, row);
    } else if (is_builtin_function(first)) {
        plain = false;
        // On success `inner` holds the function's result, which get_value takes as the value;
        // `capacity` is passed on for the call itself to apply.
        if (!call_builtin_function(engine, inner, capacity, row)) return Lookup::Missing;
        return Lookup::Found;
    } else {
        // Every other shape, such as one identifier or "a+b", is searched as the whole text.
        found = plain_value(engine, inner, value, row);
    }
    if (!found) return Lookup::Missing;
    // `inner` is replaced only on success, so on a miss it still holds the reference text.
    inner = std::move(value);
    cut(inner, capacity);
    return Lookup::Found;
}

// Writes label, text and newline as three log calls, and does no work at all when the level is
// off.
void log_text(int level, std::string_view label, std::string_view text) {
    if (!log_enabled(level)) return;
    log(level, label);
    log(level, text);
    log(level, "\n");
}

}  // namespace

bool get_value(Engine& engine, TokenCode code, std::string& text, std::size_t capacity, const PrintRow& row) {
    log_text(1, "Get value for: ", text);
    // A literal (not a Reference token and not starting with '#') is its own value. Text such as
    // "#x#" is still resolved whatever its token code.
    if (code != TokenCode::Reference && (text.empty() || text.front() != '#')) return true;

    std::string inner(text);
    // Only a matched outer pair is stripped; "#x" keeps its '#' and is looked up as written.
    if (inner.size() >= 2 && inner.front() == '#' && inner.back() == '#') inner = inner.substr(1, inner.size() - 2);
    // resolve overwrites `inner`, so the stripped name is kept here for the secrecy check, logging
    // and the error page.
    const std::string reference = inner;
    bool plain = false;
    Lookup result = resolve(engine, inner, capacity, row, plain);
    if (result == Lookup::Found) {
        text = std::move(inner);
        if (log_enabled(1)) {  // a decoded card number never reaches the log
            ExprScanner names(reference);
            std::string first;
            names.next_token(first);
            if (!builtin_value_is_secret(first)) log_text(1, "The value is: ", text);
        }
        return true;
    }
    // quiet_lookup suppresses both the error page and the error_reported flag. The miss is still
    // logged at level 3 and returned as false.
    if (!engine.quiet_lookup) {
        // The page is produced only for plain names while report_undefined is set; "CurVarName__"
        // hands the missing name to that page.
        if (engine.report_undefined && plain) {
            set_variable(engine, "CurVarName__", reference, 0);
            report_error(engine, kErrUndefinedVariable);
        }
        engine.error_reported = true;
    }
    log_text(3, "Error: No definition for: ", reference);
    return false;
}

}  // namespace kivora
