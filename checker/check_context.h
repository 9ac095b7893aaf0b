// CheckContext: the state of one checker run that every tag check shares:
// the scanner over the prepared text, the message writer, and the token
// readers and value checks of the checker.
#pragma once

#include <string>
#include <string_view>

#include "checker/message_writer.h"
#include "engine/expr/scanner.h"

namespace kivora::checker {

// How far a step of a tag's check got.
enum class Step {
  Continue,  // the expected item was read; go on with the tag
  Ended,     // a ">" closed the tag, or a "<" was pushed back: the tag is over
  Failed,    // the text ended inside the tag: the tag's check fails
};

class CheckContext {
 public:
  CheckContext(std::string_view text, std::FILE* sink);

  // Outside tags '#' is plain punctuation (hash mode -1), so "#" in page
  // text does not swallow the tags after it; a tag's attributes are read in
  // hash mode 0, where #...# is one token: the modes the engine's block
  // executor uses.
  void enter_tag() { scanner.hash_mode = 0; }
  void leave_tag() { scanner.hash_mode = -1; }

  // Token readers; each leaves the token in `token` and its code in `code`.
  TokenCode read_raw();       // next_token
  TokenCode read_value();     // next_value_token, quotes kept
  TokenCode read_unquoted();  // next_value_token, quotes removed
  TokenCode read_signed();    // next_signed_token, quotes kept

  bool at_end() const { return code == TokenCode::End; }
  // The current token is the punctuation ">" / "<" / the operator "=";
  // a string literal holding the same text is not.
  bool at_close() const { return code == TokenCode::Punctuation && token == ">"; }
  bool at_open() const { return code == TokenCode::Punctuation && token == "<"; }
  bool at_equals() const { return code == TokenCode::Operator && token == "="; }
  // The current token is a word equal to `word` without regard to case.
  bool at_word(std::string_view word) const;

  // Pushes back the current "<" so that the check loop sees the next tag.
  void push_back_open();

  // True when no token is left (the scanner is left where it was).
  bool nothing_left();

  // The syntax check of a value: the value's text
  // after its first character, for a string literal the text inside its
  // quotes, parsed by parse_expression on a fresh scanner with the
  // keep-doubled-quotes and check-names flags on. A text without any token
  // (the value was one character, or a literal of blanks) passes: the
  // expression check has nothing to reject there. "Illegal function name"
  // lines of the parser go to the checker's sink.
  bool value_passes() const;
  // A variable reference: '#', an identifier, '#'.
  bool is_variable_reference() const;

  void report(std::string_view pattern, const MessageFields& fields = {},
              std::initializer_list<std::string_view> args = {}) {
    writer.report(scanner, pattern, fields, args);
  }

  ExprScanner scanner;
  MessageWriter writer;
  std::string token;
  TokenCode code = TokenCode::End;
};

// Steps shared by the single-purpose tags. Each reads one item of a tag.

// Reads where a value belongs: the text ending reports `missing` (Failed);
// a ">" or "<" reports `missing` and ends the tag (Ended); otherwise the
// value is checked by `check` and `bad` reported when it fails.
enum class ValueRead { Plain, Unquoted, Signed };
enum class ValueCheck { None, Expression, Variable };
Step read_item(CheckContext& ctx, ValueRead read, ValueCheck check,
               std::string_view missing, std::string_view bad);

// Reads where "=" belongs: the text ending reports `missing` (Failed); any
// other token reports `wrong`, and then a ">" ends the tag, a "<" is pushed
// back and ends it, anything else stands in for the "=" and reading goes on.
Step expect_equals(CheckContext& ctx, std::string_view missing, std::string_view wrong);

// Reads up to the tag's ">": the text ending reports `missing` (Failed, the
// return value false); a "<" is pushed back and ends the tag; every other
// token reports `wrong` and reading goes on.
bool expect_tag_end(CheckContext& ctx, std::string_view missing, std::string_view wrong);

}  // namespace kivora::checker
