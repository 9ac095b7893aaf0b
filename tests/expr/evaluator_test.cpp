/*
 * Runs compute_exp against a FakeHost that resolves references from a fixed map, checking results,
 * reported codes, log lines and the order of lookups; later tests call compare_values,
 * compute_values, is_false_value and is_true_condition directly. A text is evaluated only when it
 * is wrapped in #; otherwise it stands for itself, less surrounding quotes. Each reference or call
 * passes its whole #...# text to get_value, and that list of lookups shows which operands were
 * evaluated.
 */
#include "engine/expr/evaluator.h"

#include <gtest/gtest.h>

#include "fake_host.h"

namespace kivora {
namespace {

struct EvalCase {
  std::string_view text;
  std::string_view value;
};

class EvaluatorTest : public testing::Test {
 protected:
  // The key "Left(x, 2)" shows that a call reaches the host as its whole text; big is 5000
  // characters so that two copies pass the 8191 limit.
  EvaluatorTest() {
    host.values = {
        {"x", "5"},          {"s1", "abc"},       {"s2", "ABC"},
        {"empty", ""},       {"zero", "0"},       {"q", "\"quoted\""},
        {"n3a", "3abc"},     {"word", "xyz"},     {"big", std::string(5000, 'a')},
        {"Left(x, 2)", "ab"},
    };
  }

  // The value of an expression, or "ERROR" when compute_exp gives -1.
  std::string eval(std::string_view text, std::size_t capacity = kValueBufferSize) {
    std::string result;
    // compute_exp gives 1 or -1; -1 is folded into "ERROR" so expected values stay plain strings.
    return compute_exp(host, text, result, capacity) == 1 ? result : "ERROR";
  }

  // Each text evaluates to its value without an error report.
  void expect_values(std::initializer_list<EvalCase> cases) {
    for (const EvalCase& c : cases) {
      // Cleared per case so each case's reports are checked on their own.
      host.errors.clear();
      EXPECT_EQ(eval(c.text), c.value) << c.text;
      EXPECT_TRUE(host.errors.empty()) << c.text;
    }
  }

