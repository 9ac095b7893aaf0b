// Statements that change data, end to end on SQLite and PostgreSQL: quoting
// of submitted values, transactions, permissions and the form actions.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/db/db_fixture.h"

namespace kivora::test {
namespace {

// If this is pasted unquoted into a WHERE clause, the clause matches every row.
constexpr const char* kAttack = "x' OR '1'='1";
constexpr const char* kAttackEncoded = "x%27%20OR%20%271%27%3D%271";

// SetUp adds notes holding only (2, 'other'). A statement that matched more than it should would
// then change row 2.
class DbWriteTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        if (HasFatalFailure()) return;
        create_employees();
        ASSERT_TRUE(sql().exec("CREATE TABLE notes (id INTEGER, v VARCHAR(200))"));
        ASSERT_TRUE(sql().exec("INSERT INTO notes VALUES (2, 'other')"));
    }

    // Inserts the reference's value as row 1, then marks the rows whose value
    // equals it: only row 1 may change.
    std::string quoting_template(const std::string& reference) {
        // The update adds 10 to the id of every row whose v equals the reference. A value that
        // stays one literal moves only row 1, to 11.
        return "<kivDbQuery name=\"i\" datasource=\"db\" sql=\"INSERT INTO notes (id, v) VALUES (1, '" + reference +
               "')\"><kivDbQuery name=\"u\" datasource=\"db\" sql=\"UPDATE notes SET id = id + 10 WHERE v = '" +
               reference + "'\">done";
    }

    void expect_only_row_one_matched(const std::string& stored, const std::string& what) {
        EXPECT_EQ(sql().rows("SELECT id, v FROM notes ORDER BY id"),
                  (std::vector<std::vector<std::string>>{{"2", "other"}, {"11", stored}}))
            << what;
    }

    std::string run_with_template(const std::string& name, const std::string& text, const std::string& query) {
        site().write_template(name, text);
        // The extra query text is appended after the template path, so it must begin with "&".
        return body_of(site().get("template=" + site().path(name) + query));
    }
};

// Every byte that is not alphanumeric becomes %XX in uppercase hex, built from its high nibble (c
// >> 4) and low nibble (c & 15); for example, "'" (0x27) becomes "%27". Taking bytes as unsigned
// char keeps bytes of 0x80 and above valid for both kHex and isalnum.
std::string url_encoded(const std::string& text) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c)) out += static_cast<char>(c);
        else out += std::string("%") + kHex[c >> 4] + kHex[c & 15];
    }
    return out;
}

TEST_P(DbWriteTest, SubmittedValuesKeepTheirMeaningThroughEveryScope) {
    struct Case {
        const char* reference;
        bool post;
    };
    // Values that try to end the literal early, each in its own way.
    const std::vector<std::string> hostile = {
        kAttack,
        "x\\' OR 1=1 --",              // a backslash before the quote
        "ends in a backslash\\",
        "semi'; DELETE FROM notes; --",
        "'';''",
        "\xca\xbc OR \xca\xbc" "1\xca\xbc=\xca\xbc" "1",  // a look-alike apostrophe (U+02BC)
    };
    for (const std::string& value : hostile) {
        // Each value goes through four references: bare and url. in a GET, and form. and bare in a
        // POST.
        for (const Case& c : {Case{"#v#", false}, Case{"#url.v#", false}, Case{"#form.v#", true}, Case{"#v#", true}}) {
            SCOPED_TRACE(value + " through " + c.reference);
            // Clears everything but row 2, so each pass starts from that one row.
            ASSERT_TRUE(sql().exec("DELETE FROM notes WHERE id <> 2"));
            const std::string page_name = "scope.kvt";
            site().write_template(page_name, quoting_template(c.reference));
            const std::string query = "template=" + site().path(page_name);
            CgiResult page = c.post ? site().post(query, "v=" + url_encoded(value))
                                    : site().get(query + "&v=" + url_encoded(value));
            EXPECT_EQ(body_of(page), "done");
            expect_only_row_one_matched(value, c.reference);
        }
    }
}

