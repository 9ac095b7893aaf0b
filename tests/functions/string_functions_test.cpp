// Dispatch, the calling convention and the string functions.
#include <string>

#include "engine/expr/functions.h"
#include "engine/template/variables.h"
#include "tests/functions/function_fixture.h"

namespace kivora {
namespace {

using test::FunctionTest;

class StringFunctionTest : public FunctionTest {};

// Names are matched whole and in any case, so "Le" is no function though "Len" is.
TEST_F(StringFunctionTest, NamesAreFoundWithoutRegardToCase) {
    EXPECT_TRUE(is_builtin_function("len"));
    EXPECT_TRUE(is_builtin_function("PRESERVESINGLEQUOTES"));
    EXPECT_TRUE(is_builtin_function("currentpath"));
    EXPECT_TRUE(is_builtin_function("WeekDay"));
    EXPECT_FALSE(is_builtin_function("Foo"));
    EXPECT_FALSE(is_builtin_function("Le"));
    check({
        {"lEfT(\"abc\", 1)", "a"},
        {"Foo(1)", nullptr},
        {"Len", nullptr},        // a function with an argument list needs its '('
        {"Len \"abc\"", nullptr},
        {"Len(\"abc\"", nullptr},  // the end of the text before ')'
    });
}

TEST_F(StringFunctionTest, ArgumentsAreLiteralsOrExpressions) {
    set_variable(engine, "x", "9", 0);
    set_variable(engine, "aeqb", "hello", 0);
    set_variable(engine, "s", "abcdef", 0);
    // Arguments are evaluated, but their tokens are joined without blanks, so "a eq b" reads the
    // variable aeqb; a number literal keeps its form, so 1.50 has length 4.
    check({
        {"Len(x + 1)", "2"},                    // 10
        {"Len(a eq b)", "5"},                   // tokens are joined: the name aeqb
        {"Len(\"a b  c\")", "6"},               // white space inside a literal stays
        {"Len(-12)", "3"},
        {"Len(1.50)", "4"},                     // a literal is taken as written
        {"Left(s, (1 + 2))", "abc"},            // parentheses nest inside an argument
        {"Left(Mid(s, 2), 2)", "bc"},           // a call as an argument
        {"Len(undefined_name)", nullptr},       // an argument that does not evaluate
        {"Left(s, 1, 2, 3)", "a"},              // surplus arguments are not read
        {"Len(\"abc\")", "3"},
        {"Len(\"\")", "0"},
    });
}

TEST_F(StringFunctionTest, PiecesOfText) {
    // Left keeps the whole text for a count above its length, while Right then gives nothing; a
    // negative count gives nothing, and a count that is not a whole number fails. Mid treats a
    // start of 0 or below as 1.
    check({
        {"Left(\"abc\", 5)", "abc"},
        {"Left(\"abcdef\", 2)", "ab"},
        {"Left(\"abc\", 0)", ""},
        {"Left(\"abc\", -1)", ""},
        {"Left(\"abc\", 99999999999999999999)", "abc"},
        {"Left(\"abc\", 1.5)", nullptr},
        {"Left(\"abc\", \"2x\")", nullptr},
        {"Left(\"abc\")", nullptr},
        {"Right(\"abc\", 5)", ""},
        {"Right(\"abcdef\", 2)", "ef"},
        {"Right(\"abc\", 3)", "abc"},
        {"Right(\"abc\", -2)", ""},
        {"Right(\"abc\", 99999999999999999999)", ""},
        {"Mid(\"abcdef\", 3)", "cdef"},
        {"Mid(\"abc\", 5, 1)", ""},
        {"Mid(\"abcdef\", 2, 3)", "bcd"},
        {"Mid(\"abcdef\", 5, 99999999999)", "ef"},
        {"Mid(\"abcdef\", 0, 2)", "ab"},
        {"Mid(\"abcdef\", -99999999999, 2)", "ab"},
        {"Mid(\"abcdef\", 99999999999, 2)", ""},
        {"Mid(\"abc\", 1, -1)", ""},
        {"Mid(\"abc\", \"x\")", nullptr},
        {"Mid(\"abc\", 1, \"x\")", nullptr},
    });
}

TEST_F(StringFunctionTest, InStrTakesAnIntegerFirstArgumentAsTheStart) {
    // A whole-number first argument is the start position; otherwise the search starts at 1. "123"
    // is a whole number, so it is taken as the start and the call lacks text to search. A fourth
    // argument of 1 ignores case, 0 or "yes" do not; an empty search text is found at the start if
    // it lies within the text.
    check({
        {"InStr(\"abcabc\", \"c\")", "3"},
        {"InStr(4, \"abcabc\", \"c\")", "6"},
        {"InStr(\"abc\", \"B\")", "0"},
        {"InStr(1, \"abc\", \"B\", 1)", "2"},
        {"InStr(1, \"abc\", \"B\", 0)", "0"},
        {"InStr(1, \"abc\", \"B\", \"yes\")", "0"},
        {"InStr(\"123\", \"2\")", nullptr},
        {"InStr(1, \"123\", \"2\")", "2"},
        {"InStr(2, \"abc\", \"\")", "2"},
        {"InStr(0, \"abc\", \"a\")", "1"},
        {"InStr(-5, \"abc\", \"a\")", "1"},
        {"InStr(9, \"abc\", \"\")", "0"},
        {"InStr(99999999999, \"abc\", \"a\")", "0"},
        {"InStr(\"abc\")", nullptr},
    });
}

TEST_F(StringFunctionTest, JoiningAndReplacing) {
    check({
        {"StrCat(\"a\", \"b\", 1, \"c\")", "ab1c"},
        {"StrCat(\"a\")", "a"},
        {"StrReplace(\"aaa\", \"a\", \"b\")", "bbb"},
        {"StrReplace(\"abab\", \"ab\", \"abab\")", "abababab"},  // replaced text is not searched again
        {"StrReplace(\"aaaa\", \"aa\", \"b\")", "bb"},
        {"StrReplace(\"abcABC\", \"B\", \"x\")", "abcAxC"},
        {"StrReplace(\"abcABC\", \"B\", \"x\", 1)", "axcAxC"},
        {"StrReplace(\"abcABC\", \"B\", \"x\", \"2 times\")", "axcAxC"},  // read as a whole number
        {"StrReplace(\"abc\", \"\", \"x\")", "abc"},
        {"StrReplace(\"\", \"a\", \"x\")", ""},
        {"StrReplace(\"abc\", \"b\", \"\")", "ac"},
        {"StrReplace(\"abc\", \"b\")", nullptr},
    });
}

TEST_F(StringFunctionTest, CaseBlanksAndCharacters) {
    // Asc reads a signed byte, so 0xE9 (233) gives 233 - 256 = -23. Chr keeps the low byte: 321 =
    // 256 + 65 and -191 + 256 = 65 both give "A". Abs of "a-b-c" gives the text after its first
    // '-', and Int cuts toward zero and stops at 2147483647.
    check({
        {"LCase(\"AbC-\xC9\")", "abc-\xC9"},  // ASCII letters only
        {"UCase(\"aBc-\xE9\")", "ABC-\xE9"},
        {"LTrim(\"  a b  \")", "a b  "},
        {"RTrim(\"  a b  \")", "  a b"},
        {"Trim(\"  a b  \")", "a b"},
        {"Trim(\"\ta \")", "\ta"},  // spaces only
        {"Trim(\"a#b\")", "a#b"},   // '#' is an ordinary character here
        {"StripCR(\"a\r\nb\r\")", "a\nb"},
        {"Asc(\"A\")", "65"},
        {"Asc(\"\xE9\")", "-23"},
        {"Asc(\"\")", "0"},
        {"Chr(65)", "A"},
        {"Chr(321)", "A"},  // the low byte
        {"Chr(-191)", "A"},
        {"Chr(0)", ""},
        {"Chr(\"A\")", nullptr},
        {"Abs(-5)", "5"},
        {"Abs(5)", "5"},
        {"Abs(\"a-b-c\")", "b-c"},
        {"Int(-2.7)", "-2"},
        {"Int(2.7)", "2"},
        {"Int(12)", "12"},
        {"Int(.5)", "0"},
        {"Int(99999999999.5)", "2147483647"},
        {"Int(\"12abc\")", "12"},
        {"Int(\"abc\")", nullptr},
        {"IsNumeric(1.5)", "1"},
        {"IsNumeric(-3)", "1"},
        {"IsNumeric(\"1.2.3\")", "0"},
        {"IsNumeric(\"\")", "0"},
        {"preservesinglequotes(\"O'Brien\")", "O'Brien"},
    });
}

TEST_F(StringFunctionTest, EncodingsForUrlsAndHtml) {
    // Blanks become '+' and reserved characters %XX. HTMLEditFormat drops '\r' and writes some
    // bytes above 127 as numbered references while others pass. ParagraphFormat turns a blank line
    // of "\r\n" pairs into "<P>\n", a single "\r\n" into a blank, and ends with "<P>". Escape
    // gives its argument as written.
    check({
        {"URLEncodedFormat(\"a b&c\")", "a+b%26c"},
        {"URLEncodedFormat(\"\xE9\xA9\xD7\")", "\xE9%A9%D7"},
        {"URLEncodedFormat(\"a/b?\")", "a%2Fb%3F"},
        {"HTMLEditFormat(\"a < b\")", "a &lt; b"},
        {"HTMLEditFormat(\"<\"\">&`\")", "&lt;&quot;&gt;&amp;&#96;"},
        {"HTMLEditFormat(\"a\r\nb\")", "a\nb"},
        {"HTMLEditFormat(\"\xA0\xA2\xA9\xB4\xDD\xE0\")", "&#160;\xA2&#169;&#180;\xDD&#224;"},
        {"HTMLCodeFormat(\"\")", "<PRE></PRE>"},
        {"HTMLCodeFormat(\"a<b\")", "<PRE>a&lt;b</PRE>"},
        {"ParagraphFormat(\"a\r\n\r\nb\r\nc\")", "a<P>\nb c<P>"},
        {"ParagraphFormat(\"a\nb\")", "a\nb<P>"},
        {"Escape(\"a \"\"b\"\" #c#\")", "a \"\"b\"\" #c#"},
        {"Escape(x  +  (y))", "x  +  (y)"},
        {"Escape(\"a)\"", nullptr},
    });
}

TEST_F(StringFunctionTest, ResultsAreCutToTheReferenceBuffer) {
    // The capacity counts a terminating byte, so 4 leaves three characters and 5 leaves four.
    EXPECT_EQ(call("Left(\"abcdef\", 6)", 4), "abc");
    EXPECT_EQ(call("StrCat(\"abc\", \"def\")", 5), "abcd");
    // HTML replacements stop at the first one that no longer fits.
    EXPECT_EQ(call("HTMLEditFormat(\"<<\")", 8), "&lt;");
    // "<PRE>a" and "&lt;" would reach ten characters, leaving no room for "</PRE>" and a
    // terminator within 16, so the text stops before '<' and still closes.
    EXPECT_EQ(call("HTMLCodeFormat(\"a<b\")", 16), "<PRE>a</PRE>");
    // ParagraphFormat fails instead.
    EXPECT_EQ(call("ParagraphFormat(\"ab\")", 6), "ab<P>");
    // "abc<P>" is six characters and needs seven with the terminator, one more than the capacity.
    EXPECT_EQ(call("ParagraphFormat(\"abc\")", 6), std::nullopt);
}

TEST_F(StringFunctionTest, LongTextsStayWithinTheirBuffers) {
    std::string words;  // 10,000 characters in short tokens
    // Short tokens keep each literal within the token size while the whole text reaches 10,000
    // characters.
    for (int i = 0; i < 2500; ++i) words += "a/b ";
    const std::string literal = "\"" + words + "\"";
    check({{("Len(" + literal + ")").c_str(), "8191"}});  // the main text argument holds 8191 characters
    for (const char* function : {"StrReplace(%s, \"/\", \"%%2F\")", "URLEncodedFormat(%s)", "HTMLEditFormat(%s)",
                                 "StrCat(%s, %s, %s)", "UCase(%s)"}) {
        std::string reference = function;
        for (std::size_t at; (at = reference.find("%s")) != std::string::npos;) reference.replace(at, 2, literal);
        // Only the start of the reference goes into the trace, as the whole reference is over
        // 10,000 characters.
        SCOPED_TRACE(reference.substr(0, 20));
        std::optional<std::string> value = call(reference);
        ASSERT_TRUE(value.has_value());
        EXPECT_LE(value->size(), 8191u);
        EXPECT_GE(value->size(), 4000u);
    }
}

TEST_F(StringFunctionTest, ThroughTheEvaluator) {
    set_variable(engine, "name", "Kivora", 0);
    set_variable(engine, "Len", "shadowed", 0);
    std::string result;
    // compute_exp returns 1 when the expression evaluates and writes its value into result.
    ASSERT_EQ(compute_exp(engine, "#Left(name, 3)#", result, kResultCapacity), 1);
    EXPECT_EQ(result, "Kiv");
    ASSERT_EQ(compute_exp(engine, "#UCase(name) & \"!\"#", result, kResultCapacity), 1);
    EXPECT_EQ(result, "KIVORA!");
    // A function name hides a variable of the same name; variables.name still reaches it.
    EXPECT_EQ(compute_exp(engine, "#Len#", result, kResultCapacity), -1);
    ASSERT_EQ(compute_exp(engine, "#variables.Len#", result, kResultCapacity), 1);
    EXPECT_EQ(result, "shadowed");
}

}  // namespace
}  // namespace kivora
