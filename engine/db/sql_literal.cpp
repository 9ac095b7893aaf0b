// SQL classification, column widths, literals and duplicate column names: the
// pure text rules of the query layer.
#include <algorithm>

#include "engine/db/db_text.h"
#include "engine/db/odbc.h"
#include "engine/db/query.h"
#include "engine/expr/char_class.h"

namespace kivora {
namespace {

// The numeric types take the value as it stands, when it is a number.
bool is_numeric_type(std::int16_t type) {
    switch (type) {
        case SQL_BIT: case SQL_TINYINT: case SQL_BIGINT: case SQL_BINARY: case SQL_NUMERIC: case SQL_DECIMAL:
        case SQL_INTEGER: case SQL_SMALLINT: case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE:
            return true;
        default:
            return false;
    }
}

bool is_character_type(std::int16_t type) {
    return type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR;
}

// A number the way SQL writes one: sign, digits with at most one point, an
// optional exponent. Anything else pasted into a statement would be SQL.
bool is_sql_number(std::string_view value) {
    std::size_t i = 0;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
    std::size_t digits = 0;
    bool point = false;
    for (; i < value.size(); ++i) {
        const char c = value[i];
        if (c >= '0' && c <= '9') ++digits;
        else if (c == '.' && !point) point = true;
        else break;
    }
    if (digits == 0) return false;
    if (i < value.size() && (value[i] == 'e' || value[i] == 'E')) {
        ++i;
        if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
        const std::size_t exponent_start = i;
        while (i < value.size() && value[i] >= '0' && value[i] <= '9') ++i;
        if (i == exponent_start) return false;
    }
    return i == value.size();
}

// `value` between single quotes with each quote doubled, at most `limit`
// characters in all. A doubled quote is never split by the cut: half of one
// would end the literal early and let the rest of the value act as SQL.
std::string quoted_literal(std::string_view prefix, std::string_view value, std::string_view suffix,
                           std::size_t limit) {
    std::string out(prefix);
    const std::size_t room = limit > prefix.size() + suffix.size() ? limit - prefix.size() - suffix.size() : 0;
    const std::size_t end = out.size() + room;
    for (char c : value) {
        const std::size_t need = c == '\'' ? 2 : 1;
        if (out.size() + need > end) break;
        out += c;
        if (c == '\'') out += '\'';
    }
    out += suffix;
    return out;
}

std::int64_t at_least(std::int64_t value, std::int64_t floor) { return std::max(value, floor); }

}  // namespace

std::optional<StatementKind> classify_statement(std::string_view sql) {
    if (contains_nocase(sql, "update")) return StatementKind::Update;
    if (contains_nocase(sql, "delete")) return StatementKind::Delete;
    if (contains_nocase(sql, "insert")) return StatementKind::Insert;
    if (contains_nocase(sql, "select")) return std::nullopt;
    return StatementKind::Other;
}

std::uint32_t column_display_width(std::int16_t sql_type, std::int64_t precision, std::size_t name_length,
                                   bool& known) {
    const auto length = static_cast<std::int64_t>(name_length);
    known = true;
    std::int64_t width = 0;
    switch (sql_type) {
        case SQL_BIT: width = (precision == 0 || precision == -1) ? 1 : precision + 1; break;
        case SQL_TINYINT:
        case SQL_SMALLINT: width = at_least(length, 6); break;
        case SQL_BIGINT: width = at_least(precision, 20); break;
        case SQL_BINARY: width = at_least(precision, 2 * length); break;
        case SQL_LONGVARCHAR: width = 0; break;
        case SQL_CHAR:
        case SQL_VARCHAR: width = at_least(precision + 1, length); break;
        case SQL_NUMERIC:
        case SQL_DECIMAL: width = at_least(precision + 2, length); break;
        case SQL_INTEGER: width = at_least(length, 11); break;
        case SQL_FLOAT:
        case SQL_DOUBLE: width = at_least(length, 22); break;
        case SQL_REAL: width = at_least(length, 13); break;
        case SQL_DATE: width = at_least(precision, 10); break;
        case SQL_TIME: width = at_least(precision, 8); break;
        case SQL_TIMESTAMP: width = at_least(precision, 23); break;
        default: known = false; width = 0;
    }
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(width, 0, UINT32_MAX));
}

std::string format_sql_literal(std::int16_t sql_type, std::string_view value, std::size_t limit) {
    const std::size_t chars = limit > 0 ? limit - 1 : 0;
    if (is_numeric_type(sql_type)) {
        // Empty stays empty, so the driver rejects the statement rather than
        // guessing a value; a text that is no number is sent as a string.
        if (value.empty() || is_sql_number(value)) return std::string(value.substr(0, chars));
        return quoted_literal("'", value, "'", chars);
    }
    if (is_character_type(sql_type)) return quoted_literal("'", value, "'", chars);
    switch (sql_type) {
        case SQL_DATE: return quoted_literal("{d '", value, "'}", chars);
        case SQL_TIME: return quoted_literal("{t '", value, "'}", chars);
        case SQL_TIMESTAMP: {
            const bool has_dash = value.find('-') != std::string_view::npos;
            const bool has_colon = value.find(':') != std::string_view::npos;
            const std::string_view open = has_dash && has_colon ? "{ts '" : has_dash ? "{d '" : "{t '";
            return quoted_literal(open, value, "'}", chars);
        }
        default: return "NULL";
    }
}

namespace {

// The qualifier written before the n-th occurrence (1-based) of `name` in the
// SQL text, as "qualifier.name", or nullopt.
std::optional<std::string> qualified_name(std::string_view sql, const std::string& name, int occurrence) {
    std::size_t at = std::string_view::npos;
    for (std::size_t from = 0; occurrence > 0; --occurrence) {
        at = find_nocase(sql, name, from);
        if (at == std::string_view::npos) return std::nullopt;
        from = at + 1;
    }
    if (at == 0 || sql[at - 1] != '.') return std::nullopt;
    const std::size_t dot = at - 1;
    std::size_t start = dot;
    while (start > 0) {
        const char c = sql[start - 1];
        if (c == ' ' || c == '\n' || c == '\t' || c == ',') break;
        --start;
    }
    std::string qualified(sql.substr(start, dot - start));
    qualified += '.';
    qualified += name;
    if (qualified.size() > kMaxColumnNameChars) qualified.resize(kMaxColumnNameChars);
    return qualified;
}

void rename_from_occurrence(std::string& name, std::string_view sql, int occurrence) {
    const std::string old_name = name;
    if (auto qualified = qualified_name(sql, old_name, occurrence)) name = std::move(*qualified);
}

}  // namespace

void qualify_duplicate_columns(std::vector<std::string>& names, std::string_view sql) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].find('.') != std::string::npos) continue;
        const std::string original = names[i];
        int duplicates = 1;
        for (std::size_t j = i + 1; j < names.size(); ++j) {
            if (!iequals(names[j], original)) continue;
            ++duplicates;
            rename_from_occurrence(names[j], sql, duplicates);
        }
        if (duplicates > 1) rename_from_occurrence(names[i], sql, 1);
    }
}

std::int32_t effective_row_limit(std::int32_t print_limit, std::int32_t query_limit) {
    if (print_limit > 0 && query_limit < 0) return print_limit;
    if (print_limit < 0 && query_limit > 0) return query_limit;
    if (print_limit > 0 && query_limit > 0) return std::min(print_limit, query_limit);
    return 0;
}

}  // namespace kivora
