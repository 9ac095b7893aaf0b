/*
 * Runs named SQL queries over ODBC and turns their results into page output and template values.
 * add_query substitutes a query's SQL and stores it in engine.db.queries, running data statements
 * at once when asked, and selects only inside a transaction. HandleSQL runs the query a print
 * named, and do_sql then either prints each fetched row, through the table writers or through
 * Group_Out, or counts the rows a statement changed. ResultColumns describes a result into the
 * QueryDefinition, binds its short columns and reads each row as texts. Query_Value, record_count
 * and value_list answer lookups from cached rows or by running the query again, guided by the
 * described, fetching and row_count fields that print_rows and open_query keep.
 */
#include "engine/db/query.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "engine/core/clock.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/log.h"
#include "engine/db/db_text.h"
#include "engine/db/odbc.h"
#include "engine/db/print.h"
#include "engine/db/table.h"
#include "engine/expr/char_class.h"
#include "engine/expr/scanner.h"
#include "engine/expr/token.h"
#include "engine/template/substitution.h"
#include "engine/template/variables.h"

namespace kivora {
namespace {

// The +1 leaves room for the terminating zero SQLDescribeCol writes after the name.
constexpr std::size_t kColumnNameBytes = kMaxColumnNameChars + 1;
// read_long keeps at most kLongValueChars characters of a long value plus its terminator.
constexpr std::size_t kLongValueBytes = kLongValueChars + 1;
// A bound column never gets a larger buffer, whatever width the driver claims;
// longer values are cut and logged like any other cut value.
constexpr std::uint32_t kMaxBoundColumnBytes = 65536;
// Rows are written as a table only in this output mode; any other mode sends them to Group_Out.
constexpr std::int32_t kOutputModeTable = 2;

// The result columns of one execution: describes them into the query, binds
// the short ones to buffers of its own and reads every row as texts.
class ResultColumns {
public:
    bool describe(Engine& engine, QueryDefinition& query, SQLHSTMT statement, SQLSMALLINT count);
    bool read_row(Engine& engine, QueryDefinition& query, SQLHSTMT statement, std::vector<std::string>& values);

private:
    bool describe_column(Engine& engine, QueryDefinition& query, SQLHSTMT statement, std::size_t i);
    void read_bound(QueryDefinition& query, std::size_t i, std::string& value);
    bool read_long(Engine& engine, QueryDefinition& query, SQLHSTMT statement, std::size_t i, std::string& value);

