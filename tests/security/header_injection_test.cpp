// Values from the request never reach the response header as lines of their
// own: kivLocation and kivCookie refuse CR, LF and NUL in what they write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/security/hostile_site.h"

namespace kivora::test {
namespace {

// Each tries to end the header line and start a header (or the body) of its own.
const std::vector<std::string> kBreakouts = {
    "x%0D%0AX-Evil:%201",          // CR LF
    "x%0AX-Evil:%201",             // LF alone
    "x%0DX-Evil:%201",             // CR alone
    "x%00X-Evil:%201",             // NUL
    "x%0D%0A%0D%0A<b>X-Evil</b>",  // an empty line, then a body
};

class HeaderInjectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        site.write_page("go.kvt", "<kivLocation URL=\"#url.to#\">");
        site.write_page("cookie.kvt",
                        "<kivCookie Name=\"#url.n#\" Value=\"#url.v#\" Expires=\"#url.e#\">set");
    }

    // The response's header carries no line that the request wrote.
    static void expect_no_injected_line(const CgiResult& result) {
        EXPECT_EQ(result.exit_status, 0);
        const std::string header = header_of(result.output);
        EXPECT_EQ(header.find("\nX-Evil"), std::string::npos) << result.output;
        EXPECT_EQ(header.find('\r'), std::string::npos) << result.output;
        EXPECT_EQ(header.find('\0'), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("<b>X-Evil</b>"), std::string::npos) << result.output;
    }

    HostileSite site;
};

TEST_F(HeaderInjectionTest, RedirectTargetCannotAddHeaderLines) {
    EXPECT_EQ(header_of(site.get("template=/go.kvt&to=/welcome").output), "Location:/welcome\n");
    for (const std::string& value : kBreakouts) {
        SCOPED_TRACE(value);
        expect_no_injected_line(site.get("template=/go.kvt&to=" + value));
    }
}

TEST_F(HeaderInjectionTest, CookieNameValueAndExpiryCannotAddHeaderLines) {
    EXPECT_NE(site.get("template=/cookie.kvt&n=a&v=b&e=1").output.find("Set-Cookie:a=b;expires="),
              std::string::npos);
    for (const std::string& value : kBreakouts) {
        for (const std::string& query : {"&n=" + value + "&v=b&e=1", "&n=a&v=" + value + "&e=1",
                                         "&n=a&v=b&e=" + value}) {
            SCOPED_TRACE(query);
            expect_no_injected_line(site.get("template=/cookie.kvt" + query));
        }
    }
}

}  // namespace
}  // namespace kivora::test
