// The request driver end to end: kvrcgi started as a web server would start it.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/run_cgi.h"
#include "tests/support/temp_dir.h"

namespace kivora::test {
namespace {

// Each test gets a fresh temporary home. SetUp creates the log directory through log/.keep, and
// site/page.html, a plain file whose own text already begins with a header. Tests that need a
// configuration call configure before get.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        home.write("log/.keep", "");
        home.write("site/page.html", "Content-type: text/plain\n\nplain page\n");
    }

    // Plain files are served only from a template directory: site/ is one.
    void configure(const std::string& extra_log_keys = "", const std::string& catalogue = "") {
        // Writes a kvrsvr.ini that maps the logical \site to the physical site directory and logs
        // at level 1 into log/. [Log] is the last section, so extra_log_keys land in it.
        // kvr_msg.ini gets the catalogue under [ErrorMsg]; with an empty catalogue that section
        // has no entries.
        home.write("kvrsvr.ini", "[Template]\nTmpLogicalPath1=\\site\nTmpPhysicalPath1=" + home / "site" +
                                     "\n[Log]\nLogLevel=1\nLogFilePath=" + home / "log" + "\n" + extra_log_keys);
        home.write("kvr_msg.ini", "[ErrorMsg]\n" + catalogue);
    }

    CgiResult get(const std::string& query, std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> env{{"KIVORA_HOME", home.str()},
                                               {"REQUEST_METHOD", "GET"},
                                               {"QUERY_STRING", query},
                                               {"GATEWAY_INTERFACE", "CGI/1.1"}};
        // Entries in extra are applied after the defaults, so they can replace QUERY_STRING or
        // REQUEST_METHOD as well as add variables.
        for (auto& [k, v] : extra) env[k] = v;
        return run_kvrcgi(env);
    }

    std::string log_text() { return home.read("log/kivora.log"); }

    TempDir home;
};

// The file's bytes are sent as they are and the driver adds no Content-type of its own, so the
// file's first line is the only header.
TEST_F(DriverTest, PlainFileIsCopiedWithoutAnyHeaderOfItsOwn) {
    configure();
    CgiResult result = get("template=" + home / "site/page.html");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, "Content-type: text/plain\n\nplain page\n");
}

TEST_F(DriverTest, MissingTemplateGivesTheCataloguePage) {
    // An empty query names no template, which gives code 10220. Its c, e and t entries fill the
    // message, explanation and troubleshooting parts of the page.
    configure("", "10220c=No template here\n10220e=Explained\n10220t=Try again\n");
    CgiResult result = get("");
    EXPECT_EQ(result.output,
              "Content-type: text/html\n\n"
              "<HR><H2> Kivora&#153 Encountered Error(s) While Processing Request </H2><TABLE BORDER><TR><TD>\n"
              "<h3>Error Message:</h3><p>\nError Code = 10220: No template here"
              "<h3>Explanation:</h3><p>\nExplained"
              "<h3>Troubleshooting Information:</h3><p>\nTry again"
              "\n</TD></TR></TABLE> Please inform the "
              "<A HREF=\"mailto:webmaster@localhost\">site administrator</A> \n"
              "that this error has occurred (be sure to include the contents of this page in your message to the "
              "administrator). <HR>\n</HTML>");
}

TEST_F(DriverTest, MissingTemplateWithoutCatalogueTextGivesTheShortText) {
    configure("EchoTime=1\n");
    CgiResult result = get("template=/no/such/file.html");
    // No echo block follows a failed plain-file send.
    EXPECT_EQ(result.output, "Content-type: text/html\n\nNo Template file specified<BR></HTML>");
}

// 600 query variables are more than the driver accepts: the request ends with the initialisation
// failure page, and the same text is logged with an Error: prefix.
TEST_F(DriverTest, TooManyVariablesFailInitialisation) {
    configure();
    std::string query;
    for (int i = 0; i < 600; ++i) query += "v" + std::to_string(i) + "=x&";
    CgiResult result = get(query);
    EXPECT_EQ(result.output, "Content-type: text/html\n\nCGI Initialization fail<BR></HTML>");
    EXPECT_NE(log_text().find("Error:CGI Initialization fail\n"), std::string::npos);
}

