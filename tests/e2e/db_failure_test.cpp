// What a page shows when a data source or a statement fails, and inputs that
// must end in the error page rather than a crash, a hang or a partial write.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "tests/db/db_fixture.h"

namespace kivora::test {
namespace {

class DbFailureTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        if (HasFatalFailure()) return;
        create_employees();
    }
};

// Each case names the data source nope, which the site's configuration does not list: once for a
// read, once for a write and once for kivDbInsert. The page must carry that case's code, and the
// text "ran" after the tag must be absent, which shows processing stopped at the failing tag.
TEST_P(DbFailureTest, UnconfiguredDatasourceIsRefused) {
    const struct {
        const char* text;
        const char* code;
    } cases[] = {
        {"<kivDbQuery name=\"q\" datasource=\"nope\" sql=\"SELECT name FROM emp\">ran", "Error 10410"},
        {"<kivDbQuery name=\"q\" datasource=\"nope\" sql=\"INSERT INTO emp (id) VALUES (9)\">ran", "Error 10420"},
        {"<kivDbInsert datasource=\"nope\" tablename=\"emp\">ran", "Error 10020"},
    };
    for (const auto& c : cases) {
        std::string page = body_of(site().run(c.text, "id=9"));
        EXPECT_NE(page.find(c.code), std::string::npos) << c.text;
        EXPECT_EQ(page.find("ran"), std::string::npos) << c.text;
    }
}

// The unknown column makes the driver reject the statement. The page must show the code together
// with the driver's own text naming the column, and the log must hold an "Error Message=" entry.
TEST_P(DbFailureTest, FailingStatementShowsTheDriversMessage) {
    std::string page = body_of(site().run(
        "<kivDbQuery name=\"q\" datasource=\"db\" sql=\"SELECT nosuchcolumn FROM emp\"><kivPrint query=\"q\">x</kivPrint>"));
    EXPECT_NE(page.find("Error 10023"), std::string::npos);
    EXPECT_NE(page.find("nosuchcolumn"), std::string::npos);
    EXPECT_NE(site().log_text().find("Error Message="), std::string::npos);
}

TEST_P(DbFailureTest, ResultOf600ColumnsIsRefused) {
    std::string columns;
    // Builds "1 AS c1, 2 AS c2, ..., 600 AS c600". The ", " separator is left out only before the
    // first column.
    for (int i = 1; i <= 600; ++i) columns += std::string(i > 1 ? ", " : "") + std::to_string(i) + " AS c" + std::to_string(i);
    std::string page = body_of(site().run("<kivDbQuery name=\"w\" datasource=\"db\" sql=\"SELECT " + columns +
                                          " FROM emp\"><kivPrint query=\"w\">[#c1#]</kivPrint>"));
    EXPECT_NE(page.find("Error 12040"), std::string::npos);
    // "[1]" would be c1 of the first row, so its absence shows that the refusal came before any
    // row was printed.
    EXPECT_EQ(page.find("[1]"), std::string::npos);
}

TEST_P(DbFailureTest, HundredThousandRowsArePrintedWhole) {
    // Replaces the server configuration with one listing only the data source db and setting
    // LogLevel=0 for this large run.
    site().home().write("kvrsvr.ini", "[ODBC]\nSQLDataSource1=db\n[Log]\nLogLevel=0\n");
    // Both statements fill big with (i, 'row' || i) for i from 1 to 100000. SQLite counts with a
    // recursive CTE, while PostgreSQL uses generate_series.
    const std::string fill = GetParam() == Backend::SQLite
                                 ? "INSERT INTO big WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                   "WHERE i < 100000) SELECT i, 'row' || i FROM n"
                                 : "INSERT INTO big SELECT i, 'row' || i FROM generate_series(1, 100000) AS i";
    ASSERT_TRUE(sql().exec("CREATE TABLE big (id INTEGER, label VARCHAR(20))"));
    ASSERT_TRUE(sql().exec(fill));
    const auto start = std::chrono::steady_clock::now();
    std::string page = body_of(site().run(
        "<kivDbQuery name=\"b\" datasource=\"db\" sql=\"SELECT id, label FROM big ORDER BY id\">"
        "<kivPrintTable query=\"b\"><kivPrintTableCol text=\"#label#\" width=10></kivPrintTable>"));
    // The one-minute bound covers only the page run, not the table fill above.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    // 100001 newlines is one after the opening "<PRE><TT>" line plus one per row, since these
    // columns have no header.
    EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 100001);
    // ORDER BY id makes row100000 the last label; it is followed by the padding of its width=10
    // column and the table's closing tags.
    const std::string end = "row100000   \n</TT></PRE>";
    // Keeps substr from being called on a page shorter than the expected ending.
    ASSERT_GT(page.size(), end.size());
    EXPECT_EQ(page.substr(page.size() - end.size()), end);
}

