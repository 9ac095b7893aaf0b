// Table catalogue and connection rules, in process, on both drivers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/core/config.h"
#include "engine/db/connections.h"
#include "engine/db/query.h"
#include "tests/db/db_fixture.h"

namespace kivora {
namespace {

using test::Backend;
using test::DbTest;

// The driver manager reads odbc.ini once and keeps it for the process, so this
// program points it at one file from the start; every test adds its own data
// source name to that file.
const test::TempDir& odbc_home() {
    static test::TempDir dir;
    return dir;
}
const bool odbc_home_set = [] {
    setenv("ODBCSYSINI", odbc_home().str().c_str(), 1);
    setenv("ODBCINI", (odbc_home() / "odbc.ini").c_str(), 1);
    return true;
}();

class CatalogueTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        if (HasFatalFailure()) return;
        create_employees();
        // The driver manager keeps what it read of odbc.ini for the process: a
        // new data source name for every test keeps each on its own database.
        static int counter = 0;
        dsn_ = "cat" + std::to_string(++counter);
        std::string ini = site().home().read("odbc.ini");
        ini.replace(ini.find("[db]"), 4, "[" + dsn_ + "]");
        odbc_home().write("odbcinst.ini", site().home().read("odbcinst.ini"));
        odbc_home().write("odbc.ini", odbc_home().read("odbc.ini") + ini.substr(ini.find("[" + dsn_ + "]")));
        site().configure("", "SQLDataSource1=" + dsn_ + "\n");
        setenv("KIVORA_HOME", site().home().str().c_str(), 1);
        reset_config_loaded_flag();
        load_config(true);
        engine_ = std::make_unique<Engine>();
        engine_->request.buffering = true;
        ASSERT_TRUE(connect_datasource(*engine_, dsn_, std::nullopt, "")) << page(*engine_);
    }
    void TearDown() override {
        engine_.reset();
        close_all_connections();
    }

    static std::string page(const Engine& engine) {
        std::string out;
        for (const std::string& block : engine.request.output_blocks()) out += block;
        return out;
    }

    std::unique_ptr<Engine> engine_;
    std::string dsn_;
};

TEST_P(CatalogueTest, ColumnsComeInCatalogueOrderThroughASubstringFilter) {
    TableColumns columns;
    ASSERT_TRUE(column_names(*engine_, "emp", std::nullopt, columns));
    EXPECT_EQ(columns.names, (std::vector<std::string>{"id", "name", "dept", "salary", "note"}));
    EXPECT_EQ(columns.types[0], SQL_INTEGER);
    EXPECT_EQ(columns.types[1], SQL_VARCHAR) << columns.types[1];

    ASSERT_TRUE(column_names(*engine_, "emp", std::string("userid,name"), columns));
    EXPECT_EQ(columns.names, (std::vector<std::string>{"id", "name"}));  // "id" occurs in "userid"
    EXPECT_FALSE(column_names(*engine_, "nosuchtable", std::nullopt, columns));
}

TEST_P(CatalogueTest, KeysComeFromPrimaryKeysOrTheBestRowIdentifier) {
    std::vector<std::string> keys;
    ASSERT_TRUE(primary_keys(*engine_, "emp", keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"id"}));
    // The fallback of drivers without SQLPrimaryKeys. psqlODBC names no row
    // identifier for the transaction scope; SQLite names its row id.
    const bool found = best_row_identifier(*engine_, "emp", keys);
    if (GetParam() == Backend::SQLite) {
        ASSERT_TRUE(found) << page(*engine_);
        EXPECT_EQ(keys, (std::vector<std::string>{"_ROWID_"}));
    }
    ASSERT_TRUE(sql().exec("CREATE TABLE loose (a INTEGER)"));
    EXPECT_FALSE(primary_keys(*engine_, "loose", keys));
}

TEST_P(CatalogueTest, ConnectionIsMadeOnceAndReused) {
    Engine second;
    second.request.buffering = true;
    ASSERT_TRUE(connect_datasource(second, dsn_, std::nullopt, ""));
    EXPECT_EQ(second.connect_time_ms, 0);  // no new connect: the first one is current again
    EXPECT_TRUE(execute_data_statement(second, "UPDATE emp SET salary = salary + 1 WHERE id = 1")) << page(second);
    EXPECT_EQ(sql().value("SELECT salary FROM emp WHERE id = 1"), "101");
    EXPECT_FALSE(execute_statement(second, "UPDATE nosuchtable SET a = 1"));
    EXPECT_NE(page(second).find("Error 10023"), std::string::npos);
    EXPECT_NE(page(second).find("nosuchtable"), std::string::npos);
}

TEST_P(CatalogueTest, ValueListJoinsOneColumnOfEveryRow) {
    ASSERT_TRUE(add_query(*engine_, "names", dsn_, "SELECT id, name FROM emp ORDER BY id", -1, false, true));
    std::string list;
    ASSERT_TRUE(value_list(*engine_, "names", "NAME", false, list));
    EXPECT_EQ(list, "Ann,Bob,Cy");
    ASSERT_TRUE(value_list(*engine_, "names", "name", true, list));
    EXPECT_EQ(list, "'Ann','Bob','Cy'");
    EXPECT_FALSE(value_list(*engine_, "nosuchquery", "name", false, list));
}

KIVORA_ON_BOTH_BACKENDS(CatalogueTest);

}  // namespace
}  // namespace kivora
