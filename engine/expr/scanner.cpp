#include "engine/expr/scanner.h"

#include <array>
#include <cstdint>

#include "engine/expr/char_class.h"
#include "engine/expr/parser.h"

namespace kivora {

namespace {

// Character classes of the scanner. A byte that is neither white space nor
// punctuation (letters, digits, $ @ _ ` ~, control characters, bytes above
// 127) continues a word.
enum CharFlag : std::uint8_t {
  kWhite = 1,        // ends a word; skipped before a token
  kPunctuation = 2,  // ends a word; a token (or the start of one) by itself
  kDigit = 4,
};

constexpr std::array<std::uint8_t, 256> make_char_table() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned char c : std::string_view(" \t\n\r")) table[c] = kWhite;
  for (unsigned char c : std::string_view("!\"'(),;<>?[\\]{}#%*/^&+-.:=|")) {
    table[c] = kPunctuation;
  }
  for (unsigned char c = '0'; c <= '9'; ++c) table[c] = kDigit;
  return table;
}

constexpr std::array<std::uint8_t, 256> kCharTable = make_char_table();

constexpr bool has_flag(char c, std::uint8_t flag) {
  return (kCharTable[static_cast<unsigned char>(c)] & flag) != 0;
}
constexpr bool is_word_char(char c) {
  return c != '\0' && !has_flag(c, kWhite | kPunctuation);
}
constexpr bool is_digit(char c) { return has_flag(c, kDigit); }

struct Keyword {
  std::string_view text;
  TokenCode code;
};

constexpr std::array<Keyword, 6> kKeywords{{
    {"select", TokenCode::Select},
    {"from", TokenCode::From},
    {"where", TokenCode::Where},
    {"and", TokenCode::And},
    {"or", TokenCode::Or},
    {"not", TokenCode::Not},
}};

TokenCode classify_word(std::string_view word) {
  if (word.size() <= 6) {
    for (const Keyword& keyword : kKeywords) {
      if (iequals(word, keyword.text)) return keyword.code;
    }
  }
  if (is_integer_text(word)) return TokenCode::Number;
  if (is_identifier(word)) return TokenCode::Identifier;
  return TokenCode::Word;
}

// Appends `text` to `out` without letting `out` grow beyond `limit`.
void append_cut(std::string& out, std::string_view text, std::size_t limit) {
  if (out.size() >= limit) return;
  const std::size_t room = limit - out.size();
  out.append(text.substr(0, room));
}

// Appends a #...# token found inside a string literal, each pair of adjacent
// double quotes reduced to one.
void append_reduced_quotes(std::string& out, std::string_view text,
                           std::size_t limit) {
  for (std::size_t i = 0; i < text.size() && out.size() < limit; ++i) {
    out.push_back(text[i]);
    if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') ++i;
  }
}

std::size_t limit_of(std::size_t capacity) {
  return capacity == 0 ? 0 : capacity - 1;
}

}  // namespace

char ExprScanner::get() {
  const char c = peek();
  if (c != '\0') {
    ++pos;
    if (c == '\n') ++line;
  }
  return c;
}

void ExprScanner::unget(char c) {
  if (c == '\0' || pos == 0) return;
  --pos;
  if (c == '\n') --line;
}

void ExprScanner::skip_white_space() {
  const std::size_t start = pos;
  while (pos < input_.size() && has_flag(input_[pos], kWhite)) {
    if (input_[pos] == '\n') ++line;
    ++pos;
  }
  const std::size_t length = pos - start;
  white_space_ = input_.substr(
      start, length < kMaxWhiteSpaceChars ? length : kMaxWhiteSpaceChars);
}

TokenCode ExprScanner::next_token(std::string& token) {
  token.clear();
  unterminated_ = false;
  skip_white_space();
  token_start = pos;
  token_start_line = line;
  const char c = get();
  if (c == '\0') return TokenCode::End;
  if (has_flag(c, kPunctuation)) return scan_punctuation(c, token);
  return scan_word(token);
}

