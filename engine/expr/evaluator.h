// Expression evaluation. All values are texts: an operation decides from the
// form of its operands whether to work on 32-bit whole numbers, on doubles or
// on texts. Truth values are "1" and "0".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/eval_host.h"
#include "engine/expr/parser.h"
#include "engine/expr/token.h"

namespace kivora {

// Turns a value text into its value. A text that begins with '#' is an
// expression between two '#' (the last character is dropped unexamined); it
// is parsed and evaluated. Any other text stands for itself, without
// enclosing double quotes. Returns 1 with the value in `result` (cut to
// capacity - 1 characters) or -1: on a syntax error (logged at level 3 and
// reported as "11010") or when the evaluation fails. `value_text` may view
// `result` itself.
int compute_exp(EvalHost& host, std::string_view value_text, std::string& result,
                std::size_t capacity = kValueBufferSize);

// Evaluates a finished parse (the subtree of its last node) into `value`
// (at most kMaxValueChars characters). False when the evaluation fails.
bool evaluate_expression(EvalHost& host, const std::vector<ExprNode>& postfix,
                         std::string& value);

// Compares two values: as 32-bit integers when both are integer texts, as
// doubles when both are decimal texts, otherwise as texts (enclosing double
// quotes removed). Contains and NotContains are false for numbers.
bool compare_values(std::string_view left, std::string_view right, CompareCode code);

// Computes `left op right` into `left`. False (and `left` emptied when an
// operand is empty) when an operand is empty (except for Concat), quoted
// (except for Concat) or holds no number, or the code is no operation.
// Division or remainder by zero reports "10240" and gives 0 (0.0 for '/').
bool compute_values(EvalHost& host, std::string& left, std::string_view right,
                    ArithOp op);

// Expression truth: a value is false when it equals "0" by compare_values
// (an integer or decimal text of value 0, or "0" in double quotes); every
// other value, the empty text included, is true.
bool is_false_value(std::string_view value);

// The control tags' truth of a condition's final value: true when it is an
// integer text or a decimal text whose value is not 0; every other text, the
// empty text included, is false.
bool is_true_condition(std::string_view value);

}  // namespace kivora
