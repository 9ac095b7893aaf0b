#pragma once
// Named queries of a request: defining them, running their SQL, handing the
// rows to the printers, and answering #query.column# references.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine.h"
#include "engine/db/connections.h"
#include "engine/template/print_row.h"

namespace kivora {

inline constexpr std::size_t kSqlTextCapacity = 16384;     // kivDbQuery's sql, substituted
inline constexpr std::size_t kSqlMoreCapacity = 8192;      // kivDbQueryMore's sql
inline constexpr std::size_t kSqlLiteralCapacity = 2048;   // one literal of a form statement
inline constexpr std::size_t kLongValueChars = 8191;       // long text columns are cut here

// The kind of a statement, by case-insensitive substring search of its text
// in this order: "update", "delete", "insert"; nullopt for a query ("select")
// that returns rows; StatementKind::Other for anything else.
std::optional<StatementKind> classify_statement(std::string_view sql);

// Buffer length of a bound result column (0 for long text, read per row).
// `known` is false for types the engine does not print.
std::uint32_t column_display_width(std::int16_t sql_type, std::int64_t precision, std::size_t name_length,
                                   bool& known);

// A value as an SQL literal for a column of the given SQL type, at most
// limit - 1 characters.
std::string format_sql_literal(std::int16_t sql_type, std::string_view value,
                               std::size_t limit = kSqlLiteralCapacity);

// Result columns that share a name get the qualifier written before each
// occurrence of the name in the SQL text: a.id and b.id rather than id twice.
void qualify_duplicate_columns(std::vector<std::string>& names, std::string_view sql);

// The print row limit and a query's maxrows combined; 0 means no limit.
std::int32_t effective_row_limit(std::int32_t print_limit, std::int32_t query_limit);

// The first query of that name (without case), or nullptr.
QueryDefinition* find_query(Engine& engine, std::string_view name);

// False (after page "10920") when the running template may not use databases.
bool require_database_permission(Engine& engine);

// A submitted value reaches SQL through a lookup that keeps 1,023 characters.
// A statement that names a longer one is refused ("10023") rather than run
// with the value cut short; so is one that filled its whole text capacity.
bool statement_is_whole(Engine& engine, std::string_view raw_sql, std::string_view substituted,
                        std::size_t capacity);

// Defines a query; statements other than SELECT run at once when execute_now.
bool add_query(Engine& engine, std::string_view name, std::string_view datasource, std::string sql,
               std::int32_t maxrows, bool debug, bool execute_now);
// The close tag of kivDbQuery: runs the most recent query's statement when it
// is not a SELECT (or, inside a transaction, when it is).
bool end_query_group(Engine& engine);

// Runs the query named by the Engine's current query name and prints its rows.
bool HandleSQL(Engine& engine);
// Executes a query on the current connection, streaming rows to the printer.
bool do_sql(Engine& engine, QueryDefinition& query);

// The value of #query.column#: the printed row, the last row fetched, or the
// first row when the query has not run yet. "recordcount" counts rows.
bool Query_Value(Engine& engine, std::string_view query_name, std::string_view column, std::string& value,
                 const PrintRow& row);
bool record_count(Engine& engine, QueryDefinition& query, std::string& out);

// The values of one column over every row of a query, joined by ",";
// quoted puts each in single quotes (valuelist / quotedvaluelist).
bool value_list(Engine& engine, std::string_view query, std::string_view column, bool quoted, std::string& out);

}  // namespace kivora
