// Date and time functions. Moments are broken-down local times converted by
// mktime in the process's time zone (TZ); dates travel as texts, canonically
// "YYYY-MM-DD HH:MM:SS".
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/expr/char_class.h"
#include "engine/expr/function_call.h"

namespace kivora::builtin {
namespace {

constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December",
};
constexpr int kMay = 5;
constexpr int kFebruary = 2;
constexpr std::size_t kMinMonthWordChars = 3;
constexpr std::int32_t kMaxYear = 9999;
constexpr std::int32_t kCenturyBase = 1900;  // years below 100 count from here; tm_year too
constexpr std::array<int, 12> kDaysInMonth = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr std::int32_t kHoursPerHalfDay = 12;
constexpr std::int32_t kMaxHour = 23;
constexpr std::int32_t kMaxMinuteOrSecond = 59;
constexpr int kDatePrefixTokens = 5;  // year, '-', month, '-', day

std::tm local_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return parts;
}

bool contains_ignoring_case(std::string_view text, std::string_view part) {
    return find_text(text, part, 0, true) != std::string_view::npos;
}

// The month a word names: the first month whose name equals it or contains
// it (letter case ignored); May only as the whole word. 0 when none.
int month_of_word(std::string_view word) {
    if (word.size() < kMinMonthWordChars) return 0;
    for (std::size_t i = 0; i < kMonthNames.size(); ++i) {
        const int month = static_cast<int>(i) + 1;
        if (iequals(kMonthNames[i], word) || (month != kMay && contains_ignoring_case(kMonthNames[i], word)))
            return month;
    }
    return 0;
}

// The month of a full month name only; 0 when none.
int month_of_full_name(std::string_view word) {
    for (std::size_t i = 0; i < kMonthNames.size(); ++i)
        if (iequals(kMonthNames[i], word)) return static_cast<int>(i) + 1;
    return 0;
}

// Day ranges without a century rule: February has 29 days in every year
// divisible by 4 (a year below 100 counting from 1900).
bool is_valid_day(std::int64_t day, std::int64_t month, std::int64_t year) {
    if (month < 1 || month > 12 || year < 0 || year > kMaxYear || day < 1) return false;
    if (year < 100) year += kCenturyBase;
    int days = kDaysInMonth[static_cast<std::size_t>(month - 1)];
    if (month == kFebruary && year % 4 != 0) days = 28;
    return day <= days;
}

// One element of a date text: a number or a month name.
struct DateElement {
    std::optional<std::int32_t> number;
    int month_name = 0;  // 1-12 when the element is a month name

    bool is_month() const { return month_name != 0 || (number && *number >= 1 && *number <= 12); }
    std::int64_t month() const { return month_name != 0 ? month_name : *number; }
    bool is_year() const { return number && *number >= 0 && *number <= kMaxYear; }
    bool is_day_of(const DateElement& month_element, std::int64_t year) const {
        return number && month_element.is_month() && is_valid_day(*number, month_element.month(), year);
    }
};

bool is_date_separator(std::string_view token) { return token == "/" || token == "-" || token == ","; }

// Two or three elements, with an optional '/', '-' or ',' between them.
std::optional<std::vector<DateElement>> date_elements(std::string_view text) {
    ExprScanner scanner(text);
    scanner.hash_mode = -1;
    std::vector<DateElement> elements;
    std::string token;
    int month_names = 0;
    TokenCode code = scanner.next_signed_token(false, token);
    while (code != TokenCode::End) {
        if (elements.size() == 3) return std::nullopt;
        DateElement element;
        if (is_integer_text(token)) {
            element.number = integer_value(token);
        } else {
            element.month_name = month_of_word(token);
            if (element.month_name == 0 || ++month_names > 1) return std::nullopt;
        }
        elements.push_back(element);
        code = scanner.next_token(token);
        if (code != TokenCode::End && is_date_separator(token)) {
            code = scanner.next_token(token);
            if (code == TokenCode::End) return std::nullopt;  // a separator with nothing behind it
        }
    }
    if (elements.size() < 2) return std::nullopt;
    return elements;
}

bool is_date_text(std::string_view text) {
    std::optional<std::vector<DateElement>> elements = date_elements(text);
    if (!elements) return false;
    const std::vector<DateElement>& e = *elements;
    if (e.size() == 3) {
        return (e[0].is_month() && e[2].is_year() && e[1].is_day_of(e[0], *e[2].number)) ||
               (e[1].is_month() && e[2].is_year() && e[0].is_day_of(e[1], *e[2].number)) ||
               (e[0].is_year() && e[1].is_month() && e[2].is_day_of(e[1], *e[0].number));
    }
    const std::int64_t this_year = local_now().tm_year + kCenturyBase;
    return (e[0].is_month() && e[1].is_day_of(e[0], this_year)) ||
           (e[1].is_month() && e[0].is_day_of(e[1], this_year)) || (e[0].is_year() && e[1].is_month()) ||
           (e[1].is_year() && e[0].is_month());
}

