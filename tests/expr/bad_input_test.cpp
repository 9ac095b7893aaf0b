// Hostile input: unterminated constructs, deep nesting, huge texts and
// arbitrary bytes give a syntax error or a cut value, never a crash, a hang
// or unbounded memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "engine/expr/evaluator.h"
#include "engine/expr/parser.h"
#include "engine/expr/scanner.h"
#include "fake_host.h"

namespace kivora {
namespace {

constexpr std::size_t kMegabyte = 1 << 20;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class BadInputTest : public testing::Test {
 protected:
  BadInputTest() { host.resolve_everything = true; }

  int eval(std::string_view text, std::string& result) {
    return compute_exp(host, text, result, kValueBufferSize);
  }

  FakeHost host;
};

TEST_F(BadInputTest, UnterminatedConstructsAreSyntaxErrors) {
  for (std::string_view text : {"#a + \"abc#", "#\"#", "#a + #b#", "#Left(a, 2#", "#a[1#",
                                "#(((#", "#a ! #"}) {
    std::string result;
    host.errors.clear();
    EXPECT_EQ(eval(text, result), -1) << text;
    EXPECT_EQ(host.errors, std::vector<std::string>{"11010"}) << text;
  }
}

TEST_F(BadInputTest, TenThousandNestedParenthesesFailCleanly) {
  const std::string text = "#" + std::string(10000, '(') + "1" + std::string(10000, ')') + "#";
  std::string result;
  EXPECT_EQ(eval(text, result), -1);
  EXPECT_EQ(host.errors, std::vector<std::string>{"11010"});
  // Unbalanced the other way, and nested calls and indexes, too.
  EXPECT_EQ(eval("#" + std::string(10000, '(') + "#", result), -1);
  std::string calls;
  for (int i = 0; i < 10000; ++i) calls += "Len(";
  EXPECT_EQ(eval("#" + calls + "x" + std::string(10000, ')') + "#", result), 1);
  EXPECT_EQ(eval("#a" + std::string(10000, '[') + "#", result), -1);
}

TEST_F(BadInputTest, MegabyteExpressionEvaluatesWithoutRecursion) {
  std::string text = "#1";
  while (text.size() < kMegabyte) text += "+1";
  text += "#";
  const std::size_t terms = (text.size() - 1) / 2;
  std::string result;
  const auto start = Clock::now();
  ASSERT_EQ(eval(text, result), 1);
  EXPECT_EQ(result, std::to_string(terms));
  EXPECT_LT(seconds_since(start), 20.0);
}

TEST_F(BadInputTest, MegabyteTokensAreCut) {
  std::string result;
  // One huge word: the operand is cut at the token limit.
  const std::string word = "#" + std::string(kMegabyte, 'w') + "#";
  ASSERT_EQ(eval(word, result), 1);
  EXPECT_EQ(host.lookups.back().size(), kMaxTokenChars + 2);
  // A literal holding one huge word: the word is cut like any token.
  const std::string literal = "#\"" + std::string(kMegabyte, 'l') + "\"#";
  ASSERT_EQ(eval(literal, result), 1);
  EXPECT_EQ(result, std::string(kMaxTokenChars, 'l'));
  // A literal of many words is cut at 8191 characters, its closing quote
  // with it.
  std::string words = "#\"";
  while (words.size() < kMegabyte) words += "l ";
  words += "\"#";
  ASSERT_EQ(eval(words, result), 1);
  EXPECT_LE(result.size(), kMaxValueChars);
  // One huge call: the operand text is cut, the lookup gets at most 8191.
  std::string call = "#f(";
  while (call.size() < kMegabyte) call += "a, ";
  call += ")#";
  ASSERT_EQ(eval(call, result), 1);
  EXPECT_LE(host.lookups.back().size(), kMaxValueChars);
  // A plain text is cut at the capacity.
  const std::string plain(kMegabyte, 'p');
  ASSERT_EQ(eval(plain, result), 1);
  EXPECT_EQ(result.size(), kMaxValueChars);
}

TEST_F(BadInputTest, ManyDoubledHashesInsideOneReference) {
  // Every "##" asks whether the text before it is complete; the work stays
  // bounded because the token stops growing at 1023 characters.
  for (int hash_mode : {0, 1}) {
    std::string text = "#x eq \"";
    while (text.size() < kMegabyte) text += "##";
    text += "\"#";
    ExprScanner scanner(text);
    scanner.hash_mode = hash_mode;
    std::string token;
    const auto start = Clock::now();
    EXPECT_EQ(scanner.next_token(token), TokenCode::Reference);
    EXPECT_EQ(token.size(), kMaxTokenChars);
    EXPECT_EQ(scanner.next_token(token), TokenCode::End);
    EXPECT_LT(seconds_since(start), 20.0);
  }
  // Many short references separated by pairs.
  std::string refs;
  while (refs.size() < kMegabyte) refs += "#a##b##c#";
  ExprScanner scanner(refs);
  std::string token;
  std::size_t count = 0;
  while (scanner.next_token(token) != TokenCode::End) ++count;
  EXPECT_GT(count, kMegabyte / 9);
}

// Random texts over the characters that matter to the scanner, bytes
// 0x80-0xFF and control characters included.
std::string random_text(std::mt19937& random, std::size_t max_length) {
  static const std::string alphabet =
      "##\"\"\"()[].,+-*/%^&|!?=$:<>'\\{};~@_ \t\r\n\n"
      "aeEimplsxyz0123456789\x01\x7f\x80\xa0\xe9\xfe\xff";
  std::uniform_int_distribution<std::size_t> length(0, max_length);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string text(length(random), ' ');
  for (char& c : text) c = alphabet[pick(random)];
  return text;
}

// Reads the whole text with one reader, checking that every token makes
// progress and respects the limits.
void scan_with_invariants(std::string_view text, int hash_mode, int reader) {
  ExprScanner scanner(text);
  scanner.hash_mode = hash_mode;
  std::string token;
  std::size_t last_pos = 0;
  for (std::size_t steps = 0; steps <= text.size() + 1; ++steps) {
    TokenCode code;
    if (reader == 0) {
      code = scanner.next_token(token);
      ASSERT_LE(token.size(), kMaxTokenChars);
    } else if (reader == 1) {
      code = scanner.next_value_token(steps % 2 == 0, token, kValueBufferSize);
      ASSERT_LE(token.size(), kMaxValueChars);
    } else {
      code = scanner.next_signed_token(true, token, kTokenBufferSize);
      ASSERT_LE(token.size(), kMaxTokenChars);
    }
    ASSERT_LE(scanner.white_space().size(), kMaxWhiteSpaceChars);
    ASSERT_LE(scanner.pos, text.size());
    ASSERT_GE(scanner.line, 0);
    if (code == TokenCode::End) return;
    ASSERT_GT(scanner.pos, last_pos) << "no progress";
    last_pos = scanner.pos;
  }
  FAIL() << "scanner did not reach the end";
}

TEST_F(BadInputTest, RandomTextsNeverBreakScannerParserOrEvaluator) {
  std::mt19937 random(20240611);
  std::FILE* sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = random_text(random, 120);
    SCOPED_TRACE(testing::Message() << "text #" << i);
    for (int hash_mode : {-1, 0, 1}) {
      for (int reader : {0, 1, 2}) scan_with_invariants(text, hash_mode, reader);
    }
    for (bool check : {false, true}) {
      ExprScanner scanner;
      scanner.check_names = check;
      scanner.keep_doubled_quotes = check;
      scanner.message_out = sink;
      ExprParse parse;
      if (parse_expression(scanner, parse, text)) {
        finish_expression(parse);
        EXPECT_FALSE(parse.output.empty());
      }
    }
    std::string result;
    const int code = compute_exp(host, "#" + text + "#", result);
    EXPECT_TRUE(code == 1 || code == -1);
    EXPECT_LE(result.size(), kMaxValueChars);
  }
  std::fclose(sink);
}

TEST_F(BadInputTest, HighBytesEverywhere) {
  std::string text;
  for (int round = 0; round < 64; ++round) {
    for (int c = 0x80; c <= 0xff; ++c) text += static_cast<char>(c);
    text += ' ';
  }
  ExprScanner scanner(text);
  std::string token;
  int words = 0;
  for (TokenCode code; (code = scanner.next_token(token)) != TokenCode::End;) {
    EXPECT_EQ(code, TokenCode::Word);
    ++words;
  }
  EXPECT_EQ(words, 64);
  std::string result;
  EXPECT_EQ(compute_exp(host, "#" + text + "#", result), -1);  // words side by side
  EXPECT_EQ(compute_exp(host, "#\xff & \"\xfe\"#", result), 1);
  EXPECT_EQ(result, "1\xfe");
}

}  // namespace
}  // namespace kivora
