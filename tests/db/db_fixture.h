#pragma once
// Real data sources for the database tests: a SQLite file and a database on a
// PostgreSQL server of the tests' own, both reached through unixODBC with the
// drivers the engine uses in production. Nothing is mocked.
//
//   DbSite site(Backend::PostgreSQL);       // a fresh database, odbc.ini and kvrsvr.ini
//   site.sql().exec("CREATE TABLE t (...)");
//   site.write_template("t.kvt", "<kivDbQuery ...>");
//   CgiResult page = site.get("template=" + site.path("t.kvt"));
//
// The PostgreSQL cluster (tests/db/pg_cluster.sh) is started on first use, on
// a free loopback port, and stopped and removed when the test program ends.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_cgi.h"
#include "tests/support/temp_dir.h"

// The test processes use the drivers too (SqlClient): the suppressions of
// tests/db/lsan.supp apply to them as to the kvrcgi children.
extern "C" inline __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libodbcinst.so\nleak:libpq.so\n";
}

namespace kivora::test {

enum class Backend { SQLite, PostgreSQL };

inline const char* backend_name(Backend backend) { return backend == Backend::SQLite ? "SQLite" : "PostgreSQL"; }

inline constexpr const char* kSqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
inline constexpr const char* kPostgresDriver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";

// Runs a shell command and returns its standard output (empty on failure).
inline std::string run_command(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
    return out;
}

// The throw-away PostgreSQL server of this test program.
class PostgresCluster {
public:
    static PostgresCluster& shared() {
        static PostgresCluster cluster;
        return cluster;
    }
    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    const std::string& failure() const { return failure_; }

    ~PostgresCluster() {
        if (!dir_.empty()) run_command(script() + " stop " + dir_ + " 2>&1");
    }

private:
    PostgresCluster() {
        char pattern[] = "/tmp/kivora-pg-XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir_ = pattern;
        const std::string out = run_command(script() + " start " + dir_ + " 2>&1");
        port_ = std::atoi(out.c_str());
        if (port_ <= 0) failure_ = out;
    }
    static std::string script() { return std::string(KIVORA_SOURCE_DIR) + "/tests/db/pg_cluster.sh"; }

    std::string dir_;
    std::string failure_;
    int port_ = 0;
};

// A direct ODBC connection for setting up and checking data behind the engine's back.
class SqlClient {
public:
    explicit SqlClient(const std::string& connection_string) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
        std::string text = connection_string;
        SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                                        nullptr, SQL_DRIVER_NOPROMPT);
        connected_ = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
    }
    ~SqlClient() {
        if (connected_) SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    SqlClient(const SqlClient&) = delete;
    SqlClient& operator=(const SqlClient&) = delete;

    bool connected() const { return connected_; }

    bool exec(const std::string& sql) {
        SQLHSTMT statement = SQL_NULL_HSTMT;
        if (SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &statement) != SQL_SUCCESS) return false;
        std::string text = sql;
        SQLRETURN rc = SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
        SQLFreeHandle(SQL_HANDLE_STMT, statement);
        return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA;
    }

    // Every row of the result, each as its column texts ("NULL" for SQL NULL).
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        std::vector<std::vector<std::string>> out;
        SQLHSTMT statement = SQL_NULL_HSTMT;
        if (SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &statement) != SQL_SUCCESS) return out;
        std::string text = sql;
        if (SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS) == SQL_ERROR) {
            SQLFreeHandle(SQL_HANDLE_STMT, statement);
            return out;
        }
        SQLSMALLINT columns = 0;
        SQLNumResultCols(statement, &columns);
        while (SQLFetch(statement) == SQL_SUCCESS) {
            std::vector<std::string>& row = out.emplace_back();
            for (SQLUSMALLINT i = 1; i <= columns; ++i) {
                std::string value;
                std::vector<char> buffer(65536);
                SQLLEN length = 0;
                SQLRETURN rc;
                bool null = false;
                while ((rc = SQLGetData(statement, i, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()),
                                        &length)) == SQL_SUCCESS_WITH_INFO ||
                       rc == SQL_SUCCESS) {
                    if (length == SQL_NULL_DATA) {
                        null = true;
                        break;
                    }
                    value += buffer.data();
                    if (rc == SQL_SUCCESS) break;
                }
                row.push_back(null ? "NULL" : value);
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, statement);
        return out;
    }

    // The first column of the first row, or "(none)".
    std::string value(const std::string& sql) {
        auto result = rows(sql);
        return result.empty() || result[0].empty() ? "(none)" : result[0][0];
    }

