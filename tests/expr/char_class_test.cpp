/*
 * Checks the character-class helpers against fixed tables: deciding whether a whole text is an
 * identifier, integer, decimal or quoted literal, removing surrounding quotes, mapping comparison
 * words to CompareCode, comparing ASCII-only without regard to case, and the table of function
 * names for check mode. Each test loops over its cases under SCOPED_TRACE or a streamed message,
 * so a failure names the input. The literal class is not listed per case; it is taken as the union
 * of the integer, decimal and quoted answers.
 */
#include "engine/expr/char_class.h"

#include <gtest/gtest.h>

#include "engine/expr/function_names.h"

namespace kivora {
namespace {

// Expected answers for one text; is_literal_text is checked against the OR of the last three
// fields.
struct ClassCase {
  std::string_view text;
  bool identifier;
  bool integer;
  bool decimal;
  bool quoted;
};

TEST(CharClassTest, ClassifiesWholeTexts) {
  // Identifiers must start with an ASCII letter ("_a" and "\xe9t\xe9" fail); integers allow one
  // sign; every integer is also decimal, a lone dot needs a digit on one side, and exponents are
  // rejected; quoted needs a quote at both ends and at least two characters.
  const ClassCase cases[] = {
      {"", false, false, false, false},
      {"abc", true, false, false, false},
      {"a1_b", true, false, false, false},
      {"_a", false, false, false, false},
      {"1a", false, false, false, false},
      {"a-b", false, false, false, false},
      {"\xe9t\xe9", false, false, false, false},
      {"123", false, true, true, false},
      {"-12", false, true, true, false},
      {"+7", false, true, true, false},
      {"-", false, false, false, false},
      {"+", false, false, false, false},
      {"1 2", false, false, false, false},
      {"5.", false, false, true, false},
      {".5", false, false, true, false},
      {"+.5", false, false, true, false},
      {"-1.25", false, false, true, false},
      {".", false, false, false, false},
      {"-.", false, false, false, false},
      {"1.2.3", false, false, false, false},
      {"1e5", false, false, false, false},
      {"\"\"", false, false, false, true},
      {"\"a b\"", false, false, false, true},
      {"\"", false, false, false, false},
      {"\"abc", false, false, false, false},
  };
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(is_identifier(c.text), c.identifier);
    EXPECT_EQ(is_integer_text(c.text), c.integer);
    EXPECT_EQ(is_decimal_text(c.text), c.decimal);
    EXPECT_EQ(is_quoted_text(c.text), c.quoted);
    EXPECT_EQ(is_literal_text(c.text), c.integer || c.decimal || c.quoted);
  }
}

TEST(CharClassTest, StripQuotesOnlyWhenBothEndsAreTheQuote) {
  // Covers without_quotes, which returns a new text, and strip_quotes, which changes its argument
  // and reports whether it did.
  struct Case {
    std::string text;
    char quote;
    bool stripped;
    std::string after;
  } cases[] = {
      {"\"abc\"", '"', true, "abc"},
      {"\"\"", '"', true, ""},
      {"\"", '"', false, "\""},
      {"\"abc", '"', false, "\"abc"},
      {"'x'", '\'', true, "x"},
      {"'x'", '"', false, "'x'"},
      {"\"a\"b\"", '"', true, "a\"b"},
  };
  // Not const, because strip_quotes rewrites c.text in place.
  for (Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Copied before stripping so without_quotes sees the untouched text.
    const std::string original = c.text;
    EXPECT_EQ(without_quotes(original, c.quote), c.after);
    EXPECT_EQ(strip_quotes(c.text, c.quote), c.stripped);
    EXPECT_EQ(c.text, c.after);
  }
}

TEST(CharClassTest, ComparisonCodes) {
  // Words match in any letter case, but <, >, == and a quoted "eq" map to None.
  const std::pair<std::string_view, CompareCode> cases[] = {
      {"=", CompareCode::Equal},          {"eq", CompareCode::Equal},
      {"EQ", CompareCode::Equal},         {"Eq", CompareCode::Equal},
      {"=$", CompareCode::EqualNoCase},   {"EQS", CompareCode::EqualNoCase},
      {"gt", CompareCode::Greater},       {"lt", CompareCode::Less},
      {"!=", CompareCode::NotEqual},      {"ne", CompareCode::NotEqual},
      {"!=$", CompareCode::NotEqualNoCase}, {"nes", CompareCode::NotEqualNoCase},
      {"gte", CompareCode::GreaterEqual}, {"LTE", CompareCode::LessEqual},
      {"?", CompareCode::Contains},       {"Contain", CompareCode::Contains},
      {"!?", CompareCode::NotContains},   {"NotContain", CompareCode::NotContains},
      {"<", CompareCode::None},           {">", CompareCode::None},
      {"==", CompareCode::None},          {"equal", CompareCode::None},
      {"", CompareCode::None},            {"\"eq\"", CompareCode::None},
  };
  for (const auto& [word, code] : cases) {
    EXPECT_EQ(comparison_code(word), code) << word;
  }
}

TEST(CharClassTest, CaseInsensitiveHelpersFoldAsciiOnly) {
  EXPECT_TRUE(iequals("kivPrint", "KIVPRINT"));
  EXPECT_FALSE(iequals("kivPrint", "kivPrin"));
  // Only ASCII letters are folded, so 0xE9 and 0xC9 stay different.
  EXPECT_FALSE(iequals("\xe9", "\xc9"));  // Latin-1 letters are not folded
  EXPECT_TRUE(istarts_with("KivDbQuery", "kiv"));
  EXPECT_FALSE(istarts_with("ki", "kiv"));
  EXPECT_EQ(icompare("abc", "ABC"), 0);
  EXPECT_LT(icompare("abc", "ABD"), 0);
  EXPECT_GT(icompare("abcd", "ABC"), 0);
  // 0x80 sorts above 'a' (0x61) because bytes are read as unsigned.
  EXPECT_GT(icompare("\x80", "a"), 0);  // bytes compare unsigned
}

TEST(FunctionNamesTest, TableHoldsTheCheckModeNames) {
  // The table has 54 names in a fixed order, and lookups ignore letter case but need the whole
  // name, so "Lef" fails.
  EXPECT_EQ(kCheckFunctionNames.size(), 54u);
  EXPECT_EQ(kCheckFunctionNames.front(), "valuelist");
  EXPECT_EQ(kCheckFunctionNames.back(), "DecodeCC");
  for (std::string_view name : {"Left", "left", "LEFT", "URLEncodedFormat",
                                "NumSubmittedUrlVars", "CurrentPath"}) {
    EXPECT_TRUE(is_function_name(name)) << name;
  }
  for (std::string_view name : {"Foo", "WeekDay", "Escape", "KivGetConnection",
                                "UploadFile", "", "Lef"}) {
    EXPECT_FALSE(is_function_name(name)) << name;
  }
}

}  // namespace
}  // namespace kivora
