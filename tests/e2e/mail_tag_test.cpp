// kivMail end to end: one spooled message per row, rendered against the row,
// and refused for templates that may not send mail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tests/support/run_cgi.h"
#include "tests/support/temp_dir.h"

namespace kivora::test {
namespace {

class MailTagTest : public ::testing::Test {
protected:
    void SetUp() override {
        home.write("spool/.keep", "");
        // The odbcinst.ini written here names the SQLite3 driver by a fixed library path. run
        // points ODBCSYSINI at this home so that unixODBC reads this file, which means the tests
        // need that driver installed at exactly that path.
        home.write("odbcinst.ini", "[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n");
        home.write("odbc.ini", "[people]\nDriver=SQLite3\nDatabase=" + home / "people.db" + "\n");
        // Fills table p with three rows: Ann, Bob and Cy. The assertion ends SetUp if the sqlite3
        // tool is missing or fails, so no test runs against an empty or absent table.
        const std::string create = "sqlite3 '" + home / "people.db" +
                                   "' \"create table p(name text, mail text); insert into p values"
                                   "('Ann','ann@example.com'),('Bob','bob@example.com'),('Cy','cy@example.com');\"";
        ASSERT_EQ(std::system(create.c_str()), 0);
        // Port 9 on loopback answers nothing: the flush at the end leaves every message in the spool.
        home.write("kvrsvr.ini", "[ODBC]\nSQLDataSource1=people\n[SMTP]\nMailSpoolPath=" + home / "spool" +
                                     "\nSMTP_Server=127.0.0.1\nSMTP_Port=9\n"
                                     "[Template]\nUntrustedScript1=" + home.str() + "/nomail.kvt\n"
                                     "UntrustedScriptAllowOnly1=15\n");
        // Gives code 10930 the text "no mail" so the refusal test can match "Error Code = 10930:
        // no mail" word for word.
        home.write("kvr_msg.ini", "[ErrorMsg]\n10930c=no mail\n");
    }

    // Writes the template under home and passes its absolute path as the template parameter.
    // ODBCINI and ODBCSYSINI make ODBC resolve the data source "people" from this home's files.
    CgiResult run(const std::string& name, const std::string& body) {
        const std::string path = home.write(name, body);
        return run_kvrcgi({{"KIVORA_HOME", home.str()},
                           {"ODBCSYSINI", home.str()},
                           {"ODBCINI", home / "odbc.ini"},
                           {"REQUEST_METHOD", "GET"},
                           {"QUERY_STRING", "template=" + path}});
    }

    // Reads every spool file whose name starts with "mail", which skips .keep. The texts are
    // sorted so the result does not depend on directory order and two calls return the same order.
    std::vector<std::string> spooled() {
        std::vector<std::string> texts;
        for (const auto& entry : std::filesystem::directory_iterator(home / "spool"))
            if (entry.path().filename().string().rfind("mail", 0) == 0) texts.push_back(home.read("spool/" + entry.path().filename().string()));
        std::sort(texts.begin(), texts.end());
        return texts;
    }

    TempDir home;
};

// Each of the three rows must yield its own message. Subject and body are both checked for that
// row's name, because the sorted message texts need not follow name order.
TEST_F(MailTagTest, OneMessagePerRowRenderedAgainstItsRow) {
    CgiResult page = run("mail.kvt",
                         "<kivDbQuery name=\"q\" datasource=\"people\" sql=\"select name, mail from p order by name\">"
                         "<kivMail query=\"q\" to=\"#mail#\" from=\"shop@example.com\" subject=\"Hello #name#\">"
                         "Dear #name#,\nthank you.\n</kivMail>sent");
    EXPECT_NE(page.output.find("sent"), std::string::npos) << page.output;
    std::vector<std::string> messages = spooled();
    ASSERT_EQ(messages.size(), 3u);
    for (const char* name : {"Ann", "Bob", "Cy"}) {
        bool found = false;
        for (const std::string& message : messages)
            found = found || (message.find(std::string("Hello ") + name) != std::string::npos &&
                              message.find(std::string("Dear ") + name + ",\nthank you.") != std::string::npos);
        EXPECT_TRUE(found) << name;
    }
}

// With no query attribute, the tag writes exactly one message.
TEST_F(MailTagTest, WithoutAQueryOneMessageIsWritten) {
    run("one.kvt", "<kivMail to=\"a@example.com\" from=\"b@example.com\" subject=\"Hi\">Body</kivMail>");
    ASSERT_EQ(spooled().size(), 1u);
    EXPECT_NE(spooled()[0].find("Body"), std::string::npos);
}

// nomail.kvt is the path listed as UntrustedScript1 in the configuration. The tag becomes an error
// section, the text after it is never written, and the spool stays empty.
TEST_F(MailTagTest, TemplateWithoutTheMailRightIsRefused) {
    CgiResult page = run("nomail.kvt", "<kivMail to=\"a@example.com\" subject=\"Hi\">Body</kivMail>after");
    EXPECT_NE(page.output.find("Error Code = 10930: no mail"), std::string::npos) << page.output;
    EXPECT_EQ(page.output.find("after"), std::string::npos);
    EXPECT_TRUE(spooled().empty());
}

}  // namespace
}  // namespace kivora::test
