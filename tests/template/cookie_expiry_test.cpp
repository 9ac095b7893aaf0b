// Cookie expiry values turned into HTTP dates.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "engine/template/header_tags.h"

namespace kivora {
namespace {

// Large enough for every date string here; the failure caused by a capacity of 10 is tested
// separately.
constexpr std::size_t kCapacity = 1024;

TEST(CookieExpiryTest, DaysNowNeverAndText) {
    // A fixed date keeps the expected strings stable. Traced cases: 30 Dec 1996 plus 7 days is
    // Mon, 06 Jan 1997; "now" gives the day before today; NEVER gives the same day 30 years on;
    // text that is not a number or a keyword is kept as it is.
    const CalendarDate today{1996, 12, 30};
    struct Case {
        const char* expires;
        const char* date;
    };
    for (const Case& c : std::vector<Case>{
             {"7", "Mon, 06 Jan 1997 00:00:00 GMT"},
             {"+3", "Thu, 02 Jan 1997 00:00:00 GMT"},
             {"-40", "Wed, 20 Nov 1996 00:00:00 GMT"},
             {"0", "Mon, 30 Dec 1996 00:00:00 GMT"},
             {"now", "Sun, 29 Dec 1996 00:00:00 GMT"},
             {"NEVER", "Wed, 30 Dec 2026 00:00:00 GMT"},
             {"Tue, 01 Jun 2100 10:00:00 GMT", "Tue, 01 Jun 2100 10:00:00 GMT"},
             {"tomorrow", "tomorrow"},
             {"", ""},
         }) {
        std::string text = c.expires;
        EXPECT_TRUE(format_cookie_expiry(text, kCapacity, today)) << c.expires;
        EXPECT_EQ(text, c.date) << c.expires;
    }
}

TEST(CookieExpiryTest, LeapDayNeverBecomesMarchFirst) {
    std::string text = "Never";
    // 2024-02-29 plus 30 years would be 29 Feb 2054, which does not exist, so the date moves to 1
    // March.
    ASSERT_TRUE(format_cookie_expiry(text, kCapacity, CalendarDate{2024, 2, 29}));
    EXPECT_EQ(text, "Sun, 01 Mar 2054 00:00:00 GMT");
}

TEST(CookieExpiryTest, DatesThatCannotBeWrittenFail) {
    const CalendarDate today{1996, 12, 30};
    // Values too large to parse, or too far from today to write, fail and leave the text
    // unchanged.
    for (const char* expires : {"99999999999999999999", "3000000", "-800000"}) {
        std::string text = expires;
        EXPECT_FALSE(format_cookie_expiry(text, kCapacity, today)) << expires;
        EXPECT_EQ(text, expires);
    }
    std::string small = "7";
    // A capacity of 10 cannot hold the 29-character date, so the call fails.
    EXPECT_FALSE(format_cookie_expiry(small, 10, today));
}

TEST(CookieExpiryTest, TodayIsTheLocalDate) {
    std::string text = "1";
    // Without a date, the local date is used; since it varies, only the date's shape is checked.
    ASSERT_TRUE(format_cookie_expiry(text, kCapacity));
    EXPECT_TRUE(std::regex_match(text, std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-3][0-9] [A-Z][a-z]{2} "
                                                  "20[0-9]{2} 00:00:00 GMT")))
        << text;
}

}  // namespace
}  // namespace kivora
