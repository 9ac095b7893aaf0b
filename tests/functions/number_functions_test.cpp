// NumberFormat, DecimalFormat, DollarFormat, YesNoFormat and Format.
#include <string>

#include "tests/functions/function_fixture.h"

namespace kivora {
namespace {

using test::FunctionTest;

class NumberFunctionTest : public FunctionTest {};

TEST_F(NumberFunctionTest, NumberFormatGroupsAndRoundsToCents) {
    // Thousands are grouped and only more than two decimals are rounded to cents: 1234.5 stays
    // 1,234.5, 1234.567 gives 1,234.57 and 0.999 gives 1.00. -0.001 rounds to 0.00 with no sign,
    // and an exponent is not read.
    check({
        {"NumberFormat(1234567)", "1,234,567"},
        {"NumberFormat(1234.567)", "1,234.57"},
        {"NumberFormat(1234.5)", "1,234.5"},
        {"NumberFormat(-1234.5)", "-1,234.5"},
        {"NumberFormat(-0.5)", "-0.5"},
        {"NumberFormat(0.999)", "1.00"},
        {"NumberFormat(999)", "999"},
        {"NumberFormat(1000)", "1,000"},
        {"NumberFormat(-1000)", "-1,000"},
        {"NumberFormat(-0)", "0"},
        {"NumberFormat(-0.001)", "0.00"},
        {"NumberFormat(\"5.\")", "5"},
        {"NumberFormat(12345678901.25)", "12,345,678,901.25"},
        {"NumberFormat(\"abc\")", nullptr},
        {"NumberFormat(\"\")", nullptr},
        {"NumberFormat(\"1e5\")", nullptr},
    });
}

TEST_F(NumberFunctionTest, DecimalDollarAndTruthWords) {
    // DecimalFormat keeps every decimal. DollarFormat always writes two, rounding 0.005 up to
    // $0.01, and wraps a negative as $(-...) unless it rounds to zero. YesNoFormat gives No for
    // 0.7 and Yes for -2.
    check({
        {"DecimalFormat(1234567.891)", "1,234,567.891"},
        {"DecimalFormat(-123)", "-123"},
        {"DecimalFormat(-123.45)", "-123.45"},
        {"DecimalFormat(-1234)", "-1,234"},
        {"DecimalFormat(.5)", ".5"},
        {"DecimalFormat(\"12a\")", nullptr},
        {"DollarFormat(1234.5)", "$1,234.50"},
        {"DollarFormat(0)", "$0.00"},
        {"DollarFormat(-1234.5)", "$(-1,234.50)"},
        {"DollarFormat(0.005)", "$0.01"},
        {"DollarFormat(-0.5)", "$(-0.50)"},
        {"DollarFormat(-5)", "$(-5.00)"},
        {"DollarFormat(-0.001)", "$0.00"},
        {"DollarFormat(\"\")", nullptr},
        {"YesNoFormat(0.7)", "No"},
        {"YesNoFormat(-2)", "Yes"},
        {"YesNoFormat(0)", "No"},
        {"YesNoFormat(\"yes\")", nullptr},
    });
}

TEST_F(NumberFunctionTest, FormatNormalisesAndNamesFormats) {
    // With one argument leading zeros go and trailing ones are cut to a single decimal: "5.000"
    // gives 5.0, "007.500" gives 7.5. Format names are matched without regard to case; "General
    // Number" passes text through, Currency and Scientific fail on it.
    check({
        {"Format(\"007.500\")", "7.5"},
        {"Format(\"5.000\")", "5.0"},
        {"Format(\"000\")", "0"},
        {"Format(\"00.5\")", "0.5"},
        {"Format(12, \"\")", "12"},
        {"Format(12, \"General Number\")", "12"},
        {"Format(\"abc\", \"General Number\")", "abc"},
        {"Format(1234.5, \"Currency\")", "$1,234.50"},
        {"Format(\"1234.500\", \"Standard\")", "1,234.5"},
        {"Format(1, \"Yes/No\")", "Yes"},
        {"Format(0, \"true/false\")", "False"},
        {"Format(3, \"On/Off\")", "On"},
        {"Format(3.14159, \"Fixed\")", "3.14"},
        {"Format(0.125, \"Percent\")", "12.50%"},
        {"Format(1234.7, \"Discard Decimal\")", "1234"},
        {"Format(-1234.7, \"discard decimal\")", "-1234"},
        {"Format(1234.5, \"Scientific\")", "1.20E+03"},
        {"Format(1234, \"Scientific\")", "1.00E+03"},
        {"Format(0.00123, \"Scientific\")", "1.23E-03"},
        {"Format(-1234.5, \"Scientific\")", "-1.20E+03"},
        {"Format(0, \"Scientific\")", "0.00E+00"},
        {"Format(\"abc\", \"Currency\")", nullptr},
        {"Format(\"abc\", \"Scientific\")", nullptr},
    });
}

TEST_F(NumberFunctionTest, FormatPictures) {
    check({
        {"Format(1234.5, \"0,000.00\")", "1,234.50"},
        {"Format(234.5, \"0,000.00\")", "0,234.50"},
        {"Format(5, \"?,??0.00\")", "5.00"},
        {"Format(-3.14159, \"0.0\")", "-3.1"},
        {"Format(7.6, \"0\")", "8"},
        {"Format(7.5, \"0.\")", "8."},                 // no placeholder after the '.': rounded
        {"Format(1234567, \"0\")", "1234567"},         // a picture never cuts the whole number
        {"Format(1234567, \"#,##0\")", "###1234567"},  // unknown characters stand for themselves
        {"Format(5, \"$0.00\")", "$5.00"},
        {"Format(5.25, \"0.0??\")", "5.250"},  // the value is first written with three decimals
        {"Format(5.26, \"?.0\")", "5.3"},
        {"Format(12, \"(000)\")", "(012)"},
        {"Format(0.5, \"0%\")", "50%"},
        {"Format(7, \"00 kg\")", "07 kg"},
        {"Format(\"abc\", \"0.00\")", nullptr},
        {"Format(\"\", \"0\")", nullptr},
    });
}

TEST_F(NumberFunctionTest, LongPicturesAndValues) {
    // Pictures of 2,000 characters, joined from literals below the token size.
    const std::string half(1000, '0');
    const std::string zeros = half + half;
    const std::string joined = "StrCat(\"" + half + "\", \"" + half + "\")";
    std::optional<std::string> whole = call("Format(5, " + joined + ")");
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, zeros.substr(1) + "5");

    // Dropping "StrCat(" leaves the two halves and the closing ')', so the outer StrCat gets "0.",
    // half and half.
    std::optional<std::string> fraction = call("Format(5, StrCat(\"0.\", " + joined.substr(7) + ")");
    ASSERT_TRUE(fraction.has_value());
    EXPECT_EQ(*fraction, "5." + zeros);

    // A value beyond the range of a double is no number to format.
    const std::string huge = std::string(400, '9') + ".5";
    for (const char* function : {"NumberFormat", "DollarFormat", "Format"}) {
        SCOPED_TRACE(function);
        const std::string suffix = std::string(function) == "Format" ? ", \"Scientific\")" : ")";
        EXPECT_EQ(call(std::string(function) + "(\"" + huge + "\"" + suffix), std::nullopt);
    }
    EXPECT_EQ(call("Format(\"" + huge + "\", \"0\")"), std::nullopt);
    // DecimalFormat still succeeds on 400 nines: 400 digits and (400 - 1) / 3 = 133 commas, 533
    // characters.
    EXPECT_EQ(call("DecimalFormat(\"" + std::string(400, '9') + "\")")->size(), 400u + 133u);
}

}  // namespace
}  // namespace kivora
