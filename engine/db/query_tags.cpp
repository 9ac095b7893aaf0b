// kivDbQuery, kivDbQueryMore and the close tag of kivDbQuery.
#include <array>

#include "engine/core/log.h"
#include "engine/db/db_tags.h"
#include "engine/db/db_text.h"
#include "engine/db/query.h"
#include "engine/db/tag_attributes.h"
#include "engine/expr/char_class.h"
#include "engine/expr/scanner.h"
#include "engine/template/substitution.h"

namespace kivora {
namespace {

// Name and datasource values are read as at most 1,023 characters into a 1,024-character buffer.
constexpr std::size_t kNameChars = 1023;
constexpr std::size_t kNameCapacity = 1024;

// The tags at which the look-ahead of kivDbQuery stops.
constexpr std::array<std::string_view, 9> kLookAheadStops = {
    "kivdbquerymore", "kivdbquery", "kivprint",         "kivprinttable", "kivdbinsert",
    "kivdbupdate",    "kivmail",    "kivdbtransaction", "kivdbrollback",
};

bool is_look_ahead_stop(std::string_view name) {
    for (std::string_view stop : kLookAheadStops)
        if (iequals(stop, name)) return true;
    return false;
}

// True when the next database or mail tag of the template is kivDbQueryMore:
// the statement then waits for the joined text at the close tag.
bool query_more_follows(const ExprScanner& scanner) {
    // The look-ahead works on its own scanner copied from the caller's position, so the caller's
    // scanner stays where it is.
    ExprScanner ahead(scanner.input());
    ahead.pos = scanner.pos;
    ahead.hash_mode = -1;
    std::string token;
    // Only a "<" and the token after it are examined; tags not in the stop list are skipped. End
    // of text, including right after a "<", gives false.
    while (ahead.next_token(token) != TokenCode::End) {
        if (token != "<") continue;
        if (ahead.next_token(token) == TokenCode::End) return false;
        if (is_look_ahead_stop(token)) return iequals(token, "kivdbquerymore");
    }
    return false;
}

}  // namespace

// The attributes are read until ">". A maxrows that is never given stays -1, which
// effective_row_limit treats as no query limit: with print limit 5 the result is 5, and with no
// print limit it is 0.
bool kivDbQuery(Engine& engine, ExprScanner& scanner) {
    scanner.hash_mode = 0;
    std::string name, datasource, sql, word;
    std::int32_t maxrows = -1;
    bool debug = false;
    while (true) {
        if (scanner.next_token(word) == TokenCode::End) return false;
        if (word == ">") break;
        bool ok = true;
        // Name and datasource are substituted here; the sql text is taken as written, up to
        // kSqlTextCapacity - 1 characters.
        if (iequals(word, "name")) ok = read_substituted_value(engine, scanner, name, kNameChars, kNameCapacity);
        else if (iequals(word, "datasource"))
            ok = read_substituted_value(engine, scanner, datasource, kNameChars, kNameCapacity);
        else if (iequals(word, "sql")) ok = read_assigned_value(scanner, sql, kSqlTextCapacity - 1);
        else if (iequals(word, "maxrows")) ok = read_int_expression(engine, scanner, maxrows);
        else if (iequals(word, "debug")) debug = true;
        if (!ok) return false;
    }
    log(kLogTrace, "Call add_query\n");
    // When kivDbQueryMore comes next, execute_now is false and the statement waits until the close
    // tag.
    const bool execute_now = !query_more_follows(scanner);
    scanner.hash_mode = -1;
    return add_query(engine, name, datasource, std::move(sql), maxrows, debug, execute_now);
}

bool kivDbQueryMore(Engine& engine, ExprScanner& scanner) {
    scanner.hash_mode = 0;
    std::string sql, word;
    while (true) {
        if (scanner.next_token(word) == TokenCode::End) return false;
        if (word == ">") break;
        if (iequals(word, "sql") && !read_assigned_value(scanner, sql, kSqlMoreCapacity - 1)) return false;
    }
    scanner.hash_mode = -1;
    // The unsubstituted copy lets statement_is_whole compare what was written with what
    // substitution produced.
    const std::string raw_sql = sql;
    if (!substitute_expressions(engine, true, sql, kSqlMoreCapacity)) return false;
    if (!statement_is_whole(engine, raw_sql, sql, kSqlMoreCapacity)) return false;
    // A kivDbQueryMore with no query before it only logs a warning, and the page goes on.
    if (engine.db.queries.empty()) {
        log(kLogWarning, "Warning: kivDbQueryMore without a query before it\n");
        return true;
    }
    std::string& text = engine.db.queries.back().sql;
    // The pieces are joined with one space. The joined text, already substituted, is then checked
    // against the larger capacity of kivDbQuery.
    if (text.empty()) text = std::move(sql);
    else text += " " + sql;
    return statement_is_whole(engine, text, text, kSqlTextCapacity);
}

bool kivDbQueryClose(Engine& engine) { return end_query_group(engine); }

}  // namespace kivora
