/*
 * Tests the expression parser by turning expressions into postfix text, with operands before their
 * operators, and comparing that text with expected strings. The cases cover priorities, grouping,
 * the right-nesting "implies ... :" conditional, syntax errors and the depth limit of the pending
 * stack. Each parse runs parse_expression on a fresh ExprScanner and ExprParse, then
 * finish_expression, and only after both calls is parse.output read. Further tests inspect node
 * kinds, priorities and the reference flag, the scanner's hash mode after a parse, and the check
 * mode, which rejects unknown function names and writes an "Illegal function name" line to
 * message_out, or to standard output when message_out is not set.
 */
#include "engine/expr/parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace kivora {
namespace {

// The postfix output of a parse, node texts joined by blanks, or nullopt
// when the parse fails.
std::optional<std::string> postfix(std::string_view text, bool check_names = false) {
  ExprScanner scanner;
  scanner.check_names = check_names;
  ExprParse parse;
  // A failed parse returns nullopt before finish_expression is called, so a syntax error can never
  // be confused with an empty result.
  if (!parse_expression(scanner, parse, text)) return std::nullopt;
  finish_expression(parse);
  std::string out;
  for (const ExprNode& node : parse.output) {
    // Blanks go only between nodes, so one node comes back unchanged: "(a)" gives "a". A node's
    // own text may hold blanks, and "Left(x, 2)" stays one node.
    if (!out.empty()) out += ' ';
    out += node.text;
  }
  return out;
}

// The binary operators shown group to the left, '^' included, so "2 ^ 3 ^ 2" gives "2 3 ^ 2 ^". A
// leading sign sits below '^' but above '*': "-2 ^ 2" negates the power, while "-2 * 3" negates 2
// first. '!' sits below the comparisons but above '&&'. AND and OR come out as "&&" and "||", and
// comparison words keep their spelling. Calls, subscripts, quoted strings, #...# references and
// dotted names each stay one operand, and blanks around a dot are dropped.
TEST(ParserTest, GroupingAndPriorities) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a", "a"},
      {"a eq b eq c", "a b eq c eq"},
      {"2 ^ 3 ^ 2", "2 3 ^ 2 ^"},
      {"-2 ^ 2", "2 2 ^ -"},
      {"-2 * 3", "2 - 3 *"},
      {"2 ^ -1", "2 1 - ^"},
      {"a - -b", "a b - -"},
      {"a + b * c", "a b c * +"},
      {"a * b + c", "a b * c +"},
      {"a - b - c", "a b - c -"},
      {"a / b % c * d", "a b / c % d *"},
      {"a & b + c", "a b & c +"},
      {"a + b eq c * d", "a b + c d * eq"},
      {"a || b && c", "a b c && ||"},
      {"a OR b AND c", "a b c && ||"},
      {"a && b || c && d", "a b && c d && ||"},
      {"a eq b && c ne d || e", "a b eq c d ne && e ||"},
      {"! a eq b", "a b eq !"},
      {"! a && b", "a ! b &&"},
      {"NOT a || b", "a ! b ||"},
      {"a && ! b", "a b ! &&"},
      {"(a)", "a"},
      {"((a))", "a"},
      {"(a + b) - c", "a b + c -"},
      {"(a + b) * c", "a b + c *"},
      {"(a) * b + c", "a b * c +"},
      {"(a) + b * c", "a b c * +"},
      {"(a) ^ b", "a b ^"},
      {"(a) eq (b)", "a b eq"},
      {"(a) + (b) * c", "a b c * +"},
      {"(a) && (b) + c", "a b c + &&"},
      {"a * (b + c)", "a b c + *"},
      {"-(a + b)", "a b + -"},
      {"! (a || b) && c", "a b || ! c &&"},
      {"a = b", "a b ="},
      {"a =$ b", "a b =$"},
      {"a Eq b", "a b Eq"},
      {"a EQ b", "a b EQ"},
      {"a ? b", "a b ?"},
      {"a !? b", "a b !?"},
      {"a != b", "a b !="},
      {"a notcontain b", "a b notcontain"},
      {"12.5 + .5", "12.5 .5 +"},
      {"#x# + 1", "#x# 1 +"},
      {"\"a b\" & \"c\"", "\"a b\" \"c\" &"},
      {"Left(x, 2) & \"s\"", "Left(x, 2) \"s\" &"},
      {"Mid(a, (1 + 2), \")\")", "Mid(a, (1 + 2), \")\")"},
      {"a[i + 1] + 1", "a[i + 1] 1 +"},
      {"a[b[1]]", "a[b[1]]"},
      {"query.col eq 1", "query.col 1 eq"},
      {"form . name", "form.name"},
      {"a + b#", "a b +"},  // a lone '#' may follow the expression
      {"CurrentDate", "CurrentDate"},
  };
  for (const auto& [text, expected] : cases) {
    // The expected string is wrapped in an optional so that a failed parse (nullopt) shows up as a
    // mismatch.
    EXPECT_EQ(postfix(text), std::optional<std::string>(expected)) << text;
  }
}

