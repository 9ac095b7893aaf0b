/*
 * Tests CgiRequest by setting its public fields directly and checking what its methods return.
 * Cookie cases read back the table that split_cookies fills. Lookup cases preload submitted,
 * url_count and uploads: the first url_count slots form the URL scope and the rest the form scope.
 * The CGI-variable case edits the process environment and unsets each name it touched, so later
 * tests don't inherit those values.
 */
#include "engine/cgi/request.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kivora {
namespace {

TEST(CookieSplit, KeepsBlanksInsideNamesAndEqualsInsideValues) {
    CgiRequest request;
    // Blanks before a name or a value are dropped, but a blank before '=' stays in the name, and
    // only the first '=' splits.
    request.split_cookies("  x=1; y = 2;z=a=b");
    ASSERT_EQ(request.cookies.size(), 3u);
    EXPECT_EQ(request.cookies[0].name, "x");
    EXPECT_EQ(request.cookies[0].value, "1");
    EXPECT_EQ(request.cookies[1].name, "y ");
    EXPECT_EQ(request.cookies[1].value, "2");
    EXPECT_EQ(request.cookies[2].name, "z");
    EXPECT_EQ(request.cookies[2].value, "a=b");
}

TEST(CookieSplit, HandlesHeadersWithoutEqualsAndOverlongParts) {
    CgiRequest request;
    request.split_cookies("lonely");
    ASSERT_EQ(request.cookies.size(), 1u);
    EXPECT_EQ(request.cookies[0].name, "lonely");
    EXPECT_EQ(request.cookies[0].value, "");

    CgiRequest cut;
    // Names and values are each cut to 1023 characters rather than rejected.
    cut.split_cookies(std::string(5000, 'n') + "=" + std::string(5000, 'v'));
    ASSERT_EQ(cut.cookies.size(), 1u);
    EXPECT_EQ(cut.cookies[0].name.size(), 1023u);
    EXPECT_EQ(cut.cookies[0].value.size(), 1023u);
}

TEST(CookieSplit, StopsAtTheTableSize) {
    std::string header;
    for (int i = 0; i < 300; ++i) header += "c" + std::to_string(i) + "=v;";
    CgiRequest request;
    request.split_cookies(header);
    EXPECT_EQ(request.cookies.size(), kMaxCookies);
    // A full table refuses new names but still overwrites existing ones, and names are matched
    // without regard to case.
    EXPECT_FALSE(request.set_cookie("new", "x"));
    EXPECT_TRUE(request.set_cookie("C5", "replaced"));
    std::string value;
    ASSERT_TRUE(request.get_cookie("c5", value));
    EXPECT_EQ(value, "replaced");
}

TEST(Output, BufferedTextIsCutIntoBlocksOf1023) {
    CgiRequest request;
    request.buffering = true;
    // 1000 + 1500 = 2500 characters give blocks of 1023, 1023 and 454, so writes are joined before
    // they are cut.
    request.write(std::string(1000, 'a'));
    request.write(std::string(1500, 'b'));
    const auto& blocks = request.output_blocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].size(), 1023u);
    EXPECT_EQ(blocks[1].size(), 1023u);
    EXPECT_EQ(blocks[2].size(), 454u);
    EXPECT_EQ(blocks[0].substr(1000), std::string(23, 'b'));
}

TEST(Lookups, ScopesFindTheirOwnSlotsAndCutValues) {
    CgiRequest request;
    request.submitted = {{"a", "from-url"}, {"a", "from-form"}, {"long", std::string(3000, 'x')}};
    // Only slot 0 is in the URL scope, so the two entries named a don't clash; lookups ignore
    // case.
    request.url_count = 1;
    request.uploads.push_back({"photo", "me.png", "\\Temp\\kvr1", "/tmp/kvr1"});
    std::string value;
    ASSERT_TRUE(request.get_url_variable("A", value));
    EXPECT_EQ(value, "from-url");
    ASSERT_TRUE(request.get_form_variable("a", value));
    EXPECT_EQ(value, "from-form");
    ASSERT_TRUE(request.get_form_variable("long", value));
    EXPECT_EQ(value.size(), 1023u);
    // An upload answers a form lookup with its file name and an upload-path lookup with its third
    // field.
    ASSERT_TRUE(request.get_form_variable("photo", value));
    EXPECT_EQ(value, "me.png");
    ASSERT_TRUE(request.get_upload_path("PHOTO", value));
    EXPECT_EQ(value, "\\Temp\\kvr1");
    // long sits past url_count, so the URL scope doesn't see it.
    EXPECT_FALSE(request.get_url_variable("long", value));
    // The # signs around a name are accepted, and upload fields don't count as submitted
    // variables.
    EXPECT_TRUE(request.is_submitted_variable("#long#"));
    EXPECT_FALSE(request.is_submitted_variable("photo"));
}

TEST(Lookups, CgiVariablesComeFromTheEnvironment) {
    CgiRequest request;
    std::string value;
    unsetenv("SERVER_PORT");
    // Unset variables still count as found: SERVER_PORT reads as "0" and REMOTE_USER as empty;
    // names ignore case.
    ASSERT_TRUE(request.get_cgi_variable("server_port", value));
    EXPECT_EQ(value, "0");
    unsetenv("REMOTE_USER");
    ASSERT_TRUE(request.get_cgi_variable("REMOTE_USER", value));
    EXPECT_EQ(value, "");
    setenv("HTTP_REFERER", "http://example.test/", 1);
    // The short name Referer is accepted, but the raw HTTP_REFERER name is not.
    ASSERT_TRUE(request.get_cgi_variable("Referer", value));
    EXPECT_EQ(value, "http://example.test/");
    EXPECT_FALSE(request.get_cgi_variable("HTTP_REFERER", value));
    setenv("CONTENT_LENGTH", "12abc", 1);
    // Only the leading digits of CONTENT_LENGTH are returned.
    ASSERT_TRUE(request.get_cgi_variable("content_length", value));
    EXPECT_EQ(value, "12");
    unsetenv("CONTENT_LENGTH");
    unsetenv("HTTP_REFERER");
}

}  // namespace
}  // namespace kivora