TEST_P(DbWriteTest, CookieAndCgiValuesAreQuotedToo) {
    site().write_template("cookie.kvt", quoting_template("#cookie.v#"));
    // The cookie value reaches the template through HTTP_COOKIE and is not URL-encoded.
    EXPECT_EQ(body_of(site().get("template=" + site().path("cookie.kvt"), {{"HTTP_COOKIE", std::string("v=") + kAttack}})),
              "done");
    expect_only_row_one_matched(kAttack, "cookie");

    ASSERT_TRUE(sql().exec("DELETE FROM notes WHERE id <> 2"));
    site().write_template("cgi.kvt", quoting_template("#cgi.query_string#"));
    const std::string query = "template=" + site().path("cgi.kvt") + "&v=" + kAttack;
    EXPECT_EQ(body_of(site().get(query)), "done");
    // cgi.query_string is the whole raw query, kAttack unencoded included, so the stored value is
    // the query string itself.
    expect_only_row_one_matched(query, "cgi.query_string");
}

TEST_P(DbWriteTest, ApostropheIsStoredAndPreserveSingleQuotesOptsOut) {
    const std::string text =
        "<kivDbQuery name=\"a\" datasource=\"db\" sql=\"INSERT INTO notes (id, v) VALUES (3, '#form.v#')\">"
        "<kivDbQuery name=\"b\" datasource=\"db\" sql=\"INSERT INTO notes (id, v) VALUES (4, "
        "#PreserveSingleQuotes(form.w)#)\">ok";
    site().write_template("quotes.kvt", text);
    // O'Brien goes in through form.v as one quoted literal. PreserveSingleQuotes passes w's own
    // quotes into the SQL, so 'kept' is a literal and is stored as kept.
    CgiResult page = site().post("template=" + site().path("quotes.kvt"), "v=O%27Brien&w=%27kept%27");
    EXPECT_EQ(body_of(page), "ok");
    EXPECT_EQ(sql().rows("SELECT v FROM notes WHERE id > 2 ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"O'Brien"}, {"kept"}}));
}

// kivDbQueryMore appends its text to the statement, and the INSERT runs only at the closing tag.
TEST_P(DbWriteTest, InsertWaitsForQueryMoreAndRunsAtTheCloseTag) {
    CgiResult page = site().run(
        "<kivDbQuery name=\"m\" datasource=\"db\" sql=\"INSERT INTO notes (id, v)\">"
        "<kivDbQueryMore sql=\"VALUES (5, 'joined')\"></kivDbQuery>ok");
    EXPECT_EQ(body_of(page), "ok");
    EXPECT_EQ(sql().value("SELECT v FROM notes WHERE id = 5"), "joined");
}

struct TransactionCase {
    const char* name;
    const char* block;  // runs inside kivDbTransaction after the insert of row 20
    // Whether row 20 must still exist after the block.
    bool committed;
};

TEST_P(DbWriteTest, TransactionsCommitOrRollBack) {
    const TransactionCase cases[] = {
        {"commit", "<kivDbQuery name=\"b\" datasource=\"db\" sql=\"INSERT INTO notes VALUES (21, 't')\">", true},
        {"rollback tag", "<kivDbRollback>", false},
        {"update of no row", "<kivDbQuery name=\"b\" datasource=\"db\" sql=\"UPDATE notes SET v = 'n' WHERE id = 99\">",
         false},
        {"failing statement", "<kivDbQuery name=\"b\" datasource=\"db\" sql=\"INSERT INTO nosuchtable VALUES (1)\">",
         false},
    };
    for (const TransactionCase& c : cases) {
        ASSERT_TRUE(sql().exec("DELETE FROM notes WHERE id >= 20"));
        // Row 30 is inserted after the transaction, so its presence shows whether the template
        // went on.
        site().run(std::string("<kivDbTransaction>"
                               "<kivDbQuery name=\"a\" datasource=\"db\" sql=\"INSERT INTO notes VALUES (20, 't')\">") +
                   c.block +
                   "</kivDbTransaction>"
                   "<kivDbQuery name=\"c\" datasource=\"db\" sql=\"INSERT INTO notes VALUES (30, 'after')\">");
        EXPECT_EQ(sql().value("SELECT count(*) FROM notes WHERE id = 20"), c.committed ? "1" : "0") << c.name;
        // A failed block ends the template; otherwise autocommit is back for what follows.
        const bool template_went_on = std::string(c.name) != "failing statement";
        EXPECT_EQ(sql().value("SELECT count(*) FROM notes WHERE id = 30"), template_went_on ? "1" : "0") << c.name;
        // Clears row 30 so the next case starts without it.
        ASSERT_TRUE(sql().exec("DELETE FROM notes WHERE id = 30"));
    }
}

TEST_P(DbWriteTest, TemplateWithoutTheDatabaseRightCannotReadOrWrite) {
    const std::string name = "untrusted.kvt";
    // Marks this one template as untrusted, with the allow value 27.
    site().configure("[Template]\nUntrustedScript1=" + site().path(name) + "\nUntrustedScriptAllowOnly1=27\n");
    const struct {
        const char* text;
    } cases[] = {
        {"<kivDbQuery name=\"q\" datasource=\"db\" sql=\"SELECT name FROM emp\"><kivPrint query=\"q\">#name#</kivPrint>"},
        {"<kivDbQuery name=\"q\" datasource=\"db\" sql=\"INSERT INTO notes VALUES (40, 'no')\">"},
        {"<kivDbQuery name=\"q\" datasource=\"db\" sql=\"DELETE FROM notes\">"},
        {"<kivDbQuery name=\"q\" datasource=\"db\" sql=\"SELECT name FROM emp\"><kivPrint>#q.name#</kivPrint>"},
        {"<kivDbInsert datasource=\"db\" tablename=\"notes\">"},
    };
    for (const auto& c : cases) {
        // Every case must give the code and must not show Ann, which shows that no read got
        // through either.
        std::string page = run_with_template(name, c.text, "&id=41&v=no");
        EXPECT_NE(page.find("Error 10920"), std::string::npos) << c.text;
        EXPECT_EQ(page.find("Ann"), std::string::npos) << c.text;
    }
    CgiResult form = site().post("template=" + site().path(name) + "&action=insert",
                                 "datasource=db&tablename=notes&id=42&v=no");
    EXPECT_NE(body_of(form).find("Error 10920"), std::string::npos);
    // "1" means only row 2 is left: neither the templates nor the form action wrote anything.
    EXPECT_EQ(sql().value("SELECT count(*) FROM notes"), "1");
    EXPECT_NE(site().log_text().find("Error: Database Operation is disabled\n"), std::string::npos);
}

// Each configure call lists db with only that case's flag set to 0. A CREATE TABLE is refused
// under SQL_SP1.
TEST_P(DbWriteTest, DatasourceFlagsRefuseEachKindOfStatement) {
    const struct {
        const char* flag;
        const char* sql;
        const char* code;
    } cases[] = {
        {"SQL_Select1=0", "SELECT name FROM emp", "Error 10410"},
        {"SQL_Insert1=0", "INSERT INTO notes VALUES (50, 'no')", "Error 10420"},
        {"SQL_Update1=0", "UPDATE notes SET v = 'no'", "Error 10430"},
        {"SQL_Delete1=0", "DELETE FROM notes", "Error 10440"},
        {"SQL_SP1=0", "CREATE TABLE other (a INTEGER)", "Error 10450"},
    };
    for (const auto& c : cases) {
        site().configure("", std::string("SQLDataSource1=db\n") + c.flag + "\n");
        std::string page =
            body_of(site().run(std::string("<kivDbQuery name=\"q\" datasource=\"db\" sql=\"") + c.sql + "\">ran"));
        EXPECT_NE(page.find(c.code), std::string::npos) << c.flag;
        EXPECT_EQ(page.find("ran"), std::string::npos) << c.flag;
    }
    // Only the SetUp row remains, so no refused statement changed notes.
    EXPECT_EQ(sql().rows("SELECT id, v FROM notes"), (std::vector<std::vector<std::string>>{{"2", "other"}}));
}

TEST_P(DbWriteTest, FormActionInsertsAndUpdatesRows) {
    const std::string page = "template=form.kvt&action=";
    CgiResult inserted =
        site().post(page + "insert", "datasource=db&tablename=emp&id=4&name=O%27Brien&dept=&salary=50&extra=1");
    EXPECT_EQ(body_of(inserted), "<B>What you submitted has been executed successfully</B><BR>");
    EXPECT_EQ(sql().rows("SELECT name, dept, salary FROM emp WHERE id = 4"),
              (std::vector<std::vector<std::string>>{{"O'Brien", "NULL", "50"}}));

    CgiResult updated = site().post(page + "update", "datasource=db&tablename=emp&id=1&name=Ann%20O%27Neil&dept=");
    EXPECT_EQ(body_of(updated), "<B>What you submitted has been executed successfully</B><BR>");
    // On update the empty dept is stored as an empty string rather than NULL, and salary, which
    // was not submitted, keeps its 100.
    EXPECT_EQ(sql().rows("SELECT name, dept, salary FROM emp WHERE id = 1"),
              (std::vector<std::vector<std::string>>{{"Ann O'Neil", "", "100"}}));

    // Without the key id the update is refused with this message.
    CgiResult keyless = site().post(page + "update", "datasource=db&tablename=emp&name=x");
    EXPECT_EQ(body_of(keyless), "Not all primary keys with value<BR>");
}

TEST_P(DbWriteTest, FormActionCannotWidenAnUpdateThroughANumericKey) {
    // The key text "1 OR 1=1" must not widen the WHERE clause, so no row may end up named hacked.
    site().post("template=form.kvt&action=update", "datasource=db&tablename=emp&id=1%20OR%201%3D1&name=hacked");
    EXPECT_EQ(sql().value("SELECT count(*) FROM emp WHERE name = 'hacked'"), "0");
}

TEST_P(DbWriteTest, FormActionShowsTheNextPageAndEchoesItsStatement) {
    // A next page is shown only from a template directory.
    site().configure("EchoSQL=1\n[Template]\nTmpLogicalPath1=\\pages\nTmpPhysicalPath1=" + site().path("") + "\n");
    site().home().write("next.html", "<P>Thank  you</P>\n");
    CgiResult page = site().post("template=form.kvt&action=insert",
                                 "datasource=db&tablename=notes&id=60&v=fine&nextpage=" + site().path("next.html"));
    // The next page is followed by the echoed statement, in the form action's own layout.
    EXPECT_EQ(body_of(page),
              "<P>Thank  you</P><HR><BR><B>Query SQL Statements:</B><BR><PRE>INSERT INTO notes (id,v)\n"
              " VALUES (60,'fine')\n</PRE><BR>\n");
}

TEST_P(DbWriteTest, FormActionNeverShowsANextPageOutsideTheTemplateDirectories) {
    // Only pages is a template directory here.
    site().configure("[Template]\nTmpLogicalPath1=\\pages\nTmpPhysicalPath1=" + site().path("pages") + "\n");
    site().home().write("pages/next.html", "<P>Thanks</P>\n");
    site().home().write("secret.txt", "TOP SECRET\n");
    int id = 70;
    // Covers an absolute path outside pages, a ".." escape from pages, a system file and a
    // relative name. Each must give an empty body and uses its own id, 71 to 74.
    for (const std::string& next : {site().path("secret.txt"), site().path("pages/../secret.txt"),
                                    std::string("/etc/passwd"), std::string("secret.txt")}) {
        SCOPED_TRACE(next);
        const CgiResult page = site().post("template=form.kvt&action=insert",
                                           "datasource=db&tablename=notes&v=x&id=" + std::to_string(++id) +
                                               "&nextpage=" + next);
        EXPECT_EQ(body_of(page), "");
    }
    // The same action with a page inside pages shows that page.
    EXPECT_EQ(body_of(site().post("template=form.kvt&action=insert",
                                  "datasource=db&tablename=notes&v=x&id=80&nextpage=" + site().path("pages/next.html"))),
              "<P>Thanks</P>");
}

KIVORA_ON_BOTH_BACKENDS(DbWriteTest);

}  // namespace
}  // namespace kivora::test