// A conditional becomes a single ':' node after its condition, then-part and else-part, and the
// word "implies" itself is not emitted. An else-part that is itself a conditional nests inside the
// outer one, so "c1 implies x : c2 implies y : z" ends in two ':' nodes. '||' and '&&' bind
// tighter than "implies", and parentheses let a conditional be an operand.
TEST(ParserTest, ImpliesNestsToTheRight) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"c implies x : y", "c x y :"},
      {"c1 implies x : c2 implies y : z", "c1 x c2 y z : :"},
      {"a implies b implies c : d : e", "a b c d : e :"},
      {"a || b implies c : d", "a b || c d :"},
      {"a implies b || c : d && e", "a b c || d e && :"},
      {"a gt 1 implies \"big\" : \"small\"", "a 1 gt \"big\" \"small\" :"},
      {"(c implies x : y) + 1", "c x y : 1 +"},
      {"x eq (c implies 1 : 2)", "x c 1 2 : eq"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(postfix(text), std::optional<std::string>(expected)) << text;
  }
  // Without ':' the parse is accepted; its value is not defined.
  EXPECT_TRUE(postfix("c implies x").has_value());
  // Only the lower-case word is the conditional.
  EXPECT_FALSE(postfix("c Implies x : y").has_value());
}

// The operands come out in order as 12, 1.5, "s", name, f(x), #r#, a.b, a[1] and 3. Literals get
// 'L', while names, calls, references, dotted names and subscripts get 'R'. The '-' of "-3"
// becomes its own prefix node, which leaves the literal operand "3".
TEST(ParserTest, OperandsKnowWhetherTheyNeedLookup) {
  ExprScanner scanner;
  ExprParse parse;
  ASSERT_TRUE(parse_expression(scanner, parse,
                               "12 + 1.5 + \"s\" + name + f(x) + #r# + a.b + a[1] + -3"));
  finish_expression(parse);
  std::string references;
  for (const ExprNode& node : parse.output) {
    if (node.kind != NodeKind::Operand) continue;
    EXPECT_EQ(node.priority, kPriorityOperand);
    references += node.is_reference ? 'R' : 'L';
  }
  EXPECT_EQ(references, "LLLRRRRRL");
}

// The postfix order is a ! b || c - d :, which is eight nodes. The unary minus gets kPrioritySign
// and '!' gets kPriorityNot, which shows that the two prefix operators have priorities of their
// own.
TEST(ParserTest, NodeKindsAndPriorities) {
  ExprScanner scanner;
  ExprParse parse;
  ASSERT_TRUE(parse_expression(scanner, parse, "! a || b implies - c : d"));
  finish_expression(parse);
  // ASSERT stops the test before the loop when the count differs, because expected has exactly
  // eight entries to index.
  ASSERT_EQ(parse.output.size(), 8u);
  const std::pair<NodeKind, int> expected[] = {
      {NodeKind::Operand, kPriorityOperand}, {NodeKind::Prefix, kPriorityNot},
      {NodeKind::Operand, kPriorityOperand}, {NodeKind::Infix, kPriorityOr},
      {NodeKind::Operand, kPriorityOperand}, {NodeKind::Prefix, kPrioritySign},
      {NodeKind::Operand, kPriorityOperand}, {NodeKind::Conditional, kPriorityConditional},
  };
  for (std::size_t i = 0; i < parse.output.size(); ++i) {
    EXPECT_EQ(parse.output[i].kind, expected[i].first) << i;
    EXPECT_EQ(parse.output[i].priority, expected[i].second) << i;
  }
}

// Each of these must fail: empty input, an unclosed bracket or quote, two operands in a row, an
// operator without a right operand, ':' without "implies", an extra or empty pair of parentheses,
// an unterminated '#', and a quote after a dot.
TEST(ParserTest, SyntaxErrors) {
  const std::string_view cases[] = {
      "",
      "(a + b",
      "a b",
      "a + b c",
      "Left(x, 2",
      "a[1",
      "x eq \"abc",
      "\"abc",
      "a +",
      "a eq",
      "a : b",
      "(a))",
      "()",
      "a + #b",
      "a ) b",
      "a.\"b",
  };
  for (std::string_view text : cases) {
    EXPECT_FALSE(postfix(text).has_value()) << text;
  }
}