bool is_meridiem(std::string_view token) { return iequals(token, "AM") || iequals(token, "PM"); }

bool integer_in_range(std::string_view token, std::int32_t low, std::int32_t high) {
    std::optional<std::int32_t> number = integer_value(token);
    return number && *number >= low && *number <= high;
}

// hour ':' minutes [':' seconds] [AM|PM], with '.' standing for ':'.
bool is_time_text(std::string text) {
    for (char& c : text)
        if (c == '.') c = ':';
    ExprScanner scanner(text);
    scanner.hash_mode = -1;
    std::string token;
    if (scanner.next_signed_token(false, token) == TokenCode::End || !integer_in_range(token, 0, kMaxHour))
        return false;
    if (scanner.next_token(token) == TokenCode::End || token != ":") return false;
    if (scanner.next_token(token) == TokenCode::End || !integer_in_range(token, 0, kMaxMinuteOrSecond)) return false;
    if (scanner.next_token(token) == TokenCode::End || is_meridiem(token)) return true;
    if (token != ":") return false;
    if (scanner.next_token(token) == TokenCode::End || !integer_in_range(token, 0, kMaxMinuteOrSecond)) return false;
    return scanner.next_token(token) == TokenCode::End || is_meridiem(token);
}

// "Jan. 5, 1996" reads as "Jan 5, 1996": a '.' token right behind a month
// name goes (and so does every further one).
std::string without_month_points(const std::string& text) {
    ExprScanner scanner(text);
    scanner.hash_mode = -1;
    std::vector<std::size_t> points;
    std::string token;
    bool after_month = false;
    while (scanner.next_token(token) != TokenCode::End) {
        if (after_month && token == ".") {
            points.push_back(scanner.token_start);
            continue;
        }
        after_month = month_of_word(token) != 0;
    }
    std::string out = text;
    for (auto at = points.rbegin(); at != points.rend(); ++at) out.erase(*at, 1);
    return out;
}

bool is_date_or_time(const std::string& text) {
    const std::size_t mark = std::min(text.find('.'), text.find(':'));
    if (mark == std::string::npos)
        return !contains_ignoring_case(text, "AM") && !contains_ignoring_case(text, "PM") && is_date_text(text);
    if (mark == 0) return false;
    const std::size_t blank = text.find_last_of(" \t", mark - 1);
    if (blank == std::string::npos) return is_time_text(text);
    return is_date_text(std::string_view(text).substr(0, blank)) && is_time_text(text.substr(blank + 1));
}

// Reads the tokens of a date or time text one at a time.
class DateTokens {
public:
    explicit DateTokens(std::string_view text) : scanner_(text) { scanner_.hash_mode = -1; }
    // The next token; false at the end of the text.
    bool next(std::string& token) { return scanner_.next_token(token) != TokenCode::End; }
    bool skip() {
        std::string token;
        return next(token);
    }
    // The next token as an integer text.
    std::optional<std::int32_t> integer() {
        std::string token;
        return next(token) ? integer_value(token) : std::nullopt;
    }
    // The next token read as "%d" reads it.
    std::optional<std::int32_t> scanned() {
        std::string token;
        return next(token) ? scan_long(token) : std::nullopt;
    }

private:
    ExprScanner scanner_;
};