TokenCode ExprScanner::scan_word(std::string& token) {
  const std::size_t start = pos - 1;
  bool all_digits = is_digit(input_[start]);
  while (is_word_char(peek())) {
    all_digits = all_digits && is_digit(input_[pos]);
    ++pos;
  }
  // Digits followed by '.' form a decimal number: "12.5", and "12." before
  // a non-digit. After any other word the '.' is a token of its own.
  if (all_digits && peek() == '.') {
    ++pos;
    return scan_fraction(start, token);
  }
  const std::size_t length = pos - start;
  token.assign(input_.substr(start, length < kMaxTokenChars ? length : kMaxTokenChars));
  return classify_word(token);
}

// The digits after a '.' that has just been read; the number runs from
// `start` to the last of them.
TokenCode ExprScanner::scan_fraction(std::size_t start, std::string& token) {
  while (is_digit(peek())) ++pos;
  const std::size_t length = pos - start;
  token.assign(input_.substr(start, length < kMaxTokenChars ? length : kMaxTokenChars));
  return TokenCode::Number;
}

TokenCode ExprScanner::scan_punctuation(char c, std::string& token) {
  token.push_back(c);
  switch (c) {
    case '!': {
      const char next = get();
      if (next == '=') {
        token.push_back('=');
        const char dollar = get();
        if (dollar == '$') {
          token.push_back('$');
        } else {
          unget(dollar);
        }
        return TokenCode::NotEqual;
      }
      if (next == '?') {
        token.push_back('?');
        return TokenCode::Operator;
      }
      unget(next);
      return TokenCode::Punctuation;
    }
    case '#':
      return scan_hash(token);
    case '%':
    case '*':
    case '/':
    case '^':
      return TokenCode::Operator;
    case '&':
      if (peek() == '&') {
        token.push_back(get());
        return TokenCode::And;
      }
      return TokenCode::Punctuation;
    case '|':
      if (peek() == '|') {
        token.push_back(get());
        return TokenCode::Or;
      }
      return TokenCode::Punctuation;
    case ':':
      if (peek() == ':') {
        token.push_back(get());
        return TokenCode::DoubleColon;
      }
      return TokenCode::Punctuation;
    case '=':
      if (peek() == '$') token.push_back(get());
      return TokenCode::Operator;
    case '+':
      return TokenCode::Plus;
    case '-':
      return TokenCode::Minus;
    case '.':
      if (is_digit(peek())) return scan_fraction(pos - 1, token);
      return TokenCode::Punctuation;
    default:  // " ' ( ) , ; < > ? [ \ ] { }
      return TokenCode::Punctuation;
  }
}

// The '#' rule. `token` holds the '#' just read.
TokenCode ExprScanner::scan_hash(std::string& token) {
  if (hash_mode < 0) return TokenCode::Punctuation;
  if (peek() == '#') {
    ++pos;
    if (hash_mode == 0) token.push_back('#');
    return TokenCode::Punctuation;
  }
  // A reference: collect up to and including the next '#'. A "##" pair may
  // stand inside it (a literal '#' written doubled): the pair closes the
  // reference only when the text before it is a complete expression.
  bool cut = false;
  bool cut_checked = false;   // the pair check once the token stopped growing
  bool cut_complete = false;  // its (then unchanging) answer
  for (;;) {
    std::size_t end = pos;
    while (end < input_.size() && input_[end] != '#' && input_[end] != '\0') {
      if (input_[end] == '\n') ++line;
      ++end;
    }
    const std::size_t before = token.size();
    append_cut(token, input_.substr(pos, end - pos), kMaxTokenChars);
    if (token.size() - before < end - pos) cut = true;
    pos = end;
    if (peek() == '\0') {
      unterminated_ = true;
      return TokenCode::End;
    }
    ++pos;  // the closing '#'
    if (token.size() < kMaxTokenChars) {
      token.push_back('#');
    } else {
      cut = true;
    }
    if (peek() != '#') return TokenCode::Reference;

    bool complete;
    if (!cut) {
      complete = reference_is_complete(
          std::string_view(token).substr(1, token.size() - 2));
    } else {
      if (!cut_checked) {
        cut_complete = reference_is_complete(std::string_view(token).substr(1));
        cut_checked = true;
      }
      complete = cut_complete;
    }
    if (complete) return TokenCode::Reference;  // the second '#' stays unread
    ++pos;  // the pair belongs to the reference
    if (hash_mode == 0) {
      if (token.size() < kMaxTokenChars) {
        token.push_back('#');
      } else {
        cut = true;
      }
    }
  }
}

