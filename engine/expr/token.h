// Token codes, comparison and arithmetic codes, and the size limits of the
// token scanner and the expression engine.
#pragma once

#include <cstddef>

namespace kivora {

// Codes returned by the token scanner together with the token text.
// The numeric values are part of the template language's behaviour (callers
// compare against them and the reference code is handed to value lookup), so
// they must not be renumbered.
enum class TokenCode : int {
  End = 0,             // end of input, no token (also an unterminated #...# or "...")
  Select = 100,        // SELECT (any case)
  From = 102,          // FROM (any case)
  Where = 104,         // WHERE (any case)
  And = 106,           // AND (any case), &&
  Or = 107,            // OR (any case), ||
  Not = 108,           // NOT (any case)
  NotEqual = 110,      // != !=$
  DoubleColon = 112,   // ::
  Operator = 114,      // = =$ !? % * / ^
  Identifier = 116,    // letter, then letters, digits, _
  Number = 118,        // 12  12.  12.5  .5
  StringLiteral = 124, // "..." (only from the value reader)
  Punctuation = 126,   // ! " ' ( ) , ; < > ? [ \ ] { } & | : . # ## and the like
  Minus = 128,         // -
  Plus = 130,          // +
  Reference = 132,     // #...#
  Word = -1,           // any other word
};

// Comparison operator codes (comparison_code).
enum class CompareCode : int {
  None = 0,            // not a comparison operator
  Equal = 1,           // =  eq
  Greater = 2,         // gt
  Less = 3,            // lt
  NotEqual = 4,        // !=  ne
  GreaterEqual = 5,    // gte
  LessEqual = 6,       // lte
  Contains = 7,        // ?  contain
  NotContains = 8,     // !?  notcontain
  EqualNoCase = 11,    // =$  eqs
  NotEqualNoCase = 41, // !=$  nes
};

// Arithmetic operation codes (compute_values).
enum class ArithOp : int {
  None = 0,       // not an arithmetic operator
  Add = 1,        // +
  Subtract = 2,   // -
  Multiply = 3,   // *
  Divide = 4,     // /
  Concat = 6,     // &
  Remainder = 8,  // %
  Power = 10,     // ^
};

// White space kept before one token; longer runs are read and the rest dropped.
inline constexpr std::size_t kMaxWhiteSpaceChars = 199;
// Characters kept in one token; the rest of a longer token is read and dropped.
inline constexpr std::size_t kMaxTokenChars = 1023;
// A token buffer: kMaxTokenChars plus the terminating NUL of the fixed buffers
// that capacities are counted in.
inline constexpr std::size_t kTokenBufferSize = kMaxTokenChars + 1;
// Entries the expression parser may hold pending; a deeper expression is a
// syntax error.
inline constexpr std::size_t kMaxPendingEntries = 256;
// Nesting of the "##" check inside #...# references: a reference met while
// checking whether the text before a "##" is a complete expression is not
// checked again (its "##" pairs stay inside it). Bounds the work a hostile
// text can cause.
inline constexpr int kMaxReferenceCheckDepth = 1;
// Characters of an evaluation result or intermediate value.
inline constexpr std::size_t kMaxValueChars = 8191;
// A value buffer, counted like the fixed buffers (kMaxValueChars + NUL).
inline constexpr std::size_t kValueBufferSize = kMaxValueChars + 1;

}  // namespace kivora
