/*
 * Tests ExprScanner, the tokenizer under the expression parser. next_token returns a TokenCode and
 * fills the token text. The scanner keeps its position, a line counter, the start of the last
 * token and the white space before it as public state that the tests read directly. hash_mode
 * decides how '#' is read, from plain punctuation to the opening of a #...# reference. On top of
 * next_token, next_value_token reads one value, such as a quoted literal with or without its
 * quotes, and next_signed_token joins a lone sign to the value after it; both return what they
 * read past to the scanner.
 */
#include "engine/expr/scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivora {
namespace {

// Keeps the code as an int so that expected lists can be written as plain numbers. The operator<<
// below prints code:'text' so that mismatches are readable.
struct Tok {
  int code;
  std::string text;
  bool operator==(const Tok& other) const {
    return code == other.code && text == other.text;
  }
};

std::ostream& operator<<(std::ostream& out, const Tok& tok) {
  return out << tok.code << ":'" << tok.text << "'";
}

// Every token of the text up to the end of input.
std::vector<Tok> scan_all(std::string_view text, int hash_mode = 0) {
  ExprScanner scanner(text);
  scanner.hash_mode = hash_mode;
  std::vector<Tok> tokens;
  std::string token;
  // End also comes back for an unterminated reference or a NUL byte, so any text after either
  // yields no tokens here.
  for (TokenCode code; (code = scanner.next_token(token)) != TokenCode::End;) {
    tokens.push_back({static_cast<int>(code), token});
  }
  return tokens;
}

struct ScanCase {
  std::string_view text;
  std::vector<Tok> expected;
};

void check_cases(const std::vector<ScanCase>& cases, int hash_mode = 0) {
  for (const ScanCase& c : cases) {
    EXPECT_EQ(scan_all(c.text, hash_mode), c.expected) << "input: " << c.text;
  }
}

// '!' directly followed by '=' or '?' forms one operator, "!=$" takes the '$' too, and a blank
// splits them. A single '&' or ':' is punctuation, while "&&" and "::" are tokens of their own.
// "==" is two '=' tokens. '-' before a digit stays separate from the number.
TEST(ScannerTest, PunctuationRules) {
  check_cases({
      {"!", {{126, "!"}}},
      {"!=", {{110, "!="}}},
      {"!=$", {{110, "!=$"}}},
      {"!=x", {{110, "!="}, {116, "x"}}},
      {"!?", {{114, "!?"}}},
      {"!x", {{126, "!"}, {116, "x"}}},
      {"! =", {{126, "!"}, {114, "="}}},
      {"\"'(),;<>?[\\]{}",
       {{126, "\""}, {126, "'"}, {126, "("}, {126, ")"}, {126, ","}, {126, ";"},
        {126, "<"}, {126, ">"}, {126, "?"}, {126, "["}, {126, "\\"}, {126, "]"},
        {126, "{"}, {126, "}"}}},
      {"%*/^", {{114, "%"}, {114, "*"}, {114, "/"}, {114, "^"}}},
      {"&&", {{106, "&&"}}},
      {"&", {{126, "&"}}},
      {"&&&", {{106, "&&"}, {126, "&"}}},
      {"||", {{107, "||"}}},
      {"|x", {{126, "|"}, {116, "x"}}},
      {"::", {{112, "::"}}},
      {":a", {{126, ":"}, {116, "a"}}},
      {"=", {{114, "="}}},
      {"=$", {{114, "=$"}}},
      {"==", {{114, "="}, {114, "="}}},
      {"+-", {{130, "+"}, {128, "-"}}},
      {"-5", {{128, "-"}, {118, "5"}}},
      {"a+b", {{116, "a"}, {130, "+"}, {116, "b"}}},
  });
}

// Keywords match in any case, while "implies" comes back as a plain word. A word starting with a
// digit, '_' or '$', or holding characters such as '$', '@', control bytes or bytes above 0x7F,
// becomes one token with code -1. A '.' before a digit starts a number, and a number takes at most
// one '.': "1.2.3" gives "1.2" and ".3", and "12.a" gives "12." and "a".
TEST(ScannerTest, WordsKeywordsAndNumbers) {
  check_cases({
      {"SELECT select Select", {{100, "SELECT"}, {100, "select"}, {100, "Select"}}},
      {"from WHERE", {{102, "from"}, {104, "WHERE"}}},
      {"and Or NOT", {{106, "and"}, {107, "Or"}, {108, "NOT"}}},
      {"abc_1 implies", {{116, "abc_1"}, {116, "implies"}}},
      {"123", {{118, "123"}}},
      {"1abc _x $x a$b", {{-1, "1abc"}, {-1, "_x"}, {-1, "$x"}, {-1, "a$b"}}},
      {"x@y~z`", {{-1, "x@y~z`"}}},
      {"\x01\x7f", {{-1, "\x01\x7f"}}},
      {"\xe9t\xe9 \xff", {{-1, "\xe9t\xe9"}, {-1, "\xff"}}},
      {"a\rb\tc\nd", {{116, "a"}, {116, "b"}, {116, "c"}, {116, "d"}}},
      {"12.5", {{118, "12.5"}}},
      {".5", {{118, ".5"}}},
      {".", {{126, "."}}},
      {". 5", {{126, "."}, {118, "5"}}},
      {"12. x", {{118, "12."}, {116, "x"}}},
      {"12.a", {{118, "12."}, {116, "a"}}},
      {"1.2.3", {{118, "1.2"}, {118, ".3"}}},
      {"12.5abc", {{118, "12.5"}, {116, "abc"}}},
      {"a.b", {{116, "a"}, {126, "."}, {116, "b"}}},
      {"a1.5", {{116, "a1"}, {118, ".5"}}},
      {"x#y", {{116, "x"}}},  // "#y" is an unterminated reference
  });
}

// In mode -1 every '#' is punctuation. In mode 0, "##" is one token "##", while mode 1 reads it as
// a single '#'. Inside a reference, "##" closes it when the text before the pair is a complete
// expression, so "#a##b#" gives two references; otherwise the pair stays in the reference, and
// mode 1 reduces it to one '#'. An unterminated reference yields no token.
TEST(ScannerTest, HashRuleInTheThreeModes) {
  struct HashCase {
    std::string_view text;
    int hash_mode;
    std::vector<Tok> expected;
  } cases[] = {
      {"#", -1, {{126, "#"}}},
      {"#a#", -1, {{126, "#"}, {116, "a"}, {126, "#"}}},
      {"x#y", -1, {{116, "x"}, {126, "#"}, {116, "y"}}},
      {"##", 0, {{126, "##"}}},
      {"##", 1, {{126, "#"}}},
      {"###", 1, {{126, "#"}}},  // the third '#' is an unterminated reference
      {"#a#", 0, {{132, "#a#"}}},
      {"#a#", 1, {{132, "#a#"}}},
      {"#a b#c", 0, {{132, "#a b#"}, {116, "c"}}},
      {"a#b#c", 0, {{116, "a"}, {132, "#b#"}, {116, "c"}}},
      // A "##" after a complete expression closes the reference.
      {"#a##b#", 0, {{132, "#a#"}, {132, "#b#"}}},
      {"#a##b#", 1, {{132, "#a#"}, {132, "#b#"}}},
      // After an incomplete one the pair belongs to the reference.
      {"#x eq \"##\"#", 0, {{132, "#x eq \"##\"#"}}},
      {"#x eq \"##\"#", 1, {{132, "#x eq \"#\"#"}}},
      {"#Left(a##b#", 0, {{132, "#Left(a##b#"}}},
      {"#abc", 0, {}},
      {"#", 0, {}},
  };
  for (const HashCase& c : cases) {
    EXPECT_EQ(scan_all(c.text, c.hash_mode), c.expected)
        << "input: " << c.text << " hash mode " << c.hash_mode;
  }
}

// On an unterminated reference, End comes back with the unread text in token and
// ended_unterminated set. The flag clears on the next call, so it must be read right after that
// End.
TEST(ScannerTest, UnterminatedReferenceEndsInput) {
  ExprScanner scanner("a #b c");
  std::string token;
  EXPECT_EQ(scanner.next_token(token), TokenCode::Identifier);
  EXPECT_FALSE(scanner.ended_unterminated());
  EXPECT_EQ(scanner.next_token(token), TokenCode::End);
  EXPECT_TRUE(scanner.ended_unterminated());
  EXPECT_EQ(token, "#b c");
  EXPECT_EQ(scanner.next_token(token), TokenCode::End);
  EXPECT_FALSE(scanner.ended_unterminated());
}

// A NUL ends the input even inside a reference, which leaves "#ab" unterminated and so yields
// nothing.
TEST(ScannerTest, NulByteEndsInput) {
  EXPECT_EQ(scan_all(std::string_view("ab\0cd", 5)), (std::vector<Tok>{{116, "ab"}}));
  EXPECT_EQ(scan_all(std::string_view("#ab\0cd#", 7)), std::vector<Tok>{});
}

// Only the first kMaxWhiteSpaceChars characters of the white space before a token are kept.
TEST(ScannerTest, WhiteSpaceBeforeTokenIsKeptUpTo199Characters) {
  const std::string text = " \t\r\n" + std::string(300, ' ') + "x";
  ExprScanner scanner(text);
  std::string token;
  EXPECT_EQ(scanner.next_token(token), TokenCode::Identifier);
  EXPECT_EQ(token, "x");
  EXPECT_EQ(scanner.white_space().size(), kMaxWhiteSpaceChars);
  EXPECT_EQ(scanner.white_space().substr(0, 4), " \t\r\n");
  // The count is 1 although both '\r' and '\n' came before: only the line feed advances the line.
  EXPECT_EQ(scanner.line, 1);
  // The white space after the last token goes with the end of input.
  ExprScanner tail("a  \n ");
  // Copy assignment replaces the whole scanner state. The white space after the last token is then
  // reported with End.
  scanner = tail;
  scanner.next_token(token);
  EXPECT_EQ(scanner.next_token(token), TokenCode::End);
  EXPECT_EQ(scanner.white_space(), "  \n ");
}

// An over-long identifier, number, including 1500 digits, a dot and 1500 more, or reference keeps
// its code and its first kMaxTokenChars characters.
TEST(ScannerTest, LongTokensAreCutAt1023Characters) {
  struct Case {
    std::string text;
    TokenCode code;
  } cases[] = {
      {std::string(2000, 'a') + " b", TokenCode::Identifier},
      {std::string(2000, '7') + " b", TokenCode::Number},
      {std::string(1500, '7') + "." + std::string(1500, '1') + " b", TokenCode::Number},
      {"#" + std::string(2000, 'r') + "# b", TokenCode::Reference},
  };
  for (const Case& c : cases) {
    ExprScanner scanner(c.text);
    std::string token;
    EXPECT_EQ(scanner.next_token(token), c.code);
    EXPECT_EQ(token.size(), kMaxTokenChars);
    EXPECT_EQ(token.front(), c.text.front());
    // The rest of the long token was read and dropped.
    EXPECT_EQ(scanner.next_token(token), TokenCode::Identifier);
    EXPECT_EQ(token, "b");
  }
}

// line counts from 0 and token_start is a byte offset: "b" follows one line feed at offset 2. A
// reference spanning a line feed keeps token_start_line at its start while line moves on, and the
// two blank lines before "c" bring line to 4.
TEST(ScannerTest, LineCounterAndTokenStart) {
  ExprScanner scanner("a\nb #x\ny# \n\nc");
  std::string token;
  scanner.next_token(token);
  EXPECT_EQ(scanner.line, 0);
  scanner.next_token(token);  // b
  EXPECT_EQ(scanner.line, 1);
  EXPECT_EQ(scanner.token_start, 2u);
  EXPECT_EQ(scanner.token_start_line, 1);
  scanner.next_token(token);  // #x\ny# spans a line feed
  EXPECT_EQ(token, "#x\ny#");
  EXPECT_EQ(scanner.token_start_line, 1);
  EXPECT_EQ(scanner.line, 2);
  scanner.next_token(token);  // c
  EXPECT_EQ(scanner.line, 4);
  EXPECT_EQ(scanner.token_start_line, 4);
}

TEST(ScannerTest, PushBackReturnsTokenAndWhiteSpace) {
  ExprScanner scanner("a \n b c");
  std::string token;
  scanner.next_token(token);
  scanner.next_token(token);
  EXPECT_EQ(token, "b");
  EXPECT_EQ(scanner.line, 1);
  scanner.push_back_text(std::string(scanner.white_space()) + token);
  EXPECT_EQ(scanner.line, 0);
  EXPECT_EQ(scanner.pos, 1u);
  EXPECT_EQ(scanner.next_token(token), TokenCode::Identifier);
  EXPECT_EQ(token, "b");
  EXPECT_EQ(scanner.white_space(), " \n ");
  EXPECT_EQ(scanner.line, 1);
  // Never below position 0.
  scanner.push_back_text(std::string(100, 'x'));
  EXPECT_EQ(scanner.pos, 0u);
}

// Copies the line holding the last token and adds a line feed when the line has none, as for
// "third".
TEST(ScannerTest, CopyCurrentLineEndsInLineFeed) {
  ExprScanner scanner("first\nsecond  x\nthird");
  std::string token;
  std::string line;
  scanner.next_token(token);
  scanner.copy_current_line(line);
  EXPECT_EQ(line, "first\n");
  scanner.next_token(token);
  scanner.next_token(token);
  EXPECT_EQ(token, "x");
  scanner.copy_current_line(line);
  EXPECT_EQ(line, "second  x\n");
  scanner.next_token(token);
  scanner.copy_current_line(line);
  EXPECT_EQ(line, "third\n");
}

// ----- The value reader ----------------------------------------------------

struct ValueCase {
  // keep_quotes and keep_doubled are the inputs, and code and value are the expected results,
  // where code 0 means failure.
  std::string_view text;
  bool keep_quotes;
  bool keep_doubled;
  int code;
  std::string value;
};

// A literal ends at its first lone quote, so "\"a\" \"b\"" reads only "\"a\"". Doubled quotes
// collapse to one unless keep_doubled_quotes is set, also inside a #...# in the literal: "\"say
// \"\"hi\"\"\"" gives "\"say \"hi\"\"". An unterminated literal gives code 0, and its value is not
// checked.
TEST(ValueReaderTest, StringLiterals) {
  const ValueCase cases[] = {
      {"abc", true, false, 116, "abc"},
      {"\"abc def\"", true, false, 124, "\"abc def\""},
      {"\"abc def\"", false, false, 124, "abc def"},
      {"\"  x  \"", true, false, 124, "\"  x  \""},
      {"\"\"", true, false, 124, "\"\""},
      {"\"\"", false, false, 124, ""},
      // quote, say, blank, two quotes, hi, three quotes
      {"\"say \"\"hi\"\"\"", true, false, 124, "\"say \"hi\"\""},
      {"\"say \"\"hi\"\"\"", true, true, 124, "\"say \"\"hi\"\"\""},
      {"\"a\"\"b\"", false, false, 124, "a\"b"},
      {"\"a\" \"b\"", true, false, 124, "\"a\""},
      {"\"x eq 1, (y)\"", true, false, 124, "\"x eq 1, (y)\""},
      {"\"a\nb\"", true, false, 124, "\"a\nb\""},
      // a #...# inside the literal: doubled quotes in it reduced unless kept
      {"\"#a\"\"b#\"", true, false, 124, "\"#a\"b#\""},
      {"\"#a\"\"b#\"", true, true, 124, "\"#a\"\"b#\""},
      {"\"abc", true, false, 0, ""},
      {"\"abc #x", true, false, 0, ""},
  };
  for (const ValueCase& c : cases) {
    ExprScanner scanner(c.text);
    scanner.keep_doubled_quotes = c.keep_doubled;
    std::string value;
    const TokenCode code = scanner.next_value_token(c.keep_quotes, value, kValueBufferSize);
    EXPECT_EQ(static_cast<int>(code), c.code) << c.text;
    if (c.code != 0) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// After the literal the scanner reads one token ahead and returns it together with its white
// space. That is why line is still 0 and the next call sees " \n " again.
TEST(ValueReaderTest, TokenAfterLiteralIsPushedBackWithItsWhiteSpace) {
  ExprScanner scanner("  \"a b\" \n next");
  std::string value;
  EXPECT_EQ(scanner.next_value_token(true, value), TokenCode::StringLiteral);
  EXPECT_EQ(scanner.white_space(), "  ");  // before the opening quote
  EXPECT_EQ(scanner.line, 0);
  EXPECT_EQ(scanner.next_value_token(true, value), TokenCode::Identifier);
  EXPECT_EQ(value, "next");
  EXPECT_EQ(scanner.white_space(), " \n ");
  EXPECT_EQ(scanner.line, 1);
}

// The value keeps at most capacity minus one characters, and the rest of the literal is still
// consumed, so the next call starts at "xyz".
TEST(ValueReaderTest, ValueIsCutToCapacity) {
  ExprScanner scanner("\"abcdef\" xyz");
  std::string value;
  EXPECT_EQ(scanner.next_value_token(true, value, 5), TokenCode::StringLiteral);
  EXPECT_EQ(value, "\"abc");
  EXPECT_EQ(scanner.next_value_token(true, value, 3), TokenCode::Identifier);
  EXPECT_EQ(value, "xy");
}

// A lone sign is joined to the value after it without the blanks between, and the code is the
// value's. A sign with nothing after it gives code 0 but still leaves "-" in value.
TEST(SignedReaderTest, JoinsLoneSignWithNextValue) {
  const ValueCase cases[] = {
      {"- 5", true, false, 118, "-5"},
      {"+x", true, false, 116, "+x"},
      {"-\"a b\"", true, false, 124, "-\"a b\""},
      {"-\"a b\"", false, false, 124, "-a b"},
      {"- #x#", true, false, 132, "-#x#"},
      {"5", true, false, 118, "5"},
      {"-", true, false, 0, "-"},
      {"abc", true, false, 116, "abc"},
  };
  for (const ValueCase& c : cases) {
    ExprScanner scanner(c.text);
    std::string value;
    const TokenCode code = scanner.next_signed_token(c.keep_quotes, value);
    EXPECT_EQ(static_cast<int>(code), c.code) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// white_space holds the blanks before the sign, not those between the sign and the 7.
TEST(SignedReaderTest, WhiteSpaceIsThatBeforeTheSign) {
  ExprScanner scanner("a  -   7 >");
  std::string value;
  scanner.next_signed_token(true, value);
  scanner.next_signed_token(true, value);
  EXPECT_EQ(value, "-7");
  EXPECT_EQ(scanner.white_space(), "  ");
  scanner.next_signed_token(true, value);
  EXPECT_EQ(value, ">");
}

}  // namespace
}  // namespace kivora