// Only nesting fills the stack: 255 parentheses around one operand still parse, 256 fail, and much
// deeper input fails the same way.
TEST(ParserTest, PendingStackIsLimitedTo256Entries) {
  auto nested = [](int depth) {
    return std::string(depth, '(') + "a" + std::string(depth, ')');
  };
  EXPECT_EQ(postfix(nested(255)), std::optional<std::string>("a"));
  EXPECT_FALSE(postfix(nested(256)).has_value());
  EXPECT_FALSE(postfix(nested(10000)).has_value());
  // Each "! (" keeps two entries.
  std::string nots;
  for (int i = 0; i < 5000; ++i) nots += "!(";
  EXPECT_FALSE(postfix(nots + "a" + std::string(5000, ')')).has_value());
  // Conditionals nested in else-parts stay open until the end.
  std::string chain;
  for (int i = 0; i < 1000; ++i) chain += "c implies x : ";
  EXPECT_FALSE(postfix(chain + "z").has_value());
  // A long flat chain reduces as it goes and is no problem.
  std::string flat = "a";
  // Each new '+' pops the pending '*' and '+' before it is pushed, so the stack holds only a few
  // entries however long the chain grows.
  for (int i = 0; i < 5000; ++i) flat += " + a * b";
  EXPECT_TRUE(postfix(flat).has_value());
}

TEST(ParserTest, HashModeIsResetAfterAnOperand) {
  ExprScanner scanner;
  scanner.hash_mode = -1;
  ExprParse parse;
  // The first operand is read in the caller's mode ('#' punctuation), the
  // rest in mode 0, where #b# is one reference.
  ASSERT_TRUE(parse_expression(scanner, parse, "a + #b#"));
  finish_expression(parse);
  ASSERT_EQ(parse.output.size(), 3u);
  // Index 1 because the postfix order is a, #b#, +. The reference is one operand, not '#'
  // punctuation around b.
  EXPECT_EQ(parse.output[1].text, "#b#");
  EXPECT_EQ(scanner.hash_mode, 0);
}

// Runs a check-mode parse with the illegal-name messages captured.
struct CheckResult {
  bool ok;
  std::string messages;
};

// Messages go to a temporary file, which is rewound and read back in 256-byte chunks.
// finish_expression is not called, because only the success flag and the messages are compared.
CheckResult check_mode(std::string_view text) {
  std::FILE* sink = std::tmpfile();
  ExprScanner scanner;
  scanner.check_names = true;
  scanner.message_out = sink;
  ExprParse parse;
  // The parse runs inside the initializer, before the sink is rewound and read, so every message
  // it wrote is already in the file.
  CheckResult result{parse_expression(scanner, parse, text), {}};
  std::rewind(sink);
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, sink)) > 0;) {
    result.messages.append(buffer, n);
  }
  std::fclose(sink);
  return result;
}

// Function names are matched regardless of case, since "left" and "UCASE" pass, and each unknown
// name fails with one message line. A number before '(' is reported the same way. Subscripting a
// quoted string or a #...# reference fails without a message, while a plain name may be
// subscripted.
TEST(ParserTest, CheckModeValidatesNames) {
  const struct {
    std::string_view text;
    bool ok;
    std::string_view messages;
  } cases[] = {
      {"Left(x, 2)", true, ""},
      {"left(x, 2) & UCASE(y)", true, ""},
      {"Foo(x)", false, "Illegal function name: Foo\n"},
      {"1 + WeekDay(x)", false, "Illegal function name: WeekDay\n"},
      {"3(x)", false, "Illegal function name: 3\n"},
      {"a[1]", true, ""},
      {"\"a\"[1]", false, ""},
      {"#a#[1]", false, ""},
      {"Foo", true, ""},  // a name without a call is a reference
  };
  for (const auto& c : cases) {
    const CheckResult result = check_mode(c.text);
    EXPECT_EQ(result.ok, c.ok) << c.text;
    EXPECT_EQ(result.messages, c.messages) << c.text;
  }
  // Outside check mode any name may be called.
  EXPECT_TRUE(postfix("Foo(x)").has_value());
  EXPECT_TRUE(postfix("\"a\"[1]").has_value());
}

TEST(ParserTest, IllegalNameGoesToStandardOutputByDefault) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(postfix("Bar(1)", true).has_value());
  // Flushes stdout so the buffered message reaches the capture before it is read.
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Illegal function name: Bar\n");
}

// Every input ends in '#', which the parser accepts after a complete expression. A literal holding
// doubled quotes passes, and a comparison with no right operand fails.
TEST(ParserTest, CheckExpressionSyntaxKeepsDoubledQuotes) {
  EXPECT_TRUE(check_expression_syntax("x eq \"a \"\"b\"\"\"#"));
  EXPECT_TRUE(check_expression_syntax("Len(x) gt 2#"));
  EXPECT_FALSE(check_expression_syntax("x eq#"));
}

}  // namespace
}  // namespace kivora
