// ExprScanner: the one token scanner of the engine. The template executor,
// every tag's attribute reader, the function library, the expression parser
// and the template checker all read template-language text through it.
//
// Input is a text: the scanner holds a view of it and a position. The NUL
// byte or the end of the view ends the input. Files are read into a string
// first. The viewed text must outlive the scanner's use of it (white_space()
// is a view into it as well).
//
// Usage:
//   ExprScanner scanner(text);
//   scanner.hash_mode = -1;
//   std::string token;
//   while (scanner.next_token(token) != TokenCode::End) {
//     out += scanner.white_space();
//     out += token;
//   }
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/expr/token.h"

namespace kivora {

class ExprScanner {
 public:
  ExprScanner() = default;
  explicit ExprScanner(std::string_view input) : input_(input) {}

  // Points the scanner at another text, at position `pos`. The line counter,
  // flags and hash mode are left as they are. (A nested block is run by
  // saving input() and pos, scanning another text, and restoring both.)
  void set_input(std::string_view input, std::size_t pos = 0) {
    input_ = input;
    this->pos = pos;
    white_space_ = {};
    unterminated_ = false;
  }
  std::string_view input() const { return input_; }

  // Reads one raw token into `token` (at most kMaxTokenChars characters;
  // the rest of a longer token is read and dropped) and returns its code.
  // On TokenCode::End the token holds what an unterminated #...# collected,
  // else it is empty.
  TokenCode next_token(std::string& token);

  // Like next_token, but a double quote opens a string literal that is read
  // whole as one value (TokenCode::StringLiteral). With keep_quotes the
  // enclosing quotes stay in the value. Two adjacent quotes inside stand for
  // one (both kept with keep_doubled_quotes). The value is cut to
  // capacity - 1 characters. End of input inside a literal gives End.
  // After a literal, white_space() is the white space before its opening
  // quote.
  TokenCode next_value_token(bool keep_quotes, std::string& value,
                             std::size_t capacity = kTokenBufferSize);

  // next_value_token; when that value is a lone "+" or "-", the next value
  // is read and appended to it directly (its white space dropped) and the
  // code of that second value is returned.
  TokenCode next_signed_token(bool keep_quotes, std::string& value,
                              std::size_t capacity = kTokenBufferSize);

  // Pushes back the characters of `text`: the position moves back by its
  // length (not below 0; NUL characters are not pushed back) and every line
  // feed among them takes one off the line counter. Used to push back a
  // token together with the white space read before it.
  void push_back_text(std::string_view text);

  // Copies the whole line of the input that holds token_start into `line`,
  // ending in a line feed (one is added when the line has none).
  void copy_current_line(std::string& line) const;

  // The white space read before the current token (at most
  // kMaxWhiteSpaceChars; a longer run was read and the rest dropped).
  std::string_view white_space() const { return white_space_; }

  // True when the last End came from an unterminated #...# reference or
  // string literal rather than from the plain end of the input.
  bool ended_unterminated() const { return unterminated_; }

  // True when no further character is left to read.
  bool at_end() const { return peek() == '\0'; }

  // --- State set and read by the scanner's users ---------------------------

  std::size_t pos = 0;   // index of the next character of the input
  int hash_mode = 0;     // how '#' scans: -1 punctuation, 0 "##" and #...#,
                         // 1 "##" is "#" and a pair in #...# keeps one '#'
  bool keep_doubled_quotes = false;  // "" inside a literal stays doubled
  bool check_names = false;  // check mode: the parser validates function and
                             // indexed names
  int line = 0;          // line feeds read so far (pushing one back subtracts)
  std::size_t token_start = 0;  // position of the current token's first
                                // character (after its white space)
  int token_start_line = 0;     // line counter at token_start
  std::FILE* message_out = stdout;  // where check mode writes
                                    // "Illegal function name: %s\n"

 private:
  char peek() const {
    return pos < input_.size() ? input_[pos] : '\0';
  }
  char get();
  void unget(char c);
  void skip_white_space();
  TokenCode scan_word(std::string& token);
  TokenCode scan_punctuation(char c, std::string& token);
  TokenCode scan_hash(std::string& token);
  TokenCode scan_fraction(std::size_t start, std::string& token);
  bool reference_is_complete(std::string_view inner);

  std::string_view input_;        // the text being scanned
  std::string_view white_space_;  // white space before the current token
  bool unterminated_ = false;     // last End was an unterminated construct
  int reference_check_depth_ = 0; // nesting of "##" reference checks
  std::string scratch_;           // token buffer of the value readers
  std::string lookahead_;         // token read after a closing quote
  std::string signed_rest_;       // value read after a lone sign
};

}  // namespace kivora
