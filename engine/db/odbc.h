#pragma once
// Thin owning wrappers over the ODBC call-level interface, and the few
// helpers every database file shares. Only engine/db includes this header:
// the driver manager's macros stay out of the rest of the engine.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kivora::odbc {

// Only these two count as success.
inline bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// An environment handle, allocated as an ODBC 2 application would: the driver
// manager then hands dates, times and timestamps out as SQL types 9, 10, 11.
class Environment {
public:
    Environment() = default;
    ~Environment() { reset(); }
    Environment(Environment&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Environment& operator=(Environment&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    bool allocate() { return succeeded(SQLAllocEnv(&handle_)); }
    void reset() {
        if (handle_ != SQL_NULL_HENV) SQLFreeEnv(handle_);
        handle_ = SQL_NULL_HENV;
    }
    SQLHENV get() const { return handle_; }

private:
    SQLHENV handle_ = SQL_NULL_HENV;
};

// A connection handle; disconnects before it is freed when it was connected.
class Connection {
public:
    Connection() = default;
    ~Connection() { reset(); }
    Connection(Connection&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)), connected_(std::exchange(other.connected_, false)) {}
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
            connected_ = std::exchange(other.connected_, false);
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool allocate(SQLHENV env) { return succeeded(SQLAllocConnect(env, &handle_)); }
    void mark_connected() { connected_ = true; }
    void reset() {
        if (handle_ == SQL_NULL_HDBC) return;
        if (connected_) SQLDisconnect(handle_);
        SQLFreeConnect(handle_);
        handle_ = SQL_NULL_HDBC;
        connected_ = false;
    }
    SQLHDBC get() const { return handle_; }

private:
    SQLHDBC handle_ = SQL_NULL_HDBC;
    bool connected_ = false;
};

// A statement handle, dropped (SQL_DROP) when it goes out of scope.
class Statement {
public:
    Statement() = default;
    ~Statement() { drop(); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool allocate(SQLHDBC connection) { return succeeded(SQLAllocStmt(connection, &handle_)); }
    void drop() {
        if (handle_ != SQL_NULL_HSTMT) SQLFreeStmt(handle_, SQL_DROP);
        handle_ = SQL_NULL_HSTMT;
    }
    SQLHSTMT get() const { return handle_; }

private:
    SQLHSTMT handle_ = SQL_NULL_HSTMT;
};

// Texts go to the driver manager as unsigned characters with SQL_NTS.
inline SQLCHAR* text(const std::string& value) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(value.c_str()));
}

// The SQL type as an ODBC 2 application knows it: the wide character types
// count as their narrow kin and the ODBC 3 date and time codes as the ODBC 2
// ones (drivers differ in what they hand an ODBC 2 application).
std::int16_t narrow_sql_type(SQLSMALLINT type);

}  // namespace kivora::odbc

namespace kivora {

struct Engine;

namespace odbc {

// The handles of the current connection (null before the first connect).
SQLHENV current_environment(const Engine& engine);
SQLHDBC current_connection(const Engine& engine);

// Reads the first diagnostic of the statement (or of the current connection
// and environment) with SQLError. When there is one: reports `code`, writes
// the driver's message to the page and logs it. Returns SQLError's result.
SQLRETURN report_odbc_error(Engine& engine, SQLHSTMT statement, std::string_view code);

}  // namespace odbc
}  // namespace kivora
