#include "engine/template/header_tags.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "engine/core/log.h"
#include "engine/expr/char_class.h"
#include "engine/template/evaluation.h"
#include "engine/template/substitution.h"

namespace kivora {
namespace {

constexpr std::size_t kCookieValueChars = 2047;   // a cookie value as read from the tag
constexpr std::size_t kHeaderLineChars = 1023;    // one Set-Cookie line, its line feed included
constexpr long long kMaxExpiryDays = 3'000'000;   // beyond this no year of four digits is reached
constexpr int kNeverYears = 30;                   // "Never" is this many years on
constexpr int kFirstYear = 1;                     // years an HTTP date can carry
constexpr int kLastYear = 9999;

bool read_token(ExprScanner& scanner, std::string& token) {
    return scanner.next_token(token) != TokenCode::End;
}

void log_line(int level, std::string_view label, std::string_view text) {
    if (!log_enabled(level)) return;
    std::string message(label);
    message.append(text).append("\n");
    log(level, message);
}

// CR or LF in header text would end the header line early and let the rest
// pose as header lines of its own (or as the body); a NUL byte cuts the line
// short in many servers. None may reach a header.
bool breaks_header_line(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// ---------------------------------------------------------------------------
// Calendar arithmetic on day numbers (days since 1970-01-01), proleptic
// Gregorian, valid far beyond the years a cookie date can carry.

long long days_from_civil(long long year, int month, int day) {
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long year_of_era = year - era * 400;
    const long long day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

CalendarDate civil_from_days(long long days, long long& year) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long day_of_era = days - era * 146097;
    const long long year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const long long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const long long shifted_month = (5 * day_of_year + 2) / 153;
    CalendarDate date;
    date.day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    date.month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    year = year_of_era + era * 400 + (date.month <= 2);
    return date;
}

int weekday_of(long long days) {  // 0 Sunday
    return static_cast<int>(days >= -4 ? (days + 4) % 7 : (days + 5) % 7 + 6);
}

// The HTTP date of the start of a day; false for a year of more than four digits.
bool http_date(long long days, std::string& out) {
    static constexpr std::array<const char*, 7> kWeekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    long long year = 0;
    const CalendarDate date = civil_from_days(days, year);
    if (year < kFirstYear || year > kLastYear) return false;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04lld 00:00:00 GMT", kWeekdays[weekday_of(days)], date.day,
                  kMonths[date.month - 1], year);
    out = text;
    return true;
}

CalendarDate local_today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// What an expires value asks for.
enum class ExpiryKind { Days, Yesterday, Never, Text };

ExpiryKind expiry_kind(std::string_view text) {
    if (is_integer_text(text)) return ExpiryKind::Days;
    if (iequals(text, "Now")) return ExpiryKind::Yesterday;
    if (iequals(text, "Never")) return ExpiryKind::Never;
    return ExpiryKind::Text;
}

bool parse_day_count(const std::string& text, long long& days) {
    errno = 0;
    char* end = nullptr;
    days = std::strtoll(text.c_str(), &end, 10);
    return errno != ERANGE && days >= -kMaxExpiryDays && days <= kMaxExpiryDays;
}

// ---------------------------------------------------------------------------
// kivCookie attributes

struct CookieAttributes {
    std::string name;
    std::string value;
    std::string expires;
    bool secure = false;
};

// Reads "=" and a value, and expands the value's references into at most
// `expanded_capacity` - 1 characters.
bool read_assigned_value(TagCall& call, std::size_t read_capacity, std::size_t expanded_capacity, std::string& value) {
    std::string token;
    if (!read_token(call.scanner, token) || token != "=") return false;
    if (call.scanner.next_value_token(false, value, read_capacity) == TokenCode::End) return false;
    return substitute_expressions(call.engine, false, value, expanded_capacity);
}

bool read_cookie_attributes(TagCall& call, CookieAttributes& cookie) {
    std::string token;
    for (;;) {
        if (!read_token(call.scanner, token)) return false;
        if (token == ">") return true;
        if (iequals(token, "name")) {
            if (!read_assigned_value(call, kValueCapacity, kValueCapacity, cookie.name)) return false;
        } else if (iequals(token, "value")) {
            if (!read_assigned_value(call, kCookieValueChars + 1, kValueCapacity, cookie.value)) return false;
        } else if (iequals(token, "expires")) {
            if (!read_assigned_value(call, kValueCapacity, kValueCapacity, cookie.expires)) return false;
            if (!format_cookie_expiry(cookie.expires, kValueCapacity)) return false;
        } else if (iequals(token, "secure")) {
            cookie.secure = true;
        }
    }
}

std::string cookie_line(const CookieAttributes& cookie) {
    std::string line = "Set-Cookie:" + cookie.name + "=" + cookie.value;
    if (!cookie.expires.empty()) line += ";expires=" + cookie.expires;
    if (cookie.secure) line += ";secure";
    line += "\n";
    return line;
}

}  // namespace

bool format_cookie_expiry(std::string& text, std::size_t capacity, const CalendarDate& today) {
    const long long today_days = days_from_civil(today.year, today.month, today.day);
    long long days = 0;
    switch (expiry_kind(text)) {
        case ExpiryKind::Text:
            return true;
        case ExpiryKind::Days: {
            long long count = 0;
            if (!parse_day_count(text, count)) return false;
            days = today_days + count;
            break;
        }
        case ExpiryKind::Yesterday:
            days = today_days - 1;
            break;
        case ExpiryKind::Never:
            // February 29th thirty years on may not exist: it becomes March 1st.
            days = days_from_civil(static_cast<long long>(today.year) + kNeverYears, today.month, today.day);
            break;
    }
    std::string date;
    if (!http_date(days, date) || date.size() + 1 > capacity) return false;
    text = std::move(date);
    return true;
}

bool format_cookie_expiry(std::string& text, std::size_t capacity) {
    return format_cookie_expiry(text, capacity, local_today());
}

// <kivLocation URL = url>: records the redirect. The executing block ends
// behind the tag (the tag table says so).
BlockResult kiv_location(TagCall& call) {
    log(kLogTrace, "Meet KivLocation\n");
    ExprScanner& scanner = call.scanner;
    std::string word, token, url;
    if (scanner.next_value_token(false, word, kValueCapacity) == TokenCode::End || !iequals(word, "URL"))
        return BlockResult::Failed;
    if (!read_token(scanner, token) || token != "=") return BlockResult::Failed;
    if (scanner.next_value_token(false, url, kValueCapacity) == TokenCode::End) return BlockResult::Failed;
    if (!substitute_expressions(call.engine, false, url, kValueCapacity)) return BlockResult::Failed;
    if (breaks_header_line(url)) {
        log(kLogError, "Error: kivLocation refused: the URL contains a line break or NUL\n");
        return BlockResult::Failed;
    }
    log_line(kLogTrace, "URL=", url);
    read_token(scanner, token);  // the ">"
    call.engine.location_text = "Location:" + url + "\n\n";
    return BlockResult::Completed;
}

BlockResult kiv_cookie(TagCall& call) {
    log(kLogTrace, "Meet KivCookie\n");
    CookieAttributes cookie;
    if (!read_cookie_attributes(call, cookie)) return BlockResult::Failed;
    if (cookie.name.empty() || cookie.value.empty()) return BlockResult::Failed;
    if (breaks_header_line(cookie.name) || breaks_header_line(cookie.value) || breaks_header_line(cookie.expires)) {
        log(kLogError, "Error: kivCookie refused: a name, value or expiry contains a line break or NUL\n");
        return BlockResult::Failed;
    }
    const std::string line = cookie_line(cookie);
    if (line.size() > kHeaderLineChars) {
        log(kLogError, "Error: kivCookie refused: the Set-Cookie line is longer than " +
                           std::to_string(kHeaderLineChars) + " characters\n");
        return BlockResult::Failed;
    }
    // A full cookie table keeps the cookie from later references of this
    // request; the browser still receives it.
    if (!call.engine.request.set_cookie(cookie.name, cookie.value))
        log_line(kLogWarning, "Warning: cookie table full, not visible to this request: ", cookie.name);
    Engine& engine = call.engine;
    if (engine.cookie_text) *engine.cookie_text += line;
    else engine.cookie_text = line;
    log_line(kLogTrace, "Cookie Statement: ", *engine.cookie_text);
    return BlockResult::Completed;
}

}  // namespace kivora
