/*
 * Holds this process's ODBC connections to the configured datasources and runs catalogue queries
 * and statements on the current one. connect_datasource finds the datasource by name, checks its
 * cached state in a static table indexed like config().datasources, and sets engine.db.current,
 * which current_environment and current_connection read. column_names, the key lookups and the
 * execute functions therefore need a successful connect first. Failures write a catalogue error
 * section and, where the driver has one, its diagnostic text. Connections joined to a transaction
 * are listed in engine.db.enlisted until end_transaction commits or rolls them back;
 * close_all_connections releases everything at process end.
 */
#include "engine/db/connections.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "engine/core/clock.h"
#include "engine/core/config.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/log.h"
#include "engine/db/db_text.h"
#include "engine/db/odbc.h"
#include "engine/expr/char_class.h"
#include "engine/template/variables.h"

namespace kivora {
namespace {

constexpr std::size_t kLoginTextChars = 1023;  // user and password buffers hold 1024 bytes
constexpr SQLUINTEGER kLoginTimeoutSeconds = 15;
// catalogue_name reads such a buffer up to the first NUL, or all 129 bytes when none is there.
constexpr std::size_t kCatalogueNameBytes = 129;  // column names from the catalogue functions
constexpr SQLSMALLINT kDiagMessageBytes = 512;    // SQLError reads 511 characters of the message

// Columns of the catalogue result sets that are read.
constexpr SQLUSMALLINT kColumnsNameColumn = 4;       // SQLColumns: COLUMN_NAME
constexpr SQLUSMALLINT kColumnsTypeColumn = 5;       // SQLColumns: DATA_TYPE
constexpr SQLUSMALLINT kPrimaryKeysNameColumn = 4;   // SQLPrimaryKeys: COLUMN_NAME
constexpr SQLUSMALLINT kSpecialColumnsNameColumn = 2;  // SQLSpecialColumns: COLUMN_NAME

// What this process holds for one configured datasource.
struct LiveConnection {
    // NotConnected becomes Connected or Failed on the first attempt, and Failed stays for the rest
    // of the process, so later connects report the error without retrying.
    enum class State { NotConnected, Connected, Failed };
    State state = State::NotConnected;
    odbc::Environment environment;
    odbc::Connection connection;
};

// Indexed like ServerConfig::datasources, whose entries keep their places.
std::vector<LiveConnection>& live_connections() {
    // Lives for the whole process; close_all_connections empties it.
    static std::vector<LiveConnection> table;
    return table;
}

LiveConnection& live_connection(std::size_t index) {
    std::vector<LiveConnection>& table = live_connections();
    // Grows on demand, and added entries start as NotConnected with no handles.
    if (table.size() <= index) table.resize(index + 1);
    return table[index];
}

// Names match case-insensitively; with duplicate names the first entry wins.
std::optional<std::size_t> datasource_index(std::string_view name) {
    const std::vector<DatasourceEntry>& list = config().datasources;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (iequals(list[i].name, name)) return i;
    return std::nullopt;
}

// Text longer than 1023 characters is cut to its first 1023; shorter text is kept whole.
std::string cut_login_text(std::string_view text) { return std::string(text.substr(0, kLoginTextChars)); }

std::string catalogue_name(const std::array<char, kCatalogueNameBytes>& buffer) {
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

// A connection made current inside a transaction joins it, once, with its
// autocommit switched off.
void enlist_if_in_transaction(Engine& engine, std::size_t index) {
    // Acts only when transaction_state is 1; the enlisted list makes the autocommit switch happen
    // once per connection.
    if (engine.transaction_state != 1) return;
    std::vector<std::size_t>& enlisted = engine.db.enlisted;
    if (std::find(enlisted.begin(), enlisted.end(), index) != enlisted.end()) return;
    enlisted.push_back(index);
    SQLSetConnectOption(live_connection(index).connection.get(), SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF);
}

void report_unknown_datasource(Engine& engine, std::string_view name) {
    log_parts(kLogWarning, {"You do not have the right to access the datasource: ", name, "\n"});
    // Falls back to a fixed line when the catalogue has no message for the code.
    if (!report_error(engine, kErrDatasourceConnect)) engine.request.write("Do not have the access permission<BR>");
}

// First connect of a datasource in this process. The handles are current while
// the attempt runs, so that a failure shows the driver's message.
bool open_connection(Engine& engine, std::size_t index, const std::string& name, const std::string& user,
                     const std::string& password) {
    log_parts(kLogTrace, {"Connecting with Datasource ", name});
    log_with_time("Starting time = ");
    const std::int64_t start = process_clock_ms();
    LiveConnection& live = live_connection(index);
    engine.db.current = index;
    if (live.environment.allocate()) {
        if (live.connection.allocate(live.environment.get())) {
            SQLHDBC connection = live.connection.get();
            // The login timeout is set before SQLConnect, which it limits to 15 seconds.
            SQLSetConnectOption(connection, SQL_LOGIN_TIMEOUT, kLoginTimeoutSeconds);
            SQLRETURN rc = SQLConnect(connection, odbc::text(name), SQL_NTS, odbc::text(user), SQL_NTS,
                                      odbc::text(password), SQL_NTS);
            if (odbc::succeeded(rc)) {
                live.connection.mark_connected();
                live.state = LiveConnection::State::Connected;
                enlist_if_in_transaction(engine, index);
                log_with_time("Connection Succeeded with time = ");
                // The elapsed milliseconds of a successful connect add to the engine's
                // connect_time_ms.
                engine.connect_time_ms += static_cast<std::int32_t>(process_clock_ms() - start);
                return true;
            }
            // After the driver's message, control falls through to the handle release and the
            // generic failure report below.
            odbc::report_odbc_error(engine, SQL_NULL_HSTMT, kErrDatasourceConnect);
        }
        // Handles are freed so that a Failed entry holds none.
        live.connection.reset();
        live.environment.reset();
    }
    // No datasource is current after a failure, so later statements get null handles.
    engine.db.current.reset();
    live.state = LiveConnection::State::Failed;
    log_parts(kLogError, {"Error:Connection failed for datasource: ", name, "\n"});
    report_error(engine, kErrDatasourceConnect);
    engine.request.write("ODBC Connection failed for datasource");
    engine.request.write(name);
    engine.request.write("\n");
    return false;
}

// Which catalogue call names a table's key columns.
enum class KeySource { PrimaryKeys, BestRowIdentifier };

// A failing SQLGetFunctions counts as no support.
bool driver_has_primary_keys(SQLHDBC connection) {
    SQLUSMALLINT supported = SQL_FALSE;
    if (!odbc::succeeded(SQLGetFunctions(connection, SQL_API_SQLPRIMARYKEYS, &supported))) return false;
    return supported == SQL_TRUE;
}

// Runs one catalogue query and collects column names from its name column. Returns true only when
// at least one name came back.
bool fetch_key_columns(Engine& engine, std::string_view table, KeySource source, std::vector<std::string>& out) {
    odbc::Statement statement;
    if (!statement.allocate(odbc::current_connection(engine))) return false;
    out.clear();
    const std::string table_name(table);
    SQLRETURN rc;
    SQLUSMALLINT name_column;
    if (source == KeySource::PrimaryKeys) {
        rc = SQLPrimaryKeys(statement.get(), nullptr, 0, nullptr, 0, odbc::text(table_name), SQL_NTS);
        name_column = kPrimaryKeysNameColumn;
    } else {
        rc = SQLSpecialColumns(statement.get(), SQL_BEST_ROWID, nullptr, 0, nullptr, 0, odbc::text(table_name),
                               SQL_NTS, SQL_SCOPE_TRANSACTION, SQL_NO_NULLS);
        name_column = kSpecialColumnsNameColumn;
    }
    std::array<char, kCatalogueNameBytes> name{};
    SQLLEN name_length = 0;
    if (odbc::succeeded(rc))
        rc = SQLBindCol(statement.get(), name_column, SQL_C_CHAR, name.data(), name.size(), &name_length);
    if (!odbc::succeeded(rc)) {
        odbc::report_odbc_error(engine, statement.get(), kErrDescribeColumns);
        return false;
    }
    while (odbc::succeeded(rc = SQLFetch(statement.get()))) {
        // Rows past kMaxColumns are still fetched, but their names are dropped without a report.
        if (out.size() < kMaxColumns) out.push_back(catalogue_name(name));
        // The bound buffer is zeroed after each row, so a row's name never carries bytes from the
        // row before it.
        name.fill('\0');
    }
    // SQL_NO_DATA is the normal end of the rows; any other code ends in a reported fetch error.
    if (rc != SQL_NO_DATA) {
        odbc::report_odbc_error(engine, statement.get(), kErrFetchColumns);
        return false;
    }
    return !out.empty();
}

// Indexed by the StatementKind value minus one, so the order must follow that enum's numbering.
constexpr std::string_view kStatementDeniedCodes[] = {kErrInsertDenied, kErrUpdateDenied, kErrDeleteDenied,
                                                      kErrProcedureDenied};

// Kind Other is governed by allow_procedure.
bool allowed(const DatasourceEntry& entry, StatementKind kind) {
    switch (kind) {
        case StatementKind::Insert: return entry.allow_insert != 0;
        case StatementKind::Update: return entry.allow_update != 0;
        case StatementKind::Delete: return entry.allow_delete != 0;
        case StatementKind::Other: return entry.allow_procedure != 0;
    }
    return false;
}

}  // namespace

namespace odbc {

// Wide character types become their narrow forms and the ODBC 3 date and time codes their older
// forms, e.g. SQL_WVARCHAR gives SQL_VARCHAR; any other type is returned unchanged.
std::int16_t narrow_sql_type(SQLSMALLINT type) {
    switch (type) {
        case SQL_WCHAR: return SQL_CHAR;
        case SQL_WVARCHAR: return SQL_VARCHAR;
        case SQL_WLONGVARCHAR: return SQL_LONGVARCHAR;
        case SQL_TYPE_DATE: return SQL_DATE;
        case SQL_TYPE_TIME: return SQL_TIME;
        case SQL_TYPE_TIMESTAMP: return SQL_TIMESTAMP;
        default: return type;
    }
}

// Null handles when no datasource is current.
SQLHENV current_environment(const Engine& engine) {
    if (!engine.db.current) return SQL_NULL_HENV;
    return live_connection(*engine.db.current).environment.get();
}

SQLHDBC current_connection(const Engine& engine) {
    if (!engine.db.current) return SQL_NULL_HDBC;
    return live_connection(*engine.db.current).connection.get();
}

// SQLError reports on the most specific non-null handle, so passing SQL_NULL_HSTMT reads the
// connection's diagnostic.
SQLRETURN report_odbc_error(Engine& engine, SQLHSTMT statement, std::string_view code) {
    SQLCHAR state[6] = {};
    SQLINTEGER native_error = 0;
    std::array<SQLCHAR, kDiagMessageBytes> message{};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLError(current_environment(engine), current_connection(engine), statement, state,
                            &native_error, message.data(), kDiagMessageBytes - 1, &length);
    // A message longer than the buffer comes back cut, with SQL_SUCCESS_WITH_INFO:
    // the page still shows what arrived.
    if (!succeeded(rc)) return rc;
    const char* text = reinterpret_cast<const char*>(message.data());
    const std::string_view driver_message(text, strnlen(text, message.size()));
    report_error(engine, code);
    // The page gets the driver's text with markup escaped; the log gets it raw.
    engine.request.write(escape_markup(driver_message));
    log_parts(kLogError, {"Error Message=", driver_message, "\n"});
    return rc;
}

}  // namespace odbc

bool check_select_permission(Engine& engine, std::string_view datasource) {
    const auto index = datasource_index(datasource);
    // An unknown datasource and a disabled allow_select both give the denial report.
    if (index && config().datasources[*index].allow_select != 0) return true;
    report_error(engine, kErrSelectDenied);
    return false;
}

bool check_statement_permission(Engine& engine, std::string_view datasource, StatementKind kind) {
    const auto raw = static_cast<std::int32_t>(kind);
    // A kind outside 1 to 4 returns false without writing anything.
    if (raw < 1 || raw > 4) return false;
    const auto index = datasource_index(datasource);
    if (index && allowed(config().datasources[*index], kind)) return true;
    report_error(engine, kStatementDeniedCodes[raw - 1]);
    return false;
}

bool connect_datasource(Engine& engine, std::string_view datasource, const std::optional<std::string>& user,
                        std::string_view password) {
    // Set before the name is checked, so it holds the requested name even when the connect fails.
    set_variable(engine, "CurDataSource__", datasource, 0);
    std::string user_text = cut_login_text(user.value_or(std::string()));
    std::string password_text = cut_login_text(password);
    const auto index = datasource_index(datasource);
    if (!index) {
        report_unknown_datasource(engine, datasource);
        return false;
    }
    const DatasourceEntry& entry = config().datasources[*index];
    // A configured user replaces the request's user only when it is non-empty; a configured
    // password replaces the request's whenever present, even when empty.
    if (!entry.user.empty()) user_text = cut_login_text(entry.user);
    if (entry.password) password_text = cut_login_text(*entry.password);

    LiveConnection& live = live_connection(*index);
    switch (live.state) {
        case LiveConnection::State::Connected:
            // A live connection is simply made current again and joins a running transaction if it
            // has not yet.
            engine.db.current = index;
            enlist_if_in_transaction(engine, *index);
            return true;
        case LiveConnection::State::Failed:
            report_error(engine, kErrDatasourceConnect);
            return false;
        case LiveConnection::State::NotConnected:
            break;
    }
    return open_connection(engine, *index, std::string(datasource), user_text, password_text);
}

bool column_names(Engine& engine, std::string_view table, const std::optional<std::string>& filter,
                  TableColumns& out) {
    out.names.clear();
    out.types.clear();
    odbc::Statement statement;
    if (!statement.allocate(odbc::current_connection(engine))) return false;
    const std::string table_name(table);
    SQLRETURN rc = SQLColumns(statement.get(), nullptr, 0, nullptr, 0, odbc::text(table_name), SQL_NTS, nullptr, 0);
    // Only SQL_SUCCESS reads rows; any other result skips the loop, so the call returns false
    // without a report.
    if (rc == SQL_SUCCESS) {
        std::array<char, kCatalogueNameBytes> name{};
        SQLLEN name_length = 0;
        SQLSMALLINT type = 0;
        SQLLEN type_length = 0;
        SQLBindCol(statement.get(), kColumnsNameColumn, SQL_C_CHAR, name.data(), name.size(), &name_length);
        SQLBindCol(statement.get(), kColumnsTypeColumn, SQL_C_SSHORT, &type, 0, &type_length);
        while (odbc::succeeded(rc = SQLFetch(statement.get()))) {
            std::string column = catalogue_name(name);
            name.fill('\0');
            // Columns the filter rejects are skipped before they count toward the limit.
            if (filter && !contains_nocase(*filter, column)) continue;
            out.names.push_back(std::move(column));
            out.types.push_back(odbc::narrow_sql_type(type));
            // Reaching kMaxColumns kept names stops with kErrTooManyColumns and returns false.
            if (out.names.size() >= kMaxColumns) {
                report_error(engine, kErrTooManyColumns);
                return false;
            }
        }
        if (rc != SQL_NO_DATA) {
            odbc::report_odbc_error(engine, statement.get(), kErrFetchColumns);
            return false;
        }
    }
    log(kLogTrace, "Out column_names...\n");
    return !out.names.empty();
}

bool primary_keys(Engine& engine, std::string_view table, std::vector<std::string>& out) {
    log_parts(kLogTrace, {"In primary_keys, tablename=", table, "\n"});
    // Uses SQLPrimaryKeys when the driver offers it; otherwise the best row identifier stands in.
    const KeySource source = driver_has_primary_keys(odbc::current_connection(engine)) ? KeySource::PrimaryKeys
                                                                                         : KeySource::BestRowIdentifier;
    return fetch_key_columns(engine, table, source, out);
}

bool best_row_identifier(Engine& engine, std::string_view table, std::vector<std::string>& out) {
    return fetch_key_columns(engine, table, KeySource::BestRowIdentifier, out);
}

bool execute_statement(Engine& engine, const std::string& sql) {
    odbc::Statement statement;
    if (!statement.allocate(odbc::current_connection(engine))) return false;
    // The statement handle is freed on return, and any result set is not read.
    if (!odbc::succeeded(SQLExecDirect(statement.get(), odbc::text(sql), SQL_NTS))) {
        odbc::report_odbc_error(engine, statement.get(), kErrExecuteSql);
        return false;
    }
    return true;
}

bool execute_data_statement(Engine& engine, const std::string& sql) {
    odbc::Statement statement;
    if (!statement.allocate(odbc::current_connection(engine))) return false;
    if (!odbc::succeeded(SQLExecDirect(statement.get(), odbc::text(sql), SQL_NTS))) {
        odbc::report_odbc_error(engine, statement.get(), kErrExecuteSql);
        return false;
    }
    SQLSMALLINT columns = 0;
    // A statement with a result set returns at once; otherwise the row count goes to the trace,
    // and a count below 1, including an unknown one, logs "Operation successful".
    if (odbc::succeeded(SQLNumResultCols(statement.get(), &columns)) && columns > 0) return true;
    SQLLEN rows = 0;
    SQLRowCount(statement.get(), &rows);
    if (rows >= 1) {
        char text[48];
        std::snprintf(text, sizeof text, "%ld rows affected.\n", static_cast<long>(rows));
        log(kLogTrace, text);
    } else {
        log(kLogTrace, "Operation successful\n");
    }
    return true;
}

void close_all_connections() {
    for (LiveConnection& live : live_connections()) {
        // Entries in other states hold no handles, since a failed attempt already released them.
        if (live.state != LiveConnection::State::Connected) continue;
        live.connection.reset();
        live.environment.reset();
    }
    // Clearing the table returns every datasource to NotConnected, including those that had
    // Failed.
    live_connections().clear();
}

void end_transaction(Engine& engine, bool commit) {
    for (std::size_t index : engine.db.enlisted) {
        LiveConnection& live = live_connection(index);
        // Results of SQLTransact and the autocommit switch are not checked; each enlisted
        // connection is ended and set back to autocommit.
        SQLTransact(live.environment.get(), live.connection.get(), commit ? SQL_COMMIT : SQL_ROLLBACK);
        SQLSetConnectOption(live.connection.get(), SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON);
    }
    // Emptied so the next transaction enlists its connections afresh.
    engine.db.enlisted.clear();
}

}  // namespace kivora
