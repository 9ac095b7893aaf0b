// The demo's template pages served through a real lighttpd, asked for by
// curl as a browser would: a cookie that counts visits across requests, a
// redirect that the client follows, an include and a page of loops.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "tests/support/lighttpd_server.h"
#include "tests/support/temp_dir.h"

namespace kivora::test {
namespace {

std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Headers and body of one request; `options` go to curl as written.
std::string curl(const std::string& options, const std::string& url) {
    const std::string command = "curl -s -i --max-time 20 " + options + " " + shell_quoted(url);
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        ::pclose(pipe);
    }
    return out;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The demo site: its templates through the logical path "\", its static
// files as document root, and /kv/NAME rewritten to the engine as the
// demo's own configuration does.
class LighttpdTemplateTest : public ::testing::Test {
protected:
    LighttpdTemplateTest()
        : server_({.document_root = std::string(KIVORA_SOURCE_DIR) + "/examples/site",
                   .environment = {{"KIVORA_HOME", home_.str()}},
                   .extra_config = {"server.modules += (\"mod_rewrite\")",
                                    "url.rewrite-once = (\"^/kv/([^?]*)\\?(.*)$\" => "
                                    "\"/cgi-bin/kvrcgi?template=/$1&$2\", \"^/kv/([^?]*)$\" => "
                                    "\"/cgi-bin/kvrcgi?template=/$1\")"}}) {}

    void SetUp() override {
        ASSERT_TRUE(server_.running()) << server_.error_log();
        home_.write("log/.keep", "");
        home_.write("kvrsvr.ini", "[Template]\nTmpLogicalPath1=\\\nTmpPhysicalPath1=" + std::string(KIVORA_SOURCE_DIR) +
                                      "/examples/templates\n[Log]\nLogLevel=3\nLogFilePath=" + home_ / "log" + "\n");
    }

    std::string url(const std::string& path) const { return server_.url(path); }

    TempDir home_;  // made before the server, whose CGI environment names it
    LighttpdServer server_;
};

TEST_F(LighttpdTemplateTest, CookieCountsVisitsAcrossRequests) {
    const std::string jar = "-b " + shell_quoted(home_ / "jar") + " -c " + shell_quoted(home_ / "jar");
    const std::regex set_cookie(
        "\r\nSet-Cookie: ?visits=([0-9]+);expires=[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} 00:00:00 GMT\r\n");
    for (int visit = 1; visit <= 3; ++visit) {
        SCOPED_TRACE("visit " + std::to_string(visit));
        const std::string response = curl(jar, url("/kv/visits.kvt"));
        ASSERT_EQ(response.rfind("HTTP/1.1 200", 0), 0u) << response;
        std::smatch match;
        ASSERT_TRUE(std::regex_search(response, match, set_cookie)) << response;
        EXPECT_EQ(match[1], std::to_string(visit));
        if (visit == 1) {
            EXPECT_NE(response.find("This is your first visit."), std::string::npos);
        } else {
            EXPECT_NE(response.find("Welcome back."), std::string::npos);
            EXPECT_EQ(count_of(response, "&#9679;"), static_cast<std::size_t>(visit));
        }
    }
}

TEST_F(LighttpdTemplateTest, RedirectIsFollowedToTheNextPage) {
    const std::string redirect = curl("", url("/kv/redirect.kvt"));
    EXPECT_EQ(redirect.rfind("HTTP/1.1 302", 0), 0u) << redirect;
    EXPECT_NE(redirect.find("\r\nLocation: /kv/loops.kvt\r\n"), std::string::npos) << redirect;
    EXPECT_EQ(redirect.find("You should not see this"), std::string::npos);

    const std::string followed = curl("-L", url("/kv/redirect.kvt"));
    EXPECT_NE(followed.find("HTTP/1.1 200"), std::string::npos) << followed;
    EXPECT_NE(followed.find("<h1>Loops and conditions</h1>"), std::string::npos);
    EXPECT_EQ(count_of(followed, "&#9632;"), 21u);  // the staircase of six rows
    EXPECT_NE(followed.find("<span class=\"word\">FizzBuzz</span></p>"), std::string::npos);
}

TEST_F(LighttpdTemplateTest, IncludeAndTheFirstPage) {
    const std::string include = curl("", url("/kv/include.kvt"));
    EXPECT_EQ(include.rfind("HTTP/1.1 200", 0), 0u) << include;
    EXPECT_EQ(count_of(include, "A fragment for guests."), 4u);

    const std::string hello = curl("", url("/kv/hello.kvt?name=visitor"));
    EXPECT_NE(hello.find("Hello, visitor"), std::string::npos) << hello;
    EXPECT_NE(curl("", url("/kv/hello.kvt")).find("Hello, stranger"), std::string::npos);
}

}  // namespace
}  // namespace kivora::test