  FakeHost host;
};

TEST_F(EvaluatorTest, PlainTextsStandForThemselves) {
  // "a #b# c" is not wrapped in # as a whole, so it is returned as it is and nothing is looked up.
  expect_values({{"abc", "abc"}, {"\"abc\"", "abc"}, {"\"abc", "\"abc"}, {"", ""},
                {"a #b# c", "a #b# c"}});
  EXPECT_TRUE(host.lookups.empty());
}

TEST_F(EvaluatorTest, Arithmetic) {
  // Whole-number operands give whole results; a decimal operand, division or power gives 12
  // decimals. The remainder rounds with floor(x + 0.5): 7.5 becomes 8 and 8 % 2 = 0, while 7.4
  // becomes 7 and 7 % 2 = 1. 2 ^ 3 ^ 2 groups as (2 ^ 3) ^ 2 = 64, and "3abc" reads as 3.
  expect_values({
      {"#1 + 2#", "3"}, {"#7 + 2#", "9"}, {"#7 - 10#", "-3"}, {"#3 * 4#", "12"},
      {"#7 / 2#", "3.500000000000"}, {"#6 / 3#", "2.000000000000"},
      {"#2 ^ 3#", "8.000000000000"}, {"#7 % 3#", "1"}, {"#-7 % 3#", "-1"},
      {"#7 % -3#", "1"}, {"#7.5 % 2#", "0"}, {"#7.4 % 2#", "1"},
      {"#\"ab\" & \"cd\"#", "abcd"}, {"#1.5 + 1#", "2.500000000000"},
      {"#1 + 2 * 3#", "7"}, {"#(1 + 2) * 3#", "9"}, {"#2 ^ 3 ^ 2#", "64.000000000000"},
      {"#-2 ^ 2#", "-4.000000000000"}, {"#2 ^ -1#", "0.500000000000"},
      {"#-x#", "-5"}, {"#+x#", "5"}, {"#x & \"!\"#", "5!"}, {"#1.0 + x#", "6.000000000000"},
      {"#n3a + 1#", "4.000000000000"}, {"#1 / 0.0000001#", "10000000.000000000000"}});
}

TEST_F(EvaluatorTest, WholeNumbersWrapAt32Bits) {
  // Results wrap modulo 2^32: 99999999999 − 23 × 4294967296 = 1215752191, and 65537 × 65537 =
  // 4295098369 − 4294967296 = 131073. 3000000000.0 is out of range, becomes INT32_MIN, and
  // −2147483648 % 7 = −2.
  expect_values({{"#2147483647 + 1#", "-2147483648"}, {"#-2147483647 - 2#", "2147483647"},
                {"#65536 * 65536#", "0"}, {"#65537 * 65537#", "131073"},
                {"#-2147483648 % -1#", "0"}, {"#99999999999 + 0#", "1215752191"},
                {"#9999999999 % 7#", "2"}, {"#3000000000.0 % 7#", "-2"}});
}

TEST_F(EvaluatorTest, Comparisons) {
  // Two numbers compare by value, so 5 eq 5.0 holds; quoted digits compare as text, so "10" gt "9"
  // fails. Chains go left to right: 2 eq 2 eq 2 is (1) eq 2, which gives 0.
  expect_values({
      {"#5 eq 5.0#", "1"}, {"#5 eq \"5.0\"#", "0"}, {"#x = 5#", "1"}, {"#x eq 5.00#", "1"},
      {"#s1 eq s2#", "0"}, {"#s1 eqs s2#", "1"}, {"#s1 =$ s2#", "1"},
      {"#s1 nes s2#", "0"}, {"#s1 !=$ s2#", "0"}, {"#s1 ne s2#", "1"}, {"#s1 != s2#", "1"},
      {"#s1 gt s2#", "1"}, {"#s1 lt s2#", "0"}, {"#5 eqs 5.0#", "1"},
      {"#10 gt 9#", "1"}, {"#\"10\" gt \"9\"#", "0"}, {"#2 gte 2#", "1"}, {"#1 lte 0#", "0"},
      {"#1 lt 2#", "1"}, {"#1.5 gt 1#", "1"}, {"#-1 lt 0.5#", "1"},
      {"#12 contain 1#", "0"}, {"#12 notcontain 1#", "0"}, {"#12 ? 1#", "0"},
      {"#\"hello\" contain \"ell\"#", "1"}, {"#\"hello\" ? \"xyz\"#", "0"},
      {"#\"hello\" !? \"xyz\"#", "1"}, {"#s1 contain \"\"#", "1"},
      {"#1 eq 1 eq 1#", "1"}, {"#2 eq 2 eq 2#", "0"}});
}

TEST_F(EvaluatorTest, TruthAndLogic) {
  // implies binds to the right: 0 implies 1 : 0 implies 2 : 3 skips both conditions and gives 3.
  expect_values({
      {"#! empty#", "1"}, {"#! zero#", "1"}, {"#! s1#", "0"}, {"#! 0.0#", "1"},
      {"#! \"0\"#", "1"}, {"#NOT 1#", "0"},
      {"#empty || 0#", "1"}, {"#0 || 0#", "0"}, {"#0 || s1#", "1"}, {"#0 OR 2#", "1"},
      {"#0.0 && 1#", "0"}, {"#1 && 2#", "1"}, {"#\"0\" || 0#", "0"}, {"#empty && 1#", "1"},
      {"#1 AND 0#", "0"}, {"#empty implies 1 : 2#", "1"}, {"#zero implies 1 : 2#", "2"},
      {"#0 implies 1 : 0 implies 2 : 3#", "3"}, {"#0 implies 1 : 1 implies 2 : 3#", "2"},
      {"#1 implies 1 : 1 implies 2 : 3#", "1"}, {"#x gt 3 implies \"big\" : \"small\"#", "big"}});
}

TEST_F(EvaluatorTest, OnlyNeededOperandsAreEvaluated) {
  // The lookups show what was evaluated: || stops after a true left side, && evaluates both sides,
  // and implies evaluates only the branch it picks.
  const struct {
    std::string_view text;
    std::string_view value;
    std::vector<std::string> lookups;
  } cases[] = {
      {"#1 || undefined#", "1", {}},
      {"#0 || undefined#", "ERROR", {"#undefined#"}},
      {"#0 && undefined#", "ERROR", {"#undefined#"}},  // && evaluates both
      {"#1 implies x : undefined#", "5", {"#x#"}},
      {"#0 implies undefined : x#", "5", {"#x#"}},
      {"#Left(x, 2) & 1#", "ab1", {"#Left(x, 2)#"}},
  };
  for (const auto& c : cases) {
    host.lookups.clear();
    EXPECT_EQ(eval(c.text), c.value) << c.text;
    EXPECT_EQ(host.lookups, c.lookups) << c.text;
  }
}

TEST_F(EvaluatorTest, DivisionByZeroReportsAndContinues) {
  // A divisor of 1e-8 counts as zero, while 1e-7 in the arithmetic test divides normally. The
  // quotient becomes 0 and evaluation goes on, so (1 / 0) + 1 gives 1.
  const EvalCase cases[] = {
      {"#1 / 0#", "0.000000000000"},
      {"#5 % 0#", "0"},
      {"#1 / 0.00000001#", "0.000000000000"},
      {"#1 / -0.00000001#", "0.000000000000"},
      {"#7.5 % 0.2#", "0"},
      {"#(1 / 0) + 1#", "1.000000000000"},
  };
  for (const EvalCase& c : cases) {
    host.errors.clear();
    EXPECT_EQ(eval(c.text), c.value) << c.text;
    EXPECT_EQ(host.errors, std::vector<std::string>{"10240"}) << c.text;
  }
}

TEST_F(EvaluatorTest, SyntaxErrorIsLoggedAndReported) {
  for (std::string_view text : {"#(1 + 2#", "##", "#", "#1 2#", "#x eq#"}) {
    host.errors.clear();
    host.logs.clear();
    EXPECT_EQ(eval(text), "ERROR") << text;
    EXPECT_EQ(host.errors, std::vector<std::string>{"11010"}) << text;
    // The entry line is logged first, so the level-3 syntax message is the second log.
    ASSERT_EQ(host.logs.size(), 2u) << text;
    EXPECT_EQ(host.logs[1], (std::pair<int, std::string>(
                                3, "Error: Syntax error with " + std::string(text) + "\n")));
  }
}

TEST_F(EvaluatorTest, FailuresWithoutReport) {
  // These fail with -1 but report nothing: an unknown reference, a text, empty or quoted operand
  // in arithmetic, or a failure inside parentheses.
  for (std::string_view text : {"#undefined#", "#\"a\" + 1#", "#empty + 1#", "#word + 1#",
                                "#1 - \"2\"#", "#-empty#", "#\"3\" * 2#", "#1 + (0 || undefined)#"}) {
    host.errors.clear();
    EXPECT_EQ(eval(text), "ERROR") << text;
    EXPECT_TRUE(host.errors.empty()) << text;
  }
}

TEST_F(EvaluatorTest, QuotedValuesLoseTheirQuotesAtTheEnd) {
  // Quotes come off only the final value, and a doubled quote inside a literal becomes a single
  // one.
  expect_values({{"#\"abc\"#", "abc"}, {"#q#", "quoted"}, {"#q & q#", "quotedquoted"},
                {"#\"a \"\"b\"\"\"#", "a \"b\""}});
}

TEST_F(EvaluatorTest, ValuesAreCutAt8191Characters) {
  // Concatenation is cut at kMaxValueChars (8191), so appending "x" to the full value adds
  // nothing.
  EXPECT_EQ(eval("#big & big#"), std::string(kMaxValueChars, 'a'));
  EXPECT_EQ(eval("#big & big & \"x\"#"), std::string(kMaxValueChars, 'a'));
  // Capacity counts one slot beyond the text, so 10 keeps 9 characters and 3 keeps "ab".
  EXPECT_EQ(eval("#big#", 10), std::string(9, 'a'));
  EXPECT_EQ(eval("abc", 3), "ab");
  // Cutting "abc" in quotes to 4 drops its closing quote, so nothing is stripped.
  EXPECT_EQ(eval("\"abc\"", 4), "\"ab");  // cut first, so no quotes to strip
  host.values["huge"] = std::string(20000, 'h');
  EXPECT_EQ(eval("#huge & 1#"), std::string(kMaxValueChars, 'h'));
}

TEST_F(EvaluatorTest, LogsEntryAndValue) {
  eval("#1 + 2#");
  const std::vector<std::pair<int, std::string>> expected = {
      {1, "In compute_exp, exp=#1 + 2#\n"}, {1, "the exp's value=3\n"}};
  EXPECT_EQ(host.logs, expected);
  host.logs.clear();
  host.logging = false;
  eval("#1 + 2#");
  EXPECT_TRUE(host.logs.empty());
}

TEST_F(EvaluatorTest, ValueTextMayBeTheResultBuffer) {
  // The same string serves as input and result, so compute_exp must read the expression before it
  // writes the value.
  std::string buffer = "#1 + 2#";
  EXPECT_EQ(compute_exp(host, buffer, buffer), 1);
  EXPECT_EQ(buffer, "3");
  buffer = "\"plain\"";
  EXPECT_EQ(compute_exp(host, buffer, buffer), 1);
  EXPECT_EQ(buffer, "plain");
}

TEST(CompareValuesTest, NumbersAndTexts) {
  const struct {
    std::string_view left, right;
    CompareCode code;
    bool expected;
  } cases[] = {
      {"10", "9", CompareCode::Greater, true},
      {"10", "9.5", CompareCode::Greater, true},
      {"10.5", "10", CompareCode::Greater, true},
      {"10", "\"10\"", CompareCode::Equal, true},   // integer vs quoted: texts
      {"1.0", "\"1\"", CompareCode::Equal, false},  // decimal vs quoted: texts
      {"abc", "\"abc\"", CompareCode::Equal, true},
      {"\"abc\"", "abc", CompareCode::Equal, true},
      {"abc", "abd", CompareCode::Less, true},
      {"abc", "ab", CompareCode::GreaterEqual, true},
      {"\xe9", "z", CompareCode::Greater, true},  // bytes compare unsigned
      {"", "", CompareCode::Equal, true},
      {"", "x", CompareCode::Contains, false},
      {"x", "", CompareCode::Contains, true},
      {"ABC", "abc", CompareCode::EqualNoCase, true},
      {"ABC", "abd", CompareCode::NotEqualNoCase, true},
      {"5", "5", CompareCode::None, false},
      {"-0", "0", CompareCode::Equal, true},
      {"4294967296", "0", CompareCode::Equal, true},  // read as 32 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_values(c.left, c.right, c.code), c.expected)
        << c.left << " " << static_cast<int>(c.code) << " " << c.right;
  }
}

TEST(ComputeValuesTest, OperandForms) {
  const struct {
    std::string_view left, right;
    ArithOp op;
    bool ok;
    std::string_view result;
  } cases[] = {
      {"", "1", ArithOp::Concat, true, "1"},
      {"", "1", ArithOp::Add, false, ""},
      {"1", "", ArithOp::Add, false, ""},
      {" 12abc", "1", ArithOp::Add, true, "13.000000000000"},
      {"1e3", "1", ArithOp::Add, true, "1001.000000000000"},
      {"2.5E-1", "0", ArithOp::Add, true, "0.250000000000"},
      {"1e", "1", ArithOp::Add, true, "2.000000000000"},
      {"0x10", "1", ArithOp::Add, true, "1.000000000000"},
      {"abc", "1", ArithOp::Add, false, ""},
      {"inf", "1", ArithOp::Add, false, ""},
      {"-", "1", ArithOp::Add, false, ""},
      {".", "1", ArithOp::Add, false, ""},
      {"\"1\"", "1", ArithOp::Add, false, ""},
      {"1e999", "1", ArithOp::Add, true, "inf"},
      {"1e-999", "1", ArithOp::Add, true, "1.000000000000"},
      {"-1e999", "0", ArithOp::Add, true, "-inf"},
      {"4.9e-324", "0", ArithOp::Add, true, "0.000000000000"},  // the smallest denormal
      {"2", "0.5", ArithOp::Power, true, "1.414213562373"},
      {"\"a\"", "\"b\"", ArithOp::Concat, true, "ab"},
      {"1", "2", ArithOp::None, false, ""},
      {"-7.5", "2", ArithOp::Remainder, true, "-1"},  // floor(-7.5 + 0.5) = -7
      {"1e300", "7", ArithOp::Remainder, true, "-2"},  // out of range: INT32_MIN
      {"4", "0.5", ArithOp::Power, true, "2.000000000000"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    std::string left(c.left);
    EXPECT_EQ(compute_values(host, left, c.right, c.op), c.ok) << c.left << " " << c.right;
    if (c.ok) {
      EXPECT_EQ(left, c.result) << c.left << " " << c.right;
    }
  }
  FakeHost host;
  std::string empty_left;
  // A failed operation leaves an empty left empty.
  EXPECT_FALSE(compute_values(host, empty_left, "5", ArithOp::Multiply));
  EXPECT_TRUE(empty_left.empty());
}

TEST(TruthTest, ExpressionAndConditionRules) {
  const struct {
    std::string_view value;
    bool false_in_expression;
    bool true_condition;
  } cases[] = {
      {"0", true, false},     {"-0", true, false},  {"000", true, false},
      {"0.0", true, false},   {".0", true, false},  {"\"0\"", true, false},
      {"1", false, true},     {"-1", false, true},  {"+5", false, true},
      {"5.", false, true},    {"0.01", false, true}, {"", false, false},
      {"abc", false, false},  {"1a", false, false}, {"\"1\"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_false_value(c.value), c.false_in_expression) << c.value;
    EXPECT_EQ(is_true_condition(c.value), c.true_condition) << c.value;
  }
}

}  // namespace
}  // namespace kivora
