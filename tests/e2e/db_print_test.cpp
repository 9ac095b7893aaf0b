// Printing query results end to end: grouping, tables, NULLs, long text,
// #query.column# references, on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include "tests/db/db_fixture.h"

namespace kivora::test {
namespace {

// dept DESC puts Sales (Ann, Bob) before IT (Cy). The expected pages show the salaries as 100, 200
// and 300 and the notes as "first", NULL and "x".
constexpr const char* kQuery =
    "<kivDbQuery name=\"e\" datasource=\"db\" sql=\"SELECT id, name, dept, salary, note FROM emp "
    "ORDER BY dept DESC, id\">";

class DbPrintTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        if (HasFatalFailure()) return;
        create_employees();
    }
};

// The outer level grouped on dept writes its text once per group. The inner kivPrint without a
// query repeats for each row of that group. The text after the inner level sees the group's last
// row, which gives ":Bob" and ":Cy".
TEST_P(DbPrintTest, NestedLevelsGroupRowsAndTailsSeeTheLastRowOfTheirGroup) {
    CgiResult page = site().run(std::string(kQuery) +
                                "<kivPrint query=\"e\" group=\"dept\">[#dept#:<kivPrint>(#name#)</kivPrint>:#name#]"
                                "</kivPrint>");
    EXPECT_EQ(body_of(page), "[Sales:(Ann)(Bob):Bob][IT:(Cy):Cy]");
}

// A level repeats per row only when its text names a bare column. "row," and "#e.name#," are
// written once, the latter from the first row. A grouped level repeats once per dept. In the
// maxrows case the expected text shows the second level, which has no maxrows, also stopping after
// two rows.
TEST_P(DbPrintTest, LevelTextsWithoutAColumnAreWrittenOnce) {
    const struct {
        const char* body;
        const char* expected;
    } cases[] = {
        {"<kivPrint query=\"e\">row,</kivPrint>", "row,"},
        {"<kivPrint query=\"e\">#name#,</kivPrint>", "Ann,Bob,Cy,"},
        {"<kivPrint query=\"e\">#e.name#,</kivPrint>", "Ann,"},  // only a bare column name counts
        {"<kivPrint query=\"e\" group=\"dept\">#dept#,</kivPrint>", "Sales,IT,"},
        {"<kivPrint query=\"e\" maxrows=2>#name#</kivPrint><kivPrint query=\"e\">#name#</kivPrint>", "AnnBobAnnBob"},
    };
    for (const auto& c : cases) EXPECT_EQ(body_of(site().run(std::string(kQuery) + c.body)), c.expected) << c.body;
}

// kivIf tests each row's own salary: Ann 100 is low, Bob 200 and Cy 300 are high. kivSet runs on
// every row, so it ends as Cy, which a later level with no query reads.
TEST_P(DbPrintTest, RowsDecideConditionsAndSetVariables) {
    CgiResult page = site().run(std::string(kQuery) +
                                "<kivPrint query=\"e\"><kivIf #salary gt 150#>#name# high<kivElse>#name# low</kivIf>"
                                "<kivSet last = \"#name#\">;</kivPrint>last=<kivPrint>#last#</kivPrint>");
    EXPECT_EQ(body_of(page), "Ann low;Bob high;Cy high;last=Cy");
}

TEST_P(DbPrintTest, NullPrintsAsEmptyText) {
    CgiResult page = site().run(std::string(kQuery) + "<kivPrint query=\"e\">[#note#]</kivPrint>");
    // Bob's NULL note prints as the empty brackets in the middle.
    EXPECT_EQ(body_of(page), "[first][][x]");
}

TEST_P(DbPrintTest, QueryThatReturnsNoRowsWritesNothing) {
    CgiResult page = site().run(
        "<kivDbQuery name=\"n\" datasource=\"db\" sql=\"SELECT name, dept FROM emp WHERE id = 99\">"
        "<kivPrint query=\"n\" group=\"dept\">head<kivPrint>#name#</kivPrint>tail</kivPrint>|");
    // With no rows, neither the head, the inner level nor the tail is written; only the "|" after
    // the level remains.
    EXPECT_EQ(body_of(page), "|");
}