private:
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool connected_ = false;
};

// Message catalogue texts for the codes the database layer reports, so that
// a page names its code plainly.
inline std::string db_catalogue() {
    std::string text = "[ErrorMsg]\n";
    for (const char* code : {"10020", "10021", "10022", "10023", "10410", "10420", "10430", "10440", "10450",
                             "10920", "12040", "10260", "10810", "12080"})
        text += std::string(code) + "c=Error " + code + "\n";
    return text;
}

// One site: a KIVORA_HOME with the configuration, the ODBC set-up and a fresh
// database of the chosen backend, named "lite" or "pg" in odbc.ini and
// "db" in both the ODBC section of kvrsvr.ini and the tests' templates.
class DbSite {
public:
    explicit DbSite(Backend backend, const std::string& odbc_keys = "", const std::string& extra_config = "")
        : backend_(backend) {
        home_.write("log/.keep", "");
        if (backend == Backend::PostgreSQL) create_pg_database();
        write_odbc_files(odbc_keys);
        configure(extra_config);
        home_.write("kvr_msg.ini", db_catalogue());
    }

    Backend backend() const { return backend_; }
    bool ready() const { return backend_ == Backend::SQLite || !database_.empty(); }
    std::string path(const std::string& name) const { return home_ / name; }
    const TempDir& home() const { return home_; }

    // Rewrites kvrsvr.ini: the ODBC section names "db" (plus `odbc_section`
    // lines), the log at level 1, and any further sections given.
    void configure(const std::string& extra_config, const std::string& odbc_section = "SQLDataSource1=db\n") {
        home_.write("kvrsvr.ini", "[ODBC]\n" + odbc_section + "[Log]\nLogLevel=1\nLogFilePath=" + home_ / "log" +
                                      "\n" + extra_config);
    }

    SqlClient& sql() {
        if (!client_) client_ = std::make_unique<SqlClient>(connection_string());
        return *client_;
    }
    std::string connection_string() const {
        if (backend_ == Backend::SQLite)
            return std::string("DRIVER=") + kSqliteDriver + ";Database=" + home_ / "site.db" + ";Timeout=2000";
        return std::string("DRIVER=") + kPostgresDriver + ";Servername=127.0.0.1;Port=" +
               std::to_string(PostgresCluster::shared().port()) + ";Database=" + database_ + ";Username=postgres";
    }

    std::string write_template(const std::string& name, const std::string& text) { return home_.write(name, text); }

    std::map<std::string, std::string> environment() const {
        std::map<std::string, std::string> env{{"KIVORA_HOME", home_.str()},
                                               {"ODBCSYSINI", home_.str()},
                                               {"ODBCINI", home_ / "odbc.ini"},
                                               {"GATEWAY_INTERFACE", "CGI/1.1"}};
        // A sanitizer build of kvrcgi leaves the drivers' own leaks aside.
        const char* lsan = std::getenv("LSAN_OPTIONS");
        env["LSAN_OPTIONS"] = std::string(lsan ? lsan : "") + (lsan && *lsan ? ":" : "") + "suppressions=" +
                              KIVORA_SOURCE_DIR + "/tests/db/lsan.supp";
        return env;
    }

    CgiResult get(const std::string& query, std::map<std::string, std::string> extra = {}) const {
        auto env = environment();
        env["REQUEST_METHOD"] = "GET";
        env["QUERY_STRING"] = query;
        for (auto& [name, value] : extra) env[name] = value;
        return run_kvrcgi(env);
    }

