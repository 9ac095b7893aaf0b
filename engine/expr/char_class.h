// Character classes of whole texts, quote stripping, comparison words and
// ASCII case-insensitive comparison. Every function looks at the whole text.
#pragma once

#include <string>
#include <string_view>

#include "engine/expr/token.h"

namespace kivora {

// Non-empty; an ASCII letter, then ASCII letters, digits or '_'.
bool is_identifier(std::string_view text);
// Non-empty; an optional sign that must be followed by at least one
// character; then digits only.
bool is_integer_text(std::string_view text);
// Non-empty; an optional sign followed by at least one character; then digits
// and at most one '.', with at least one digit when there is a '.'.
// "5.", ".5" and "+.5" qualify, "." does not; every integer text does.
bool is_decimal_text(std::string_view text);
// At least two characters, the first and the last a double quote.
bool is_quoted_text(std::string_view text);
// An integer, decimal or quoted text: an operand that needs no lookup.
bool is_literal_text(std::string_view text);

// When the text begins and ends with `quote` (and is at least two characters
// long), removes both in place and returns true.
bool strip_quotes(std::string& text, char quote = '"');
// The same on a view: the text without its enclosing quotes, or unchanged.
std::string_view without_quotes(std::string_view text, char quote = '"');

// The comparison code of an operator word; symbols match exactly, words in
// any letter case. CompareCode::None when the text is no comparison operator.
CompareCode comparison_code(std::string_view word);
// The arithmetic code of an operator text ("+" "-" "*" "/" "&" "%" "^").
ArithOp arith_op_code(std::string_view op);

// ASCII case folding; bytes outside A-Z are unchanged.
constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// Equal without regard to ASCII letter case.
bool iequals(std::string_view a, std::string_view b);
// `text` begins with `prefix`, without regard to ASCII letter case.
bool istarts_with(std::string_view text, std::string_view prefix);
// Three-way comparison of the ASCII-lower-cased bytes (as unsigned chars):
// negative, 0 or positive, like a case-insensitive strcmp.
int icompare(std::string_view a, std::string_view b);

}  // namespace kivora
