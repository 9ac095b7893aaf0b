#include "engine/template/substitution.h"

#include "engine/expr/char_class.h"
#include "engine/expr/scanner.h"
#include "engine/template/evaluation.h"

namespace kivora {
namespace {

constexpr std::size_t kQuotingCapacity = 8192;

void append_cut(std::string& out, std::string_view text, std::size_t limit) {
    if (out.size() >= limit) return;
    out.append(text.substr(0, limit - out.size()));
}

bool contains_no_case(std::string_view text, std::string_view word) {
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
        if (iequals(text.substr(i, word.size()), word)) return true;
    return false;
}

// True when a reference's value comes from the request: a submitted
// variable by its bare name, or any variable reached through a request scope.
// Such values are quoted before they are pasted into SQL.
bool comes_from_request(const Engine& engine, std::string_view reference) {
    std::string_view inner = reference.substr(1, reference.size() - 2);
    if (engine.request.is_submitted_variable(inner)) return true;
    ExprScanner scanner(inner);
    std::string scope, dot;
    if (scanner.next_token(scope) == TokenCode::End || scanner.next_token(dot) == TokenCode::End || dot != ".")
        return false;
    for (std::string_view name : {"form", "url", "cookie", "cgi"})
        if (iequals(scope, name)) return true;
    return false;
}

}  // namespace

bool substitute_expressions(Engine& engine, bool sql_mode, std::string& text, std::size_t capacity,
                            const PrintRow& row) {
    const std::size_t limit = kExpandedTextCapacity - 1;
    std::string work;
    work.reserve(text.size());
    ExprScanner scanner(text);
    scanner.hash_mode = sql_mode ? 1 : 0;
    bool preserve_quotes = false;
    std::string token, value;
    TokenCode code;
    while ((code = scanner.next_token(token)) != TokenCode::End) {
        std::string_view piece = token;
        if (code == TokenCode::Reference) {
            const bool quote = sql_mode && comes_from_request(engine, token);
            if (contains_no_case(token, "PreserveSingleQuotes")) preserve_quotes = true;
            if (compute_exp(engine, token, value, kResultCapacity, row) < 0) return false;
            if (quote && !preserve_quotes) double_single_quotes(value, kQuotingCapacity);
            piece = value;
        }
        append_cut(work, scanner.white_space(), limit);
        append_cut(work, piece, limit);
    }
    append_cut(work, scanner.white_space(), limit);
    if (capacity > 0 && work.size() > capacity - 1) work.resize(capacity - 1);
    text = std::move(work);
    return true;
}

// Works on characters rather than tokens so that nothing of the value is lost:
// a '#' without its partner, "##" and long runs of blanks all stay as sent.
bool double_single_quotes(std::string& text, std::size_t capacity) {
    const std::size_t limit = kQuotingCapacity - 1;
    std::string work;
    work.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size() && work.size() < limit; ++i) {
        const char c = text[i];
        if (c == '\'') {
            append_cut(work, "''", limit);
        } else if (c == '|' && i + 1 < text.size() && text[i + 1] == '|') {
            append_cut(work, "||", limit);
            ++i;
        } else if (c == '|') {
            append_cut(work, "'|'", limit);
        } else {
            work += c;
        }
    }
    if (capacity > 0 && work.size() > capacity - 1) work.resize(capacity - 1);
    text = std::move(work);
    return true;
}

}  // namespace kivora
