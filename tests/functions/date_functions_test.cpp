// Date and time functions, in fixed time zones and on fixed dates.
#include <string>

#include "engine/core/config.h"
#include "engine/core/log.h"
#include "tests/functions/function_fixture.h"

namespace kivora {
namespace {

using test::FunctionTest;

// Central European time with its summer time, written out so that no zone
// database is needed.
constexpr const char* kZoneWithSummerTime = "CET-1CEST,M3.5.0,M10.5.0/3";

// Adds nothing to FunctionTest, so every test here starts in UTC with its own home directory, as
// the shared SetUp sets them.
class DateFunctionTest : public FunctionTest {};

TEST_F(DateFunctionTest, CurrentDateAndTimeHaveTheirForms) {
    // The clock is not fixed, so each value is checked only against a shape in which every '9'
    // accepts any digit.
    const std::pair<const char*, const char*> cases[] = {
        {"CurrentDate", "9999-99-99"},
        {"CurrentTime", "99:99:99"},
        {"CurrentDateTime", "9999-99-99 99:99:99"},
        {"currentdate(1)", "9999-99-99"},  // no argument list: nothing is read
    };
    for (const auto& [function, form] : cases) {
        std::optional<std::string> value = call(function);
        ASSERT_TRUE(value.has_value()) << function;
        // A value longer or shorter than its shape fails too, so "1996-1-5" would not pass for a
        // date.
        EXPECT_TRUE(test::has_shape(*value, form)) << function << ": " << *value;
    }
}

TEST_F(DateFunctionTest, DateFormatWritesTheYearFrom1900) {
    // The year is written as the year minus 1900, so 1996 gives 96, 2001 gives 101, 0 gives -1900
    // and 9999 gives 8099; a date without a day, a field that is not a number, or empty text
    // fails.
    check({
        {"DateFormat(\"1996-12-25\")", "25/12/96"},
        {"DateFormat(\"2001-02-03\")", "03/02/101"},  // three digits from 2000 on, as pages expect
        {"DateFormat(\"1996/1/5 10:30:00\")", "05/01/96"},
        {"DateFormat(\"0000-01-01\")", "01/01/-1900"},
        {"DateFormat(\"9999-12-31\")", "31/12/8099"},
        {"DateFormat(\"1996-12\")", nullptr},
        {"DateFormat(\"x-1-2\")", nullptr},
        {"DateFormat(\"\")", nullptr},
    });
}

TEST_F(DateFunctionTest, TimeFormatUsesTwelveHours) {
    // Hours 13 to 23 lose twelve and take PM, so 14:05 gives 02:05 PM; 12 and 0 keep their own
    // digits with AM, and seconds are dropped. A bare date, a lone number or a hour that is not a
    // number fails.
    check({
        {"TimeFormat(\"1996-12-25 14:05:00\")", "02:05 PM"},
        {"TimeFormat(\"09:30\")", "09:30 AM"},
        {"TimeFormat(\"12:30\")", "12:30 AM"},
        {"TimeFormat(\"13:00\")", "01:00 PM"},
        {"TimeFormat(\"00:05:59\")", "00:05 AM"},
        {"TimeFormat(\"1996-12-25\")", nullptr},
        {"TimeFormat(\"9\")", nullptr},
        {"TimeFormat(\"x:30\")", nullptr},
    });
}

TEST_F(DateFunctionTest, IsDate) {
    // IsDate answers "1" or "0" for each case and never fails. February 29 is accepted in 1996 and
    // 1900 but not 1997, so every fourth year is a leap year; a first field of 13 cannot be a
    // month and is read as the day.
    check({
        {"IsDate(\"12/25/1996\")", "1"},
        {"IsDate(\"25-12-1996\")", "1"},
        {"IsDate(\"December 25, 1996\")", "1"},
        {"IsDate(\"1996-12-25 10:30:00\")", "1"},
        {"IsDate(\"10:30 PM\")", "1"},
        {"IsDate(\"1.5\")", "1"},          // the time 1:05
        {"IsDate(\"25.12.1996\")", "0"},   // a time with the hour 25
        {"IsDate(\"Jan. 5, 1996\")", "1"},
        {"IsDate(\"dec 5 96\")", "1"},
        {"IsDate(\"ber 5 1996\")", "1"},   // part of a month name: September
        {"IsDate(\"Ma 5 1996\")", "0"},    // too short for a month name
        {"IsDate(\"May 5 1996\")", "1"},
        {"IsDate(\"Jan Feb 1996\")", "0"}, // two month names
        {"IsDate(\"2/29/1996\")", "1"},
        {"IsDate(\"2/29/1997\")", "0"},
        {"IsDate(\"2/29/1900\")", "1"},    // no century rule
        {"IsDate(\"13/12/1996\")", "1"},   // day 13 of December
        {"IsDate(\"13/13/1996\")", "0"},
        {"IsDate(\"4/31/1996\")", "0"},
        {"IsDate(\"1996-02-30\")", "0"},
        {"IsDate(\"5/12/0\")", "1"},
        {"IsDate(\"12/31/9999\")", "1"},
        {"IsDate(\"12/31/10000\")", "0"},
        {"IsDate(\"12/25\")", "1"},        // this year
        {"IsDate(\"1996 12\")", "1"},      // a year and a month
        {"IsDate(\"1996\")", "0"},
        {"IsDate(\"1/2/3/4\")", "0"},
        {"IsDate(\"12/25/\")", "0"},
        {"IsDate(\"\")", "0"},
        {"IsDate(\"10:61\")", "0"},
        {"IsDate(\"23:59:59 PM\")", "1"},
        {"IsDate(\"23:59:60\")", "0"},
        {"IsDate(\"24:00\")", "0"},
        {"IsDate(\"10:30 xyz\")", "0"},
        {"IsDate(\"AM\")", "0"},
        {"IsDate(\"12/25/1996 AM\")", "0"},
        {"IsDate(\":30\")", "0"},
        {"IsDate(\"12/25/1996 25:00\")", "0"},
        {"IsDate(\"Dec 25 1996 10:30 PM\")", "1"},
    });
}

TEST_F(DateFunctionTest, DateDiffCountsWholeUnits) {
    // The result is the second moment minus the first, with whole units counted toward zero:
    // 10:00:00 to 10:30:59 is 30*60+59 = 1859 seconds and 30 minutes, and ten and a half hours
    // backward gives -10. Only lower-case d, h, n and s are read; dates must be written with '-'
    // and in full, and a time must carry its seconds.
    check({
        {"DateDiff(\"d\", \"1996-02-01\", \"1996-03-01\")", "29"},
        {"DateDiff(\"d\", \"1996-03-01\", \"1996-02-01\")", "-29"},
        {"DateDiff(\"h\", \"1996-01-01 00:00:00\", \"1996-01-01 10:30:00\")", "10"},
        {"DateDiff(\"h\", \"1996-01-01 10:30:00\", \"1996-01-01 00:00:00\")", "-10"},
        {"DateDiff(\"n\", \"10:00:00\", \"10:30:59\")", "30"},
        {"DateDiff(\"s\", \"10:00:00\", \"10:30:59\")", "1859"},
        {"DateDiff(\"d\", \"0000-01-01\", \"9999-12-31\")", "3652424"},
        {"DateDiff(\"D\", \"1996-02-01\", \"1996-03-01\")", nullptr},
        {"DateDiff(\"w\", \"1996-02-01\", \"1996-03-01\")", nullptr},
        {"DateDiff(\"d\", \"1996/02/01\", \"1996-03-01\")", nullptr},
        {"DateDiff(\"d\", \"1996-02\", \"1996-03-01\")", nullptr},
        {"DateDiff(\"d\", \"1996-02-01 10\", \"1996-03-01\")", nullptr},
        {"DateDiff(\"d\", \"10:00\", \"1996-03-01\")", nullptr},
        {"DateDiff(\"d\", \"1996-03-01\")", nullptr},
    });
}

TEST_F(DateFunctionTest, DateDiffLogsAMomentThatDoesNotRead) {
    // Errors go to a log file in a fresh directory, so the whole file can be compared with the one
    // expected message.
    test::TempDir logs;
    mutable_config().log_level = kLogError;
    mutable_config().log_file_path = logs.str();
    ASSERT_TRUE(open_log());
    EXPECT_EQ(call("DateDiff(\"d\", \"1996-02-01\", \"soon\")"), std::nullopt);
    EXPECT_EQ(call("DateDiff(\"x\", \"1996-02-01\", \"1996-02-02\")"), std::nullopt);  // no message
    // The default configuration is put back and the log reopened before the file is read, so no
    // other test writes into this directory.
    mutable_config() = ServerConfig{};
    open_log();
    EXPECT_EQ(logs.read("kivora.log"), "Error: Date format error of soon\n");
}

TEST_F(DateFunctionTest, DatesDifferByWholeDaysAcrossSummerTime) {
    // Under this zone the clocks move forward on the last Sunday of March and back on the last
    // Sunday of October, which in 1996 are 31 March and 27 October.
    use_time_zone(kZoneWithSummerTime);
    // Noon on 30 March to noon on 31 March spans the switch to summer time yet counts 24 hours,
    // and the month spans still count 31 days, so differences follow the written clock rather than
    // elapsed time.
    check({
        {"DateDiff(\"d\", \"1996-03-01\", \"1996-04-01\")", "31"},
        {"DateDiff(\"d\", \"1996-10-01\", \"1996-11-01\")", "31"},
        {"DateDiff(\"h\", \"1996-03-30 12:00:00\", \"1996-03-31 12:00:00\")", "24"},
    });
}

TEST_F(DateFunctionTest, WeekDayOfADateInWords) {
    // Sunday is 1: 25 December 1996 was a Wednesday and gives 4, 5 January 1996 a Friday giving 6.
    // Only a full month name is read, in any case, followed by the day, one more token and the
    // year.
    check({
        {"WeekDay(\"December 25, 1996\")", "4"},
        {"WeekDay(\"january 5, 1996\")", "6"},
        {"WeekDay(\"March 2 / 2024\")", "7"},  // any token between day and year
        {"WeekDay(\"March 2 2024\")", nullptr},  // 2024 is taken as that token
        {"WeekDay(\"Dec 25, 1996\")", nullptr},
        {"WeekDay(\"December 25\")", nullptr},
        {"WeekDay(\"December x, 1996\")", nullptr},
        {"WeekDay(12)", nullptr},
        {"WeekDay(\"\")", nullptr},
    });
    // At the ends of the year range only the range 1 to 7 is checked first, so a wrong weekday is
    // told apart from a failed call.
    for (const char* year_edge : {"WeekDay(\"January 1, 0\")", "WeekDay(\"December 31, 9999\")"}) {
        std::optional<std::string> value = call(year_edge);
        ASSERT_TRUE(value.has_value()) << year_edge;
        EXPECT_TRUE(*value >= "1" && *value <= "7") << *value;
    }
    EXPECT_EQ(call("WeekDay(\"December 31, 9999\")"), "6");
}

}  // namespace
}  // namespace kivora