TEST_P(DbFailureTest, MegabyteValueIsRefusedAndNothingIsWritten) {
    ASSERT_TRUE(sql().exec("CREATE TABLE notes (id INTEGER, v TEXT)"));
    // 1 << 20 is 1048576 characters. The value goes first through a template that pastes form.v
    // into an INSERT, then through the form insert action.
    const std::string big(1 << 20, 'M');
    site().write_template("big.kvt",
                          "<kivDbQuery name=\"i\" datasource=\"db\" sql=\"INSERT INTO notes VALUES (1, '#form.v#')\">ran");
    std::string page = body_of(site().post("template=" + site().path("big.kvt"), "v=" + big));
    EXPECT_NE(page.find("Error 10023"), std::string::npos);
    EXPECT_EQ(page.find("ran"), std::string::npos);

    std::string form = body_of(site().post("template=form.kvt&action=insert",
                                           "datasource=db&tablename=notes&id=2&v=" + big));
    EXPECT_NE(form.find("Error 10023"), std::string::npos);
    // A count of "0" shows that neither path left a row, whole or partial.
    EXPECT_EQ(sql().value("SELECT count(*) FROM notes"), "0");
}

KIVORA_ON_BOTH_BACKENDS(DbFailureTest);

// Failures that belong to one driver.
class DbConnectionTest : public ::testing::Test {
protected:
    // Prints the same result from two levels, so a page of "11" means both levels read one result.
    // Tests pair this with log checks on how often a connection was made.
    std::string query_page(DbSite& site) {
        return body_of(site.run("<kivDbQuery name=\"a\" datasource=\"db\" sql=\"SELECT 1 AS one\">"
                                "<kivPrint query=\"a\">#one#</kivPrint><kivPrint query=\"a\">#one#</kivPrint>"));
    }
};

// ghost is listed as a site data source but has no odbc.ini entry, so the connection fails. The
// page must carry the driver manager's text and the connection line, with "datasourceghost"
// written without a space.
TEST_F(DbConnectionTest, DatasourceMissingFromOdbcIniFailsOnceWithTheDriverManagersMessage) {
    DbSite site(Backend::SQLite);
    site.configure("", "SQLDataSource1=db\nSQLDataSource2=ghost\n");
    std::string page = body_of(site.run("<kivDbQuery name=\"a\" datasource=\"ghost\" sql=\"SELECT 1 AS one\">"
                                        "<kivPrint>#a.one#</kivPrint>"));
    EXPECT_NE(page.find("Error 10020"), std::string::npos);
    EXPECT_NE(page.find("Data source name not found"), std::string::npos);
    EXPECT_NE(page.find("ODBC Connection failed for datasourceghost\n"), std::string::npos);
}

TEST_F(DbConnectionTest, UnreachableServerFailsWithoutRetrying) {
    // The odbc.ini written here points db at loopback port 1, in place of the SQLite entry.
    DbSite site(Backend::SQLite);
    // A PostgreSQL data source on a loopback port where nothing listens.
    site.home().write("odbc.ini", "[db]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=1\nDatabase=x\n"
                                  "Username=postgres\n");
    const auto start = std::chrono::steady_clock::now();
    std::string page = query_page(site);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_NE(page.find("Error 10020"), std::string::npos);
    const std::string log = site.log_text();
    EXPECT_NE(log.find("Error:Connection failed for datasource: db\n"), std::string::npos);
    // find and rfind give the same position only when the phrase occurs at most once, so a retry
    // would show up as a second occurrence.
    EXPECT_EQ(log.find("Connecting with Datasource"), log.rfind("Connecting with Datasource"));
}