// Each Echo key adds one block after the page. The execution time itself is not checked, and the
// connection and SQL times are 0 in the expected text. Form values are shown after evaluation:
// currentdate() becomes a date, cgi.remote_addr becomes the REMOTE_ADDR value, and cgi.nothing,
// which names no CGI variable, stays as written.
TEST_F(DriverTest, EchoBlockFollowsThePageInItsOrder) {
    configure("EchoTime=1\nEchoTimeSQL=1\nEchoSQL=1\nEchoCGI=1\nEchoForm=1\n");
    CgiResult result = get("template=" + home / "site/page.html" + "&when=currentdate()&who=cgi.remote_addr&keep=cgi.nothing",
                           {{"REMOTE_ADDR", "192.0.2.7"}, {"HTTP_COOKIE", "c=1"}, {"SERVER_PORT", "8080"}});
    std::string expected_start = "Content-type: text/plain\n\nplain page\n<HR><BR><B>Execution Time:</B><BR> ";
    ASSERT_EQ(result.output.substr(0, expected_start.size()), expected_start);
    std::regex layout(
        "milliseconds<BR>\n"
        "<HR><BR><B>ODBC Connection Time:</B><BR> 0 milliseconds<BR>\n"
        "<HR><BR><B>SQL Execution Time:</B><BR> 0 milliseconds<BR>\n"
        "<HR><BR><B>Parameters</B><BR>\n"
        "<BR><B>The CGI Variables:</B><BR>GATEWAY_INTERFACE=CGI/1.1<BR>SERVER_PORT=8080<BR>REQUEST_METHOD=GET<BR>"
        "NUMBER_OF_PROCESSORS=0<BR>QUERY_STRING=.*<BR>REMOTE_ADDR=192.0.2.7<BR>CONTENT_LENGTH=0<BR>"
        "<BR><B>The URL and Form Variables:</B><BR>template=[^<]*page.html<BR>"
        "when=[0-9]{4}-[0-9]{2}-[0-9]{2}<BR>who=192.0.2.7<BR>keep=cgi.nothing<BR>"
        "<BR><B>The Cookie Variables:</B><BR>c=1<BR>$");
    EXPECT_TRUE(std::regex_search(result.output, layout)) << result.output;
}

// The regex is anchored at both ends, so at level 1 exactly these five lines are logged, in this
// order.
TEST_F(DriverTest, LogsTheCourseOfTheRequest) {
    configure();
    get("template=" + home / "site/page.html");
    std::regex course(
        "^Finish reading kvrsvr.ini\nCGI starting time=[0-9]{2}:[0-9]{2}:[0-9]{2}\n"
        "CGI Initialization Finished\nForm variable's Instantiation Finished\n---End All---\n$");
    EXPECT_TRUE(std::regex_search(log_text(), course)) << log_text();
}

TEST_F(DriverTest, BadBodiesAndHeadersNeverBreakTheRequest) {
    configure("EchoForm=1\n");
    std::map<std::string, std::string> env{{"KIVORA_HOME", home.str()},
                                           {"REQUEST_METHOD", "POST"},
                                           {"QUERY_STRING", "template=" + home / "site/page.html"},
                                           {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                                           {"HTTP_COOKIE", "no-equals-sign"}};
    env["CONTENT_LENGTH"] = "1000";  // more than arrives
    CgiResult short_body = run_kvrcgi(env, "a=1&b=2");
    // A short body is read as far as it goes, and a cookie without = becomes a name with an empty
    // value.
    EXPECT_NE(short_body.output.find("a=1<BR>b=2<BR>"), std::string::npos) << short_body.output;
    EXPECT_NE(short_body.output.find("no-equals-sign=<BR>"), std::string::npos);

    env["CONTENT_LENGTH"] = "3xyz";  // digits up to the first non-digit
    CgiResult odd_length = run_kvrcgi(env, "a=1&b=2");
    // With a length of 3 only "a=1" is read, so the cookie block follows a=1 directly and b never
    // appears.
    EXPECT_NE(odd_length.output.find("a=1<BR><BR><B>The Cookie"), std::string::npos) << odd_length.output;

    env["CONTENT_LENGTH"] = "99999999999999999999";  // absurd: refused, not allocated
    CgiResult huge = run_kvrcgi(env, "a=1");
    EXPECT_EQ(huge.output, "Content-type: text/html\n\nCGI Initialization fail<BR></HTML>");

    env["REQUEST_METHOD"] = "post";  // the method test is case-sensitive: no body is read
    env["CONTENT_LENGTH"] = "7";
    CgiResult lower = run_kvrcgi(env, "a=1&b=2");
    EXPECT_EQ(lower.output.find("a=1<BR>"), std::string::npos);
}

TEST_F(DriverTest, OverlongQueryStringIsServed) {
    configure();
    CgiResult result = get("template=" + home / "site/page.html" + "&big=" + std::string(120000, 'x'));
    EXPECT_EQ(result.output, "Content-type: text/plain\n\nplain page\n");
}

// With KIVORA_HOME pointing at a missing directory no kvrsvr.ini is read, yet a .kvt template
// named by its absolute path still runs and gets a text/html header.
TEST_F(DriverTest, MissingHomeDirectoryAndUnwritableLogStillServe) {
    home.write("site/page.kvt", "<p>template page</p>");
    CgiResult no_home = run_kvrcgi({{"KIVORA_HOME", home / "absent"},
                                    {"REQUEST_METHOD", "GET"},
                                    {"QUERY_STRING", "template=" + home / "site/page.kvt"}});
    EXPECT_EQ(no_home.output, "Content-type: text/html\n\n<p>template page</p>");

    // LogFilePath names a regular file rather than a directory, so no log can be written there;
    // the page is still served.
    home.write("kvrsvr.ini", "[Template]\nTmpLogicalPath1=\\site\nTmpPhysicalPath1=" + home / "site" +
                                 "\n[Log]\nLogLevel=1\nLogFilePath=" + home / "site/page.html" + "\n");
    CgiResult bad_log = get("template=" + home / "site/page.html");
    EXPECT_EQ(bad_log.output, "Content-type: text/plain\n\nplain page\n");
}

}  // namespace
}  // namespace kivora::test