    CgiResult post(const std::string& query, const std::string& body) const {
        auto env = environment();
        env["REQUEST_METHOD"] = "POST";
        env["QUERY_STRING"] = query;
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
        env["CONTENT_LENGTH"] = std::to_string(body.size());
        return run_kvrcgi(env, body);
    }

    // Runs a template text as the request's template.
    CgiResult run(const std::string& text, const std::string& query = "") {
        static int counter = 0;
        const std::string name = "page" + std::to_string(++counter) + ".kvt";
        write_template(name, text);
        return get("template=" + path(name) + (query.empty() ? "" : "&" + query));
    }

    std::string log_text() const { return home_.read("log/kivora.log"); }

private:
    void write_odbc_files(const std::string& odbc_keys) {
        // DontDLClose keeps a driver loaded until the process ends, so that a
        // sanitizer build can still name the library a leak came from.
        home_.write("odbcinst.ini", std::string("[SQLite3]\nDriver=") + kSqliteDriver +
                                        "\nDontDLClose=1\n[PostgreSQL]\nDriver=" + kPostgresDriver +
                                        "\nDontDLClose=1\n");
        std::string ini;
        if (backend_ == Backend::SQLite)
            ini = "[db]\nDriver=SQLite3\nDatabase=" + home_ / "site.db" + "\nTimeout=2000\n";
        else
            ini = "[db]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" +
                  std::to_string(PostgresCluster::shared().port()) + "\nDatabase=" + database_ +
                  "\nUsername=postgres\n";
        home_.write("odbc.ini", ini + odbc_keys);
    }

    void create_pg_database() {
        PostgresCluster& cluster = PostgresCluster::shared();
        if (!cluster.running()) return;
        static std::atomic<int> counter{0};
        const std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++counter);
        SqlClient admin(std::string("DRIVER=") + kPostgresDriver + ";Servername=127.0.0.1;Port=" +
                        std::to_string(cluster.port()) + ";Database=kivora;Username=postgres");
        if (admin.exec("CREATE DATABASE " + name)) database_ = name;
    }

    Backend backend_;
    TempDir home_;
    std::string database_;
    std::unique_ptr<SqlClient> client_;
};

// The page after the HTTP header.
inline std::string body_of(const CgiResult& result) {
    const std::size_t end = result.output.find("\n\n");
    return end == std::string::npos ? result.output : result.output.substr(end + 2);
}

// A test that runs once on each backend, with a fresh site.
class DbTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::PostgreSQL && !PostgresCluster::shared().running())
            FAIL() << "PostgreSQL did not start: " << PostgresCluster::shared().failure();
        site_ = std::make_unique<DbSite>(GetParam());
        ASSERT_TRUE(site_->ready());
        ASSERT_TRUE(site_->sql().connected());
    }

    DbSite& site() { return *site_; }
    SqlClient& sql() { return site_->sql(); }

    // Ann and Bob in Sales, Cy in IT; Bob has no note.
    void create_employees() {
        ASSERT_TRUE(sql().exec("CREATE TABLE emp (id INTEGER PRIMARY KEY, name VARCHAR(40), dept VARCHAR(20), "
                               "salary INTEGER, note TEXT)"));
        ASSERT_TRUE(sql().exec("INSERT INTO emp VALUES (1, 'Ann', 'Sales', 100, 'first')"));
        ASSERT_TRUE(sql().exec("INSERT INTO emp VALUES (2, 'Bob', 'Sales', 200, NULL)"));
        ASSERT_TRUE(sql().exec("INSERT INTO emp VALUES (3, 'Cy', 'IT', 300, 'x')"));
    }

private:
    std::unique_ptr<DbSite> site_;
};

inline std::string backend_test_name(const ::testing::TestParamInfo<Backend>& info) {
    return backend_name(info.param);
}

#define KIVORA_ON_BOTH_BACKENDS(Suite)                                                                         \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite,                                                                  \
                             ::testing::Values(::kivora::test::Backend::SQLite,                                \
                                               ::kivora::test::Backend::PostgreSQL),                           \
                             ::kivora::test::backend_test_name)

}  // namespace kivora::test