int tm_field(std::int64_t number) {
    return static_cast<int>(std::clamp<std::int64_t>(number, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

// The rest of "HH:MM:SS" behind the hour and its ':': minutes, one token
// (not examined), seconds.
bool read_minutes_seconds(DateTokens& tokens, std::int32_t hour, std::tm& moment) {
    std::optional<std::int32_t> minute = tokens.integer();
    if (!minute || !tokens.skip()) return false;
    std::optional<std::int32_t> second = tokens.integer();
    if (!second) return false;
    moment.tm_hour = hour;
    moment.tm_min = *minute;
    moment.tm_sec = *second;
    return true;
}

// "YYYY-MM-DD [HH:MM:SS]" or "HH:MM:SS", over the current local date and
// time. The current DST flag is kept, so two dates differ by whole days.
std::optional<std::time_t> read_moment(std::string_view text) {
    std::tm moment = local_now();
    DateTokens tokens(text);
    std::optional<std::int32_t> first = tokens.integer();
    std::string token;
    if (!first || !tokens.next(token)) return std::nullopt;
    if (token == "-") {
        std::optional<std::int32_t> month = tokens.integer();
        if (!month || !tokens.skip()) return std::nullopt;
        std::optional<std::int32_t> day = tokens.integer();
        if (!day) return std::nullopt;
        moment.tm_year = tm_field(std::int64_t{*first} - kCenturyBase);
        moment.tm_mon = tm_field(std::int64_t{*month} - 1);
        moment.tm_mday = *day;
        if (tokens.next(token)) {
            std::optional<std::int32_t> hour = integer_value(token);
            if (!hour || !tokens.next(token) || token != ":" || !read_minutes_seconds(tokens, *hour, moment))
                return std::nullopt;
        }
    } else if (token != ":" || !read_minutes_seconds(tokens, *first, moment)) {
        return std::nullopt;
    }
    const std::time_t point = std::mktime(&moment);
    if (point == static_cast<std::time_t>(-1)) return std::nullopt;
    return point;
}

struct DateDiffUnit {
    std::string_view name;
    double seconds;
};

constexpr DateDiffUnit kDateDiffUnits[] = {{"d", 86400}, {"h", 3600}, {"n", 60}, {"s", 1}};

std::string two_digits(std::int64_t number) {
    char text[32];
    std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(number));
    return text;
}

}  // namespace

bool current_date_time(FunctionCall& call) {
    call.value = local_datetime_text();
    return true;
}

bool current_date(FunctionCall& call) {
    call.value = local_date_text();
    return true;
}

bool current_time(FunctionCall& call) {
    call.value = local_time_text();
    return true;
}

// Day/month/year-1900: year 2001 is written "101", as pages have always seen it.
bool date_format(FunctionCall& call) {
    std::string text;
    if (!call.require(text, kMainTextArgument)) return false;
    strip_quotes(text);
    DateTokens tokens(text);
    std::optional<std::int32_t> year = tokens.scanned();
    if (!year || !tokens.skip()) return false;
    std::optional<std::int32_t> month = tokens.scanned();
    if (!month || !tokens.skip()) return false;
    std::optional<std::int32_t> day = tokens.scanned();
    if (!day) return false;
    call.value = two_digits(*day) + "/" + two_digits(*month) + "/" + two_digits(std::int64_t{*year} - kCenturyBase);
    return true;
}

bool time_format(FunctionCall& call) {
    std::string text;
    if (!call.require(text, kMainTextArgument)) return false;
    DateTokens tokens(text);
    if (text.find('-') != std::string::npos)
        for (int i = 0; i < kDatePrefixTokens; ++i)
            if (!tokens.skip()) return false;
    std::optional<std::int32_t> hour = tokens.scanned();
    if (!hour || !tokens.skip()) return false;
    std::optional<std::int32_t> minute = tokens.scanned();
    if (!minute) return false;
    const bool afternoon = *hour > kHoursPerHalfDay;
    const std::int64_t shown = afternoon ? std::int64_t{*hour} - kHoursPerHalfDay : *hour;
    call.value = two_digits(shown) + ":" + two_digits(*minute) + (afternoon ? " PM" : " AM");
    return true;
}

bool is_date(FunctionCall& call) {
    std::string text;
    if (!call.require(text, kMainTextArgument)) return false;
    call.value = is_date_or_time(without_month_points(text)) ? "1" : "0";
    return true;
}

bool date_diff(FunctionCall& call) {
    std::string unit, first, second;
    if (!call.require(unit, kNumberArgument) || !call.require(first, kTextArgument) ||
        !call.require(second, kTextArgument))
        return false;
    std::optional<std::time_t> moments[2];
    const std::string* texts[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        moments[i] = read_moment(*texts[i]);
        if (moments[i]) continue;
        if (log_enabled(kLogError)) {
            log(kLogError, "Error: Date format error of ");
            log(kLogError, *texts[i]);
            log(kLogError, "\n");
        }
        return false;
    }
    const double difference = std::difftime(*moments[1], *moments[0]);
    for (const DateDiffUnit& row : kDateDiffUnits) {
        if (row.name != unit) continue;
        call.value = long_text(static_cast<std::int64_t>(std::trunc(difference / row.seconds)));
        return true;
    }
    return false;
}

// "January 5, 1996": a full month name, the day, one token, the year. A
// number as the argument is no date in words: the function fails.
bool week_day(FunctionCall& call) {
    std::string text;
    if (!call.require(text, kMainTextArgument) || is_decimal_text(text)) return false;
    DateTokens tokens(text);
    std::string name;
    if (!tokens.next(name)) return false;
    const int month = month_of_full_name(name);
    std::optional<std::int32_t> day = tokens.scanned();
    if (month == 0 || !day || !tokens.skip()) return false;
    std::optional<std::int32_t> year = tokens.scanned();
    if (!year) return false;
    std::tm moment{};
    moment.tm_year = tm_field(std::int64_t{*year} - kCenturyBase);
    moment.tm_mon = month - 1;
    moment.tm_mday = *day;
    moment.tm_isdst = -1;
    if (std::mktime(&moment) == static_cast<std::time_t>(-1)) return false;
    call.value = long_text(moment.tm_wday + 1);
    return true;
}

}  // namespace kivora::builtin