// Whether `inner` (the text between a reference's opening '#' and a "##"
// pair) parses as a complete expression. The check runs on a scanner of its
// own in hash mode 0 with this scanner's flags, so neither the position, the
// hash mode nor the line counter of this scanner change.
bool ExprScanner::reference_is_complete(std::string_view inner) {
  if (reference_check_depth_ >= kMaxReferenceCheckDepth) return false;
  ExprScanner check(inner);
  check.hash_mode = 0;
  check.keep_doubled_quotes = keep_doubled_quotes;
  check.check_names = check_names;
  check.message_out = message_out;
  check.reference_check_depth_ = reference_check_depth_ + 1;
  ExprParse parse;
  return parse_expression(check, parse, inner);
}

TokenCode ExprScanner::next_value_token(bool keep_quotes, std::string& value,
                                        std::size_t capacity) {
  const std::size_t limit = limit_of(capacity);
  value.clear();
  TokenCode code = next_token(scratch_);
  if (code != TokenCode::Punctuation || scratch_ != "\"") {
    append_cut(value, scratch_, limit);
    return code;
  }

  // A string literal.
  const std::string_view open_white_space = white_space_;
  const std::size_t open_start = token_start;
  const int open_line = token_start_line;
  if (keep_quotes) append_cut(value, "\"", limit);
  for (;;) {
    code = next_token(scratch_);
    if (code == TokenCode::End) {
      unterminated_ = true;
      return TokenCode::End;
    }
    if (code == TokenCode::Punctuation && scratch_ == "\"") {
      const std::string_view quote_white_space = white_space_;
      const std::size_t mark_pos = pos;
      const int mark_line = line;
      const TokenCode after = next_token(lookahead_);
      if (after == TokenCode::Punctuation && lookahead_ == "\"" &&
          white_space_.empty()) {
        append_cut(value, quote_white_space, limit);
        append_cut(value, keep_doubled_quotes ? "\"\"" : "\"", limit);
        continue;
      }
      // The closing quote: the token after it is pushed back.
      pos = mark_pos;
      line = mark_line;
      unterminated_ = false;
      append_cut(value, quote_white_space, limit);
      if (keep_quotes) append_cut(value, "\"", limit);
      white_space_ = open_white_space;
      token_start = open_start;
      token_start_line = open_line;
      return TokenCode::StringLiteral;
    }
    append_cut(value, white_space_, limit);
    if (code == TokenCode::Reference && !keep_doubled_quotes) {
      append_reduced_quotes(value, scratch_, limit);
    } else {
      append_cut(value, scratch_, limit);
    }
  }
}

TokenCode ExprScanner::next_signed_token(bool keep_quotes, std::string& value,
                                         std::size_t capacity) {
  const TokenCode code = next_value_token(keep_quotes, value, capacity);
  if (code != TokenCode::Plus && code != TokenCode::Minus) return code;
  const std::string_view sign_white_space = white_space_;
  const std::size_t sign_start = token_start;
  const int sign_line = token_start_line;
  const TokenCode rest_code = next_value_token(keep_quotes, signed_rest_, capacity);
  append_cut(value, signed_rest_, limit_of(capacity));
  white_space_ = sign_white_space;
  token_start = sign_start;
  token_start_line = sign_line;
  return rest_code;
}

void ExprScanner::push_back_text(std::string_view text) {
  for (char c : text) {
    if (c == '\0' || pos == 0) continue;
    --pos;
    if (c == '\n') --line;
  }
}

void ExprScanner::copy_current_line(std::string& out) const {
  std::size_t at = token_start < input_.size() ? token_start : input_.size();
  std::size_t begin = at;
  while (begin > 0 && input_[begin - 1] != '\n') --begin;
  std::size_t end = at;
  while (end < input_.size() && input_[end] != '\n' && input_[end] != '\0') ++end;
  out.assign(input_.substr(begin, end - begin));
  out.push_back('\n');
}

}  // namespace kivora
