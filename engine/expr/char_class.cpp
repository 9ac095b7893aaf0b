/*
 * Classifies whole texts as identifiers, integer, decimal, quoted or literal texts, strips
 * enclosing quotes, maps operator words to comparison and arithmetic codes through two small
 * tables, and compares texts without regard to ASCII letter case. The number checks share
 * unsigned_part, which drops one leading sign, so an empty text or a lone sign is never a number.
 * Both tables are scanned in order and the first equal entry wins.
 */
#include "engine/expr/char_class.h"

#include <array>

namespace kivora {

namespace {

constexpr bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The part of a number text after its optional sign; empty when the text is
// empty or only a sign (a sign must be followed by at least one character).
std::string_view unsigned_part(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    text.remove_prefix(1);
  }
  return text;
}

// One entry of the comparison table: symbol entries are compared byte for byte, word entries
// through iequals.
struct ComparisonWord {
  std::string_view text;
  bool symbol;  // symbols match exactly, words in any case
  CompareCode code;
};

// Every text here is distinct, so each operator maps to one code; the longest, "notcontain", has
// 10 characters, and every text begins with one of the characters that comparison_code checks
// first.
constexpr std::array<ComparisonWord, 16> kComparisonWords{{
    {"=", true, CompareCode::Equal},
    {"eq", false, CompareCode::Equal},
    {"=$", true, CompareCode::EqualNoCase},
    {"eqs", false, CompareCode::EqualNoCase},
    {"gt", false, CompareCode::Greater},
    {"lt", false, CompareCode::Less},
    {"!=", true, CompareCode::NotEqual},
    {"ne", false, CompareCode::NotEqual},
    {"!=$", true, CompareCode::NotEqualNoCase},
    {"nes", false, CompareCode::NotEqualNoCase},
    {"gte", false, CompareCode::GreaterEqual},
    {"lte", false, CompareCode::LessEqual},
    {"?", true, CompareCode::Contains},
    {"contain", false, CompareCode::Contains},
    {"!?", true, CompareCode::NotContains},
    {"notcontain", false, CompareCode::NotContains},
}};

struct ArithWord {
  std::string_view text;
  ArithOp op;
};

// Matched exactly; "&" is text concatenation in the evaluator, not a bitwise operation.
constexpr std::array<ArithWord, 7> kArithWords{{
    {"+", ArithOp::Add},
    {"-", ArithOp::Subtract},
    {"*", ArithOp::Multiply},
    {"/", ArithOp::Divide},
    {"&", ArithOp::Concat},
    {"%", ArithOp::Remainder},
    {"^", ArithOp::Power},
}};

}  // namespace

bool is_identifier(std::string_view text) {
  if (text.empty() || !is_ascii_letter(text.front())) return false;
  // The first character was checked above: "a_1" qualifies, "_a" and "1a" do not.
  for (char c : text.substr(1)) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return false;
  }
  return true;
}

bool is_integer_text(std::string_view text) {
  const std::string_view digits = unsigned_part(text);
  // "+" or "-" alone leaves an empty body and is rejected; "-12" passes, "1.0" fails at the '.'.
  if (digits.empty()) return false;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

bool is_decimal_text(std::string_view text) {
  const std::string_view body = unsigned_part(text);
  if (body.empty()) return false;
  int points = 0;
  int digits = 0;
  for (char c : body) {
    if (c == '.') {
      ++points;
    } else if (is_ascii_digit(c)) {
      ++digits;
    } else {
      return false;
    }
  }
  // Traces: "5." gives points 1, digits 1, true; "." gives digits 0, false; "1.2.3" gives points
  // 2, false.
  return points <= 1 && digits >= 1;
}

bool is_quoted_text(std::string_view text) {
  // The size check keeps a single '"' from counting as both the opening and the closing quote.
  return text.size() >= 2 && text.front() == '"' && text.back() == '"';
}

bool is_literal_text(std::string_view text) {
  return is_integer_text(text) || is_decimal_text(text) || is_quoted_text(text);
}

bool strip_quotes(std::string& text, char quote) {
  if (text.size() < 2 || text.front() != quote || text.back() != quote) {
    return false;
  }
  // "\"ab\"" becomes "ab" and "\"\"" becomes the empty text; the text is left alone when either
  // quote is missing.
  text.pop_back();
  text.erase(0, 1);
  return true;
}

std::string_view without_quotes(std::string_view text, char quote) {
  if (text.size() >= 2 && text.front() == quote && text.back() == quote) {
    // The result views the caller's text, so it lives only as long as that text.
    return text.substr(1, text.size() - 2);
  }
  return text;
}

CompareCode comparison_code(std::string_view word) {
  // Every operator is at most 10 characters long and starts with one of
  // these; most tokens are rejected here without a table walk.
  constexpr std::string_view kFirstChars = "=!?eglnc";
  // The first character is lowered, so "EQ" passes this filter and is then matched by iequals.
  if (word.empty() || word.size() > 10 ||
      kFirstChars.find(ascii_lower(word.front())) == std::string_view::npos) {
    return CompareCode::None;
  }
  for (const ComparisonWord& entry : kComparisonWords) {
    // "EqS" matches the word "eqs" and gives EqualNoCase, while "=$" has to be written exactly.
    if (entry.symbol ? word == entry.text : iequals(word, entry.text)) {
      return entry.code;
    }
  }
  return CompareCode::None;
}

ArithOp arith_op_code(std::string_view op) {
  for (const ArithWord& entry : kArithWords) {
    if (op == entry.text) return entry.op;
  }
  return ArithOp::None;
}

bool iequals(std::string_view a, std::string_view b) {
  // Texts of different lengths are unequal without a scan.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  // "ABCdef" with the prefix "abc" is true; a prefix longer than the text is false.
  return text.size() >= prefix.size() &&
         iequals(text.substr(0, prefix.size()), prefix);
}

int icompare(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    // As unsigned chars, bytes above 0x7F sort after every ASCII byte.
    const auto ca = static_cast<unsigned char>(ascii_lower(a[i]));
    const auto cb = static_cast<unsigned char>(ascii_lower(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // With an equal common prefix the shorter text sorts first: "ab" against "ABc" gives -1.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace kivora
