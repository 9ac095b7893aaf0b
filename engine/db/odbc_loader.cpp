// The ODBC driver manager is loaded when a template first touches a data
// source, not when kvrcgi starts: most pages never use a database, and
// loading libodbc (and through it libltdl) costs every request a noticeable
// part of its start-up. Each ODBC function the engine calls is defined here
// with its exact declared signature and forwards to the driver manager's own,
// found with dlsym. When the library cannot be loaded every call returns
// SQL_ERROR, which the callers report like any failed connection.
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

namespace {

// unixODBC's driver manager; the versioned name is what the runtime package installs.
constexpr const char* kDriverManagerNames[] = {"libodbc.so.2", "libodbc.so"};

void* driver_manager() {
    // Kept loaded for the life of the process (drivers hold pointers into it).
    static void* handle = [] {
        for (const char* name : kDriverManagerNames)
            if (void* found = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) return found;
        return static_cast<void*>(nullptr);
    }();
    return handle;
}

void* driver_manager_symbol(const char* name) {
    void* handle = driver_manager();
    return handle ? dlsym(handle, name) : nullptr;
}

}  // namespace

// Defines `name` with the given parameter list, forwarding the arguments.
#define KIVORA_ODBC_FORWARD(name, params, args)                                          \
    extern "C" SQLRETURN SQL_API name params {                                           \
        using Function = SQLRETURN(SQL_API*) params;                                     \
        static const Function target = reinterpret_cast<Function>(driver_manager_symbol(#name)); \
        return target ? target args : SQL_ERROR;                                         \
    }

KIVORA_ODBC_FORWARD(SQLAllocEnv, (SQLHENV * environment), (environment))
KIVORA_ODBC_FORWARD(SQLAllocConnect, (SQLHENV environment, SQLHDBC* connection), (environment, connection))
KIVORA_ODBC_FORWARD(SQLAllocStmt, (SQLHDBC connection, SQLHSTMT* statement), (connection, statement))
KIVORA_ODBC_FORWARD(SQLFreeEnv, (SQLHENV environment), (environment))
KIVORA_ODBC_FORWARD(SQLFreeConnect, (SQLHDBC connection), (connection))
KIVORA_ODBC_FORWARD(SQLFreeStmt, (SQLHSTMT statement, SQLUSMALLINT option), (statement, option))
KIVORA_ODBC_FORWARD(SQLConnect,
                    (SQLHDBC connection, SQLCHAR* server, SQLSMALLINT server_length, SQLCHAR* user,
                     SQLSMALLINT user_length, SQLCHAR* password, SQLSMALLINT password_length),
                    (connection, server, server_length, user, user_length, password, password_length))
KIVORA_ODBC_FORWARD(SQLDisconnect, (SQLHDBC connection), (connection))
KIVORA_ODBC_FORWARD(SQLSetConnectOption, (SQLHDBC connection, SQLUSMALLINT option, SQLULEN value),
                    (connection, option, value))
KIVORA_ODBC_FORWARD(SQLTransact, (SQLHENV environment, SQLHDBC connection, SQLUSMALLINT completion),
                    (environment, connection, completion))
KIVORA_ODBC_FORWARD(SQLGetFunctions, (SQLHDBC connection, SQLUSMALLINT function, SQLUSMALLINT* supported),
                    (connection, function, supported))
KIVORA_ODBC_FORWARD(SQLError,
                    (SQLHENV environment, SQLHDBC connection, SQLHSTMT statement, SQLCHAR* state,
                     SQLINTEGER* native_error, SQLCHAR* message, SQLSMALLINT capacity, SQLSMALLINT* length),
                    (environment, connection, statement, state, native_error, message, capacity, length))
KIVORA_ODBC_FORWARD(SQLExecDirect, (SQLHSTMT statement, SQLCHAR* text, SQLINTEGER length),
                    (statement, text, length))
KIVORA_ODBC_FORWARD(SQLNumResultCols, (SQLHSTMT statement, SQLSMALLINT* count), (statement, count))
KIVORA_ODBC_FORWARD(SQLRowCount, (SQLHSTMT statement, SQLLEN* count), (statement, count))
KIVORA_ODBC_FORWARD(SQLDescribeCol,
                    (SQLHSTMT statement, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT capacity,
                     SQLSMALLINT* name_length, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                     SQLSMALLINT* nullable),
                    (statement, column, name, capacity, name_length, type, size, digits, nullable))
KIVORA_ODBC_FORWARD(SQLBindCol,
                    (SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER value,
                     SQLLEN capacity, SQLLEN* indicator),
                    (statement, column, type, value, capacity, indicator))
KIVORA_ODBC_FORWARD(SQLGetData,
                    (SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER value,
                     SQLLEN capacity, SQLLEN* indicator),
                    (statement, column, type, value, capacity, indicator))
KIVORA_ODBC_FORWARD(SQLFetch, (SQLHSTMT statement), (statement))
KIVORA_ODBC_FORWARD(SQLColumns,
                    (SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length, SQLCHAR* schema,
                     SQLSMALLINT schema_length, SQLCHAR* table, SQLSMALLINT table_length, SQLCHAR* column,
                     SQLSMALLINT column_length),
                    (statement, catalog, catalog_length, schema, schema_length, table, table_length, column,
                     column_length))
KIVORA_ODBC_FORWARD(SQLPrimaryKeys,
                    (SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length, SQLCHAR* schema,
                     SQLSMALLINT schema_length, SQLCHAR* table, SQLSMALLINT table_length),
                    (statement, catalog, catalog_length, schema, schema_length, table, table_length))
KIVORA_ODBC_FORWARD(SQLSpecialColumns,
                    (SQLHSTMT statement, SQLUSMALLINT identifier_type, SQLCHAR* catalog,
                     SQLSMALLINT catalog_length, SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                     SQLSMALLINT table_length, SQLUSMALLINT scope, SQLUSMALLINT nullable),
                    (statement, identifier_type, catalog, catalog_length, schema, schema_length, table,
                     table_length, scope, nullable))