    // SQLBindCol records the addresses of these buffers and indicators, so they are sized once in
    // describe before any binding, and this object must outlive every fetch on the statement.
    std::vector<std::vector<char>> buffers_;
    std::vector<SQLLEN> indicators_;
    // Shared by every unbound column; each read copies its text out before the next column is
    // fetched.
    std::array<char, kLongValueBytes> long_buffer_{};
};

// A lost count of -1 stands for SQL_NO_TOTAL, when the driver cannot tell the full length.
void log_truncation(long lost, std::size_t column) {
    if (!log_enabled(kLogTrace)) return;
    char text[80];
    std::snprintf(text, sizeof text, "%ld chars truncated, col %zu\n", lost, column);
    log(kLogTrace, text);
}

bool ResultColumns::describe(Engine& engine, QueryDefinition& query, SQLHSTMT statement, SQLSMALLINT count) {
    const auto columns = static_cast<std::size_t>(count);
    // Every per-column vector is sized here, before describe_column binds any buffer, so no later
    // growth moves a bound address.
    query.column_names.assign(columns, std::string());
    query.column_types.assign(columns, 0);
    query.column_sizes.assign(columns, 0);
    query.bound.assign(columns, false);
    // saved_values is resized rather than cleared, so earlier values stay for the columns that
    // remain.
    query.saved_values.resize(columns);
    buffers_.assign(columns, std::vector<char>());
    indicators_.assign(columns, 0);
    for (std::size_t i = 0; i < columns; ++i)
        if (!describe_column(engine, query, statement, i)) return false;
    return true;
}

bool ResultColumns::describe_column(Engine& engine, QueryDefinition& query, SQLHSTMT statement, std::size_t i) {
    std::array<SQLCHAR, kColumnNameBytes> name{};
    SQLSMALLINT name_length = 0, type = 0, scale = 0, nullable = 0;
    SQLULEN precision = 0;
    // ODBC numbers columns from 1.
    const auto number = static_cast<SQLUSMALLINT>(i + 1);
    if (!odbc::succeeded(SQLDescribeCol(statement, number, name.data(), kColumnNameBytes, &name_length, &type,
                                        &precision, &scale, &nullable))) {
        odbc::report_odbc_error(engine, statement, kErrDescribeColumns);
        return false;
    }
    const char* name_text = reinterpret_cast<const char*>(name.data());
    query.column_names[i].assign(name_text, strnlen(name_text, kColumnNameBytes));
    const std::int16_t sql_type = odbc::narrow_sql_type(type);
    query.column_types[i] = sql_type;
    bool known = true;
    // Example: a driver claiming a width of 200000 gets width 65536, so the bound buffer has 65537
    // bytes.
    const std::uint32_t width = std::min(
        column_display_width(sql_type, static_cast<std::int64_t>(precision), query.column_names[i].size(), known),
        kMaxBoundColumnBytes);
    // An unknown type is announced on the page, but the column is still described and bound with
    // the width computed.
    if (!known) {
        char text[48];
        std::snprintf(text, sizeof text, "Unknow datatype, %d", static_cast<int>(sql_type));
        engine.request.write(text);
    }
    query.column_sizes[i] = width;
    // Long text columns get no buffer; read_long fetches them row by row with SQLGetData.
    if (sql_type == SQL_LONGVARCHAR) {
        query.bound[i] = false;
        return true;
    }
    // The buffer holds the display width and the terminator: a date of width 10
    // arrives whole.
    buffers_[i].assign(static_cast<std::size_t>(width) + 1, '\0');
    if (!odbc::succeeded(SQLBindCol(statement, number, SQL_C_CHAR, buffers_[i].data(),
                                    static_cast<SQLLEN>(buffers_[i].size()), &indicators_[i]))) {
        odbc::report_odbc_error(engine, statement, kErrDescribeColumns);
        return false;
    }
    query.bound[i] = true;
    return true;
}

void ResultColumns::read_bound(QueryDefinition& query, std::size_t i, std::string& value) {
    const SQLLEN indicator = indicators_[i];
    // Bound buffers and indicators hold what the last SQLFetch wrote; a NULL reads as an empty
    // string, the same as an empty value.
    if (indicator == SQL_NULL_DATA) {
        value.clear();
        return;
    }
    const std::vector<char>& buffer = buffers_[i];
    value.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    const auto size = static_cast<SQLLEN>(query.column_sizes[i]);
    // An indicator above the described width means the driver cut the value. Example: width 10 and
    // indicator 14 log "4 chars truncated".
    if (indicator == SQL_NO_TOTAL) log_truncation(-1, i);
    else if (indicator > size) log_truncation(static_cast<long>(indicator - size), i);
}

bool ResultColumns::read_long(Engine& engine, QueryDefinition& query, SQLHSTMT statement, std::size_t i,
                              std::string& value) {
    SQLLEN length = 0;
    // Cleared first, so SQL_NO_DATA, which writes nothing, reads as an empty string.
    long_buffer_[0] = '\0';
    const SQLRETURN rc = SQLGetData(statement, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, long_buffer_.data(),
                                    kLongValueBytes, &length);
    if (rc == SQL_NO_DATA) {
        length = 0;
    } else if (!odbc::succeeded(rc)) {
        odbc::report_odbc_error(engine, statement, kErrFetchColumns);
        return false;
    }
    if (length == SQL_NULL_DATA) {
        value.clear();
        // column_sizes of a long column follow the row last read: 1 for NULL, otherwise the value
        // length plus one.
        query.column_sizes[i] = 1;
        return true;
    }
    value.assign(long_buffer_.data(), strnlen(long_buffer_.data(), kLongValueBytes));
    query.column_sizes[i] = static_cast<std::uint32_t>(value.size() + 1);
    // Only one SQLGetData call is made per value, so anything past kLongValueChars is lost and
    // only logged.
    if (length == SQL_NO_TOTAL) log_truncation(-1, i);
    else if (length > static_cast<SQLLEN>(kLongValueChars))
        log_truncation(static_cast<long>(length - static_cast<SQLLEN>(kLongValueChars)), i);
    return true;
}

bool ResultColumns::read_row(Engine& engine, QueryDefinition& query, SQLHSTMT statement,
                             std::vector<std::string>& values) {
    // Bound columns come from their buffers and unbound ones are fetched now; the first failing
    // column stops the row.
    values.resize(query.column_names.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (query.bound[i]) read_bound(query, i, values[i]);
        else if (!read_long(engine, query, statement, i, values[i])) return false;
    }
    return true;
}

// format must take exactly one %ld.
void log_count(const char* format, long value) {
    if (!log_enabled(kLogTrace)) return;
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    log(kLogTrace, text);
}

// Executes the query's SQL on the current connection. False after a report.
bool execute(Engine& engine, const QueryDefinition& query, odbc::Statement& statement) {
    // The statement uses whatever connection connect_datasource opened beforehand.
    if (!statement.allocate(odbc::current_connection(engine))) return false;
    if (odbc::succeeded(SQLExecDirect(statement.get(), odbc::text(query.sql), SQL_NTS))) return true;
    odbc::report_odbc_error(engine, statement.get(), kErrExecuteSql);
    return false;
}

// The number of result columns, refusing results wider than the engine holds.
bool result_column_count(Engine& engine, SQLHSTMT statement, SQLSMALLINT& count) {
    if (!odbc::succeeded(SQLNumResultCols(statement, &count))) {
        odbc::report_odbc_error(engine, statement, kErrDescribeColumns);
        return false;
    }
    // Results with kMaxColumns columns or more are refused, so at most kMaxColumns - 1 columns are
    // ever described.
    if (count >= static_cast<SQLSMALLINT>(kMaxColumns)) {
        report_error(engine, kErrTooManyColumns);
        return false;
    }
    return true;
}

bool table_output(const Engine& engine) { return engine.output_mode == kOutputModeTable; }

void print_row(Engine& engine, QueryDefinition& query, bool first) {
    // row views the current values; previous views saved_values, which still hold the prior row
    // because print_rows copies them only after printing.
    const PrintRow row{query.column_names, query.current_values};
    if (table_output(engine)) {
        // The table header is written once, with the first row.
        if (first) write_table_header(engine, row);
        write_table_row(engine, row);
        return;
    }
    const PrintRow previous{query.column_names, query.saved_values};
    Group_Out(engine, !first, &row, previous);
}

// Fetches and prints every row up to the limit.
bool print_rows(Engine& engine, QueryDefinition& query, odbc::Statement& statement, SQLSMALLINT count) {
    log(kLogTrace, "This is a select SQL statement\n");
    // The same limit as result_column_count, checked here because do_sql counts the columns
    // itself.
    if (count >= static_cast<SQLSMALLINT>(kMaxColumns)) {
        report_error(engine, kErrTooManyColumns);
        return false;
    }
    ResultColumns columns;
    if (!columns.describe(engine, query, statement.get(), count)) return false;
    query.described = true;
    log_with_time("SQL execution succeed with time = ");
    // Duplicate column names are rewritten from the SQL text after describing and before any row
    // is printed, so every lookup sees the rewritten names.
    qualify_duplicate_columns(query.column_names, query.sql);
    if (table_output(engine)) write_table_start(engine);

    // A limit of zero or less means no limit; both the engine-wide print limit and the query's
    // maxrows feed it.
    const std::int32_t limit = effective_row_limit(engine.print_row_limit, query.maxrows);
    // While fetching is set, Query_Value answers from the row being printed instead of running the
    // query.
    query.fetching = true;
    query.row_count = 0;
    for (bool first = true;; first = false) {
        const SQLRETURN rc = SQLFetch(statement.get());
        if (rc == SQL_NO_DATA) break;
        if (!odbc::succeeded(rc)) {
            log(kLogError, "Error: Fetch Data Error\n");
            // A failed fetch leaves row_count at -1, so record_count counts the rows afresh.
            query.row_count = -1;
            query.fetching = false;
            odbc::report_odbc_error(engine, statement.get(), kErrFetchColumns);
            return false;
        }
        ++query.row_count;
        if (!columns.read_row(engine, query, statement.get(), query.current_values)) {
            query.fetching = false;
            return false;
        }
        print_row(engine, query, first);
        // Saved after printing, so the next row closes its groups with this row's values.
        query.saved_values = query.current_values;
        // The limit is checked after the row is printed: with limit 3, exactly three rows are
        // written.
        if (limit > 0 && query.row_count >= limit) break;
    }
    if (table_output(engine)) write_table_end(engine);
    else flush_groups(engine, PrintRow{query.column_names, query.saved_values});
    query.fetching = false;
    // row_count keeps the number printed, which record_count later returns without running the
    // query.
    query.current_values.clear();
    return true;
}

bool count_affected_rows(Engine& engine, SQLHSTMT statement) {
    SQLLEN rows = 0;
    if (!odbc::succeeded(SQLRowCount(statement, &rows))) {
        odbc::report_odbc_error(engine, statement, kErrDescribeColumns);
        return false;
    }
    // A count of 0 and a driver's -1 for an unknown count are treated alike.
    if (rows < 1) {
        // Inside a transaction a statement that changed nothing rolls it back.
        if (engine.transaction_state > 0) engine.transaction_state = -engine.transaction_state;
        log(kLogTrace, "Operation successful\n");
    } else {
        log_count("%ld rows affected.\n", static_cast<long>(rows));
    }
    return true;
}

void add_elapsed(std::int32_t& total, std::int64_t start) {
    // The elapsed milliseconds are narrowed to 32 bits when added.
    total += static_cast<std::int32_t>(process_clock_ms() - start);
}

// Runs a statement other than a SELECT: permissions, connection, execution.
bool run_data_statement(Engine& engine, QueryDefinition& query, StatementKind kind) {
    // Checks run in order: database use, this statement kind's permission on the datasource, then
    // the connection under the engine's user with an empty password.
    if (!require_database_permission(engine)) return false;
    if (!check_statement_permission(engine, query.datasource, kind)) return false;
    if (!connect_datasource(engine, query.datasource, engine.user_name, "")) return false;
    return do_sql(engine, query);
}

// A SELECT inside a transaction runs when it is defined (it may lock rows).
bool run_query_in_transaction(Engine& engine, QueryDefinition& query) {
    if (!require_database_permission(engine)) return false;
    if (!connect_datasource(engine, query.datasource, engine.user_name, "")) return false;
    // The rows of the SELECT are not printed here; execute_statement only runs the SQL.
    return execute_statement(engine, query.sql);
}

// Runs a query that has not run yet and keeps its first row as the saved
// values; the value of `column` in that row.
bool open_query(Engine& engine, QueryDefinition& query, std::string_view column, std::string& value) {
    if (!require_database_permission(engine)) return false;
    const std::int64_t start = process_clock_ms();
    if (!connect_datasource(engine, query.datasource, engine.user_name, "")) return false;
    odbc::Statement statement;
    if (!statement.allocate(odbc::current_connection(engine))) return false;
    // The trace message is logged before the result is checked, so it also appears when execution
    // fails.
    const SQLRETURN rc = SQLExecDirect(statement.get(), odbc::text(query.sql), SQL_NTS);
    log(kLogTrace, "SQL query execution succeed in Query_Value\n");
    if (!odbc::succeeded(rc)) {
        odbc::report_odbc_error(engine, statement.get(), kErrExecuteSql);
        return false;
    }
    SQLSMALLINT count = 0;
    if (!result_column_count(engine, statement.get(), count)) return false;
    log_parts(kLogTrace, {"Execute SQL in open_query=", query.sql, "\n"});
    ResultColumns columns;
    if (!columns.describe(engine, query, statement.get(), count)) return false;
    query.described = true;
    // No row, or a fetch error, fails without a report; described is already set by then, so later
    // lookups read saved_values instead of running the query again.
    if (!odbc::succeeded(SQLFetch(statement.get()))) return false;
    // The first row goes into saved_values, not current_values, and row_count is left unchanged.
    if (!columns.read_row(engine, query, statement.get(), query.saved_values)) return false;
    // Elapsed time is added only once the row has been read.
    add_elapsed(engine.sql_time_ms, start);
    const PrintRow row{query.column_names, query.saved_values};
    const std::string* found = row.find(column);
    if (!found) return false;
    value = *found;
    return true;
}

}  // namespace

QueryDefinition* find_query(Engine& engine, std::string_view name) {
    // Names match case-insensitively, and when a name is defined twice the earliest definition is
    // found.
    for (QueryDefinition& query : engine.db.queries)
        if (iequals(query.name, name)) return &query;
    return nullptr;
}

bool require_database_permission(Engine& engine) {
    // A refusal both reports the error on the page and logs it.
    if (engine.permit_database) return true;
    report_error(engine, kErrDatabaseDisabled);
    log(kLogError, "Error: Database Operation is disabled\n");
    return false;
}

namespace {

// True when a #...# reference of the SQL text names a submitted variable whose
// value is longer than a lookup keeps.
bool names_a_long_value(const Engine& engine, std::string_view raw_sql, std::string& name) {
    std::vector<std::string_view> long_names;
    // Only submitted values at least kLookupCapacity characters long are candidates; with none,
    // the SQL is not scanned.
    for (const NameValue& pair : engine.request.submitted)
        if (pair.value.size() >= kLookupCapacity) long_names.push_back(pair.name);
    if (long_names.empty()) return false;
    ExprScanner scanner(raw_sql);
    scanner.hash_mode = 1;
    std::string token, word;
    while (scanner.next_token(token) != TokenCode::End) {
        // Only tokens that begin and end with # are references; everything else in the SQL is
        // skipped.
        if (token.size() < 2 || token.front() != '#' || token.back() != '#') continue;
        // The inside of each reference is scanned word by word, so `#x + note#` finds note too.
        // Example: a submitted note of kLookupCapacity characters and SQL containing #note# return
        // true with name "note".
        ExprScanner inner(std::string_view(token).substr(1, token.size() - 2));
        while (inner.next_token(word) != TokenCode::End) {
            for (std::string_view long_name : long_names) {
                if (!iequals(word, long_name)) continue;
                name = word;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool statement_is_whole(Engine& engine, std::string_view raw_sql, std::string_view substituted,
                        std::size_t capacity) {
    std::string name;
    // The long-value test needs the unsubstituted SQL because the references are gone after
    // substitution; a substituted text that reached capacity - 1 is taken as cut.
    if (names_a_long_value(engine, raw_sql, name)) {
        log_parts(kLogError, {"Error: the value of ", name, " is too long for SQL\n"});
    } else if (substituted.size() >= capacity - 1) {
        log(kLogError, "Error: the SQL statement is too long\n");
    } else {
        return true;
    }
    // Both refusals report the same execution error after their own log line.
    report_error(engine, kErrExecuteSql);
    return false;
}

bool add_query(Engine& engine, std::string_view name, std::string_view datasource, std::string sql,
               std::int32_t maxrows, bool debug, bool execute_now) {
    // Copied before substitution, for the long-value check in statement_is_whole.
    const std::string raw_sql = sql;
    if (!substitute_expressions(engine, true, sql, kSqlTextCapacity)) return false;
    if (!statement_is_whole(engine, raw_sql, sql, kSqlTextCapacity)) return false;
    // The definition is added before any permission check, so it stays listed even when a check
    // below fails.
    QueryDefinition& query = engine.db.queries.emplace_back();
    query.name = std::string(name);
    query.datasource = std::string(datasource);
    query.sql = std::move(sql);
    query.maxrows = maxrows;
    // debug is kept as 1 or -1.
    query.debug = debug ? 1 : -1;
    const std::optional<StatementKind> kind = classify_statement(query.sql);
    // No statement kind marks a SELECT: it needs select permission and runs now only when asked to
    // inside a transaction.
    if (!kind) {
        if (!check_select_permission(engine, query.datasource)) return false;
        if (execute_now && engine.transaction_state != 0) return run_query_in_transaction(engine, query);
        return true;
    }
    // A data statement not run now is run by end_query_group, if it is then the last query
    // defined.
    if (!execute_now) return true;
    return run_data_statement(engine, query, *kind);
}

bool end_query_group(Engine& engine) {
    // Only the last defined query is considered; with no queries there is nothing to run.
    if (engine.db.queries.empty()) return true;
    QueryDefinition& query = engine.db.queries.back();
    const std::optional<StatementKind> kind = classify_statement(query.sql);
    if (kind) return run_data_statement(engine, query, *kind);
    if (engine.transaction_state != 0) return run_query_in_transaction(engine, query);
    return true;
}

bool HandleSQL(Engine& engine) {
    log(kLogTrace, "Call HandleSQL\n");
    QueryDefinition* query = find_query(engine, engine.current_query_name);
    if (!query) return false;
    // Set before the permission check, so the variable holds the name even when the query is
    // refused.
    set_variable(engine, "CurQueryName__", query->name, 0);
    if (!require_database_permission(engine)) return false;
    if (!connect_datasource(engine, query->datasource, engine.user_name, "")) return false;
    // Only the run is timed; connecting is not counted.
    const std::int64_t start = process_clock_ms();
    const bool ok = do_sql(engine, *query);
    add_elapsed(engine.sql_time_ms, start);
    if (!ok) return false;
    log(kLogTrace, "End HandleSQL\n");
    return true;
}

bool do_sql(Engine& engine, QueryDefinition& query) {
    log_parts(kLogTrace, {"Starting execute SQL: ", query.sql, "\nat time = "});
    log_time_of_day();
    odbc::Statement statement;
    if (!execute(engine, query, statement)) return false;
    SQLSMALLINT count = 0;
    if (!odbc::succeeded(SQLNumResultCols(statement.get(), &count))) {
        odbc::report_odbc_error(engine, statement.get(), kErrDescribeColumns);
        return false;
    }
    // Result columns mean a result set to print; none means a statement whose changed rows are
    // counted.
    const bool ok = count > 0 ? print_rows(engine, query, statement, count)
                              : count_affected_rows(engine, statement.get());
    if (!ok) return false;
    log(kLogTrace, "End do_sql\n");
    return true;
}

bool Query_Value(Engine& engine, std::string_view query_name, std::string_view column, std::string& value,
                 const PrintRow& row) {
    QueryDefinition* query = find_query(engine, query_name);
    if (!query) return false;
    // "recordcount" is a pseudo-column, matched without regard to case and answered from the row
    // count.
    if (iequals(column, "recordcount")) return record_count(engine, *query, value);
    // During print_rows the caller's row is the one being printed, so its values are used
    // directly.
    if (query->fetching) {
        const std::string* found = row.find(column);
        if (!found) return false;
        value = *found;
        return true;
    }
    // A query never described is run now for its first row; afterwards saved_values holds the last
    // row print_rows fetched or the row open_query read.
    if (!query->described) return open_query(engine, *query, column, value);
    const PrintRow saved{query->column_names, query->saved_values};
    const std::string* found = saved.find(column);
    if (!found) return false;
    value = *found;
    return true;
}

bool record_count(Engine& engine, QueryDefinition& query, std::string& out) {
    const std::int32_t limit = effective_row_limit(engine.print_row_limit, query.maxrows);
    // A count of -1 means unknown; any other count is reused without touching the database.
    if (query.row_count != -1) {
        out = std::to_string(query.row_count);
        return true;
    }
    if (!require_database_permission(engine)) return false;
    const std::int64_t start = process_clock_ms();
    if (!connect_datasource(engine, query.datasource, engine.user_name, "")) return false;
    odbc::Statement statement;
    if (!execute(engine, query, statement)) return false;
    query.row_count = 0;
    SQLRETURN rc;
    // Stops at the limit without fetching further: with limit 5 and 8 rows the count is 5.
    while ((limit <= 0 || query.row_count < limit) && odbc::succeeded(rc = SQLFetch(statement.get())))
        ++query.row_count;
    // Reaching the limit counts as a normal end of data.
    if (limit > 0 && query.row_count >= limit) rc = SQL_NO_DATA;
    if (rc != SQL_NO_DATA) {
        odbc::report_odbc_error(engine, statement.get(), kErrFetchColumns);
        query.row_count = -1;
    }
    add_elapsed(engine.sql_time_ms, start);
    if (query.row_count == -1) return false;
    log(kLogTrace, "Out of record_count\n");
    out = std::to_string(query.row_count);
    return true;
}

bool value_list(Engine& engine, std::string_view query_name, std::string_view column, bool quoted,
                std::string& out) {
    QueryDefinition* query = find_query(engine, query_name);
    if (!query) return false;
    if (!require_database_permission(engine)) return false;
    const std::int64_t start = process_clock_ms();
    if (!connect_datasource(engine, query->datasource, engine.user_name, "")) return false;
    odbc::Statement statement;
    if (!execute(engine, *query, statement)) return false;
    SQLSMALLINT count = 0;
    if (!result_column_count(engine, statement.get(), count)) return false;
    log_parts(kLogTrace, {"Execute SQL in open_query=", query->sql, "\n"});
    // A scratch definition: the list must not disturb the query's own rows.
    QueryDefinition scratch;
    scratch.sql = query->sql;
    ResultColumns columns;
    if (!columns.describe(engine, scratch, statement.get(), count)) return false;
    // Names are rewritten in the scratch copy the same way print_rows does, so a column is found
    // by the same name.
    qualify_duplicate_columns(scratch.column_names, scratch.sql);
    std::vector<std::string> values;
    out.clear();
    bool first = true;
    SQLRETURN rc;
    // A column missing from the result appends nothing, so out may stay empty while the call still
    // succeeds.
    while (odbc::succeeded(rc = SQLFetch(statement.get()))) {
        if (!columns.read_row(engine, scratch, statement.get(), values)) return false;
        const std::string* value = PrintRow{scratch.column_names, values}.find(column);
        if (!value || out.size() >= kMaxValueChars) continue;  // fetched to the end all the same
        if (!first) out += ',';
        first = false;
        // Values are joined with commas and, with quoted, wrapped in single quotes: values 1 and 2
        // give '1','2'.
        if (quoted) out += '\'';
        append_limited(out, *value, kMaxValueChars);
        if (quoted) append_limited(out, "'", kMaxValueChars);
    }
    engine.sql_time_ms = static_cast<std::int32_t>(process_clock_ms() - start);
    // The loop ends on SQL_NO_DATA after the last row; any other code is a fetch error.
    if (rc != SQL_NO_DATA) {
        odbc::report_odbc_error(engine, statement.get(), kErrFetchColumns);
        return false;
    }
    return true;
}

}  // namespace kivora