TEST_F(DbConnectionTest, OneConnectServesEveryQueryOfARequest) {
    DbSite site(Backend::SQLite);
    // "11" means both levels printed the one row.
    EXPECT_EQ(query_page(site), "11");
    const std::string log = site.log_text();
    EXPECT_NE(log.find("Connection Succeeded"), std::string::npos);
    EXPECT_EQ(log.find("Connecting with Datasource"), log.rfind("Connecting with Datasource"));
}

TEST_F(DbConnectionTest, ConfiguredUserWinsOverTheSubmittedUserName) {
    DbSite site(Backend::PostgreSQL);
    // Fails at once, with the cluster's own failure text, when the shared PostgreSQL server is not
    // available.
    ASSERT_TRUE(site.ready()) << PostgresCluster::shared().failure();
    const std::string text = "<kivDbQuery name=\"a\" datasource=\"db\" sql=\"SELECT current_user AS who\">"
                             "<kivPrint query=\"a\">#who#</kivPrint>";
    // With no configured user, the submitted username=nobody is used and the server refuses it.
    // After SQLUserID1=postgres is configured, the same request connects as postgres.
    std::string refused = body_of(site.run(text, "username=nobody"));
    EXPECT_NE(refused.find("Error 10020"), std::string::npos);
    EXPECT_NE(refused.find("nobody"), std::string::npos);  // the server's message names the role
    site.configure("", "SQLDataSource1=db\nSQLUserID1=postgres\n");
    EXPECT_EQ(body_of(site.run(text, "username=nobody")), "postgres");
}

TEST_F(DbConnectionTest, LockedSqliteFileFailsWithinItsTimeout) {
    DbSite site(Backend::SQLite);
    ASSERT_TRUE(site.sql().exec("CREATE TABLE t (a INTEGER)"));
    // The test's own connection takes an exclusive lock and holds an uncommitted row, so the
    // template's insert can't get the file.
    ASSERT_TRUE(site.sql().exec("BEGIN EXCLUSIVE"));
    ASSERT_TRUE(site.sql().exec("INSERT INTO t VALUES (1)"));
    const auto start = std::chrono::steady_clock::now();
    std::string page = body_of(site.run("<kivDbQuery name=\"i\" datasource=\"db\" sql=\"INSERT INTO t VALUES (2)\">ran"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_NE(page.find("Error 10023"), std::string::npos);
    EXPECT_EQ(page.find("ran"), std::string::npos);
    ASSERT_TRUE(site.sql().exec("ROLLBACK"));
    // After the rollback, a count of "0" shows that neither the test's row nor the template's row
    // was kept.
    EXPECT_EQ(site.sql().value("SELECT count(*) FROM t"), "0");
}

TEST_F(DbConnectionTest, CorruptSqliteFileGivesAnErrorPage) {
    DbSite site(Backend::SQLite);
    // 8192 'Z' bytes overwrite site.db, so it is no longer a valid SQLite file.
    site.home().write("site.db", std::string(8192, 'Z'));
    CgiResult result = site.run("<kivDbQuery name=\"q\" datasource=\"db\" sql=\"SELECT a FROM t\">"
                                "<kivPrint query=\"q\">#a#</kivPrint>ran");
    // Exit status 0 means the program finished normally. Either a connect code or a statement code
    // is accepted below.
    EXPECT_EQ(result.exit_status, 0);
    const std::string page = body_of(result);
    EXPECT_TRUE(page.find("Error 10023") != std::string::npos || page.find("Error 10020") != std::string::npos)
        << page;
    EXPECT_EQ(page.find("ran"), std::string::npos);
}

}  // namespace
}  // namespace kivora::test