TEST_P(DbPrintTest, TextTablePadsEveryCell) {
    CgiResult page = site().run(std::string(kQuery) +
                                "<kivPrintTable query=\"e\"><kivPrintTableCol text=\"#name#\" width=6 header=\"Name\">"
                                "<kivPrintTableCol text=\"#salary#\" width=5 align=right header=\"Pay\">"
                                "<kivPrintTableCol text=\"#id#\" width=3 align=center></kivPrintTable>");
    // The header row is followed by an empty line, and every cell, headers included, carries
    // trailing padding beyond its width.
    EXPECT_EQ(body_of(page),
              "<PRE><TT>\n"
              "Name      Pay  \n\n"
              "Ann       100   1   \n"
              "Bob       200   2   \n"
              "Cy        300   3   \n"
              "</TT></PRE>");
}

TEST_P(DbPrintTest, HtmlTableWithPixelWidths) {
    CgiResult page = site().run(std::string(kQuery) +
                                "<kivPrintTable query=\"e\" maxrows=2 htmltable border widthstyle=\"pixel\">"
                                "<kivPrintTableCol text=\"#name#\" width=100 header=\"<B>#dept#</B>\">"
                                "<kivPrintTableCol text=\"#salary#\" width=50 align=center></kivPrintTable>");
    // maxrows=2 keeps Ann and Bob. The header text "#dept#" takes the first row's Sales,
    // align=center becomes ALIGN=MIDDLE, and the column with no header gives an empty TH.
    EXPECT_EQ(body_of(page),
              "<TABLE WIDTH=\"152\" CELLSPACING=\"2\"  BORDER>"
              "<TR><TH WIDTH=100 ALIGN=LEFT><B>Sales</B></TH><TH WIDTH=50 ALIGN=MIDDLE></TR>\n"
              "<TR><TD WIDTH=100 ALIGN=LEFT>Ann</TD><TD WIDTH=50 ALIGN=MIDDLE>100</TD></TR>\n"
              "<TR><TD WIDTH=100 ALIGN=LEFT>Bob</TD><TD WIDTH=50 ALIGN=MIDDLE>200</TD></TR>\n"
              "</TABLE>");
}

TEST_P(DbPrintTest, EmptyTableIsStartAndEndOnly) {
    CgiResult page = site().run(
        "<kivDbQuery name=\"n\" datasource=\"db\" sql=\"SELECT name FROM emp WHERE id = 99\">"
        "<kivPrintTable query=\"n\" htmltable><kivPrintTableCol text=\"#name#\" header=\"Name\"></kivPrintTable>");
    // An empty result still writes the TABLE tags but no header row.
    EXPECT_EQ(body_of(page), "<TABLE CELLSPACING=\"2\" ></TABLE>");
}

TEST_P(DbPrintTest, ColumnReferencesGiveTheFirstRowBeforeAndTheLastAfterPrinting) {
    CgiResult page = site().run(std::string(kQuery) +
                                "<kivPrint>#e.name#/#e.recordcount#</kivPrint>|"
                                "<kivPrint query=\"e\"></kivPrint>"
                                "<kivPrint>#e.name#/#e.recordcount#</kivPrint>");
    // Before any level walks the rows, e.name gives the first row (Ann) and recordcount gives 3.
    // The empty level walks every row, after which e.name gives the last row, Cy.
    EXPECT_EQ(body_of(page), "Ann/3|Cy/3");
}

// Both columns are called name, and they are told apart by the table aliases a and b.
TEST_P(DbPrintTest, DuplicateColumnNamesAreQualified) {
    CgiResult page = site().run(
        "<kivDbQuery name=\"d\" datasource=\"db\" sql=\"SELECT a.name, b.name FROM emp a, emp b "
        "WHERE a.id = 1 AND b.id = 3\"><kivPrint query=\"d\">#a.name#+#b.name#</kivPrint>");
    EXPECT_EQ(body_of(page), "Ann+Cy");
}

TEST_P(DbPrintTest, LongTextIsCutAt8191CharactersAndLogged) {
    ASSERT_TRUE(sql().exec("INSERT INTO emp VALUES (4, 'Dee', 'IT', 1, '" + std::string(10000, 'L') + "')"));
    CgiResult page = site().run(
        "<kivDbQuery name=\"l\" datasource=\"db\" sql=\"SELECT note FROM emp WHERE id = 4\">"
        "<kivPrint query=\"l\">[#note#]</kivPrint>");
    // 10000 characters minus the 8191 kept gives the 1809 in the log line. Col 0 is the only
    // selected column.
    EXPECT_EQ(body_of(page), "[" + std::string(8191, 'L') + "]");
    EXPECT_NE(site().log_text().find("1809 chars truncated, col 0\n"), std::string::npos);
}

TEST_P(DbPrintTest, EchoSqlListsTheQueries) {
    site().configure("EchoSQL=1\n");
    CgiResult page = site().run(std::string(kQuery) + "<kivPrint query=\"e\" maxrows=1>#name#</kivPrint>");
    // Checked in the whole output rather than in the body.
    EXPECT_NE(page.output.find("<HR><BR><B>Query SQL Statements:</B><BR><PRE>SELECT id, name, dept, salary, note "
                               "FROM emp ORDER BY dept DESC, id</PRE><BR>\n"),
              std::string::npos);
}

KIVORA_ON_BOTH_BACKENDS(DbPrintTest);

}  // namespace
}  // namespace kivora::test

namespace kivora::test {
namespace {

// Print levels and tables that read text files through a logical path.
class DbFileTest : public ::testing::Test {
protected:
    // Writes three files under data and maps the logical path \data onto it, with reads allowed
    // and writes off. Google Test builds a fresh fixture, and so a fresh site_, for each test.
    void SetUp() override {
        site_.home().write("data/note.txt", "a<b\n&c\n");
        site_.home().write("data/fields.txt", "1\n2\n3\n4\n5\n6\n7\n");
        site_.home().write("data/delimited.txt", "x;;y;z\r\nlast;\n");
        site_.configure("[File IO]\nFileIOLogicalPath1=\\data\nFileIOPhysicalPath1=" + site_.path("data") +
                        "\nFileRead1=1\nFileWrite1=0\n");
    }
    DbSite site_{Backend::SQLite};
};

// By default the file is HTML-escaped and each newline becomes "<BR>\n". preformat wraps the
// escaped text in PRE, and htmlformat off copies it raw. The level text "|" follows the file once.
TEST_F(DbFileTest, LevelFileIsCopiedEscapedPreformattedOrRaw) {
    const struct {
        const char* attributes;
        const char* expected;
    } cases[] = {
        {"", "a&lt;b<BR>\n&amp;c<BR>\n|"},
        {" preformat=\"ON\"", "<PRE>\na&lt;b\n&amp;c\n</PRE>\n|"},
        {" htmlformat=\"off\"", "a<b\n&c\n|"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(body_of(site_.run(std::string("<kivPrint File=\"\\data\\note.txt\"") + c.attributes + ">|</kivPrint>")),
                  c.expected)
            << c.attributes;
}

// Lines fill the three columns in order, so 7 lines give the rows 1-3, 4-6 and 7 alone. With
// delimiter ";" empty fields are kept: ";;" yields an empty cell, and "last;" yields last plus an
// empty cell.
TEST_F(DbFileTest, FileTableFillsRowsColumnByColumn) {
    EXPECT_EQ(body_of(site_.run("<kivPrintTable File=\"\\data\\fields.txt\"><kivPrintTableCol width=2>"
                                "<kivPrintTableCol width=2><kivPrintTableCol width=2></kivPrintTable>")),
              "<PRE><TT>\n1   2   3   \n4   5   6   \n7   \n</TT></PRE>");
    EXPECT_EQ(body_of(site_.run("<kivPrintTable File=\"\\data\\delimited.txt\" delimiter=\";\" htmltable>"
                                "<kivPrintTableCol><kivPrintTableCol></kivPrintTable>")),
              "<TABLE CELLSPACING=\"2\" ><TR><TD ALIGN=LEFT>x</TD><TD ALIGN=LEFT></TD></TR>\n"
              "<TR><TD ALIGN=LEFT>y</TD><TD ALIGN=LEFT>z</TD></TR>\n"
              "<TR><TD ALIGN=LEFT>last</TD><TD ALIGN=LEFT></TD></TR>\n</TABLE>");
}

TEST_F(DbFileTest, MissingFileIsReported) {
    std::string page = body_of(site_.run("<kivPrintTable File=\"\\data\\none.txt\"><kivPrintTableCol></kivPrintTable>ran"));
    // The code is expected, and "ran" must be absent, which shows the template stopped at the
    // table.
    EXPECT_NE(page.find("Error 10260"), std::string::npos);
    EXPECT_EQ(page.find("ran"), std::string::npos);
}

}  // namespace
}  // namespace kivora::test
