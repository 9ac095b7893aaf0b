/*
 * Evaluates parsed postfix expressions whose values are all texts, choosing per operation between
 * 32-bit integer, double and text handling from the form of the operands. evaluate_expression
 * builds an Evaluator, which first classifies every node and records where each subtree starts,
 * then walks down from the last node with an explicit frame stack, pushing values onto a reused
 * value stack and folding them with apply_prefix and apply_infix. References go out through
 * EvalHost::get_value, and division by zero and syntax errors through EvalHost::report_error.
 * compute_exp handles a whole value text: it copies the text when it views the result, parses the
 * part between the '#' marks, evaluates it and strips enclosing quotes.
 */
#include "engine/expr/evaluator.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <functional>
#include <limits>

#include "engine/expr/char_class.h"
#include "engine/platform/math_library.h"
#include "engine/expr/scanner.h"

namespace kivora {

namespace {

// The truth texts every logical operation writes; is_false_value compares against kFalse.
constexpr std::string_view kTrue = "1";
constexpr std::string_view kFalse = "0";
constexpr std::string_view kSyntaxErrorCode = "11010";
constexpr std::string_view kDivisionByZeroCode = "10240";
// Divisors strictly inside (-kDivisorEpsilon, kDivisorEpsilon) count as 0.
constexpr double kDivisorEpsilon = 0.0000001;

// Caps a value at kMaxValueChars; shorter values are left unchanged.
void cut_value(std::string& value) {
  if (value.size() > kMaxValueChars) value.resize(kMaxValueChars);
}

// ----- Numbers --------------------------------------------------------------

// An integer text read as a 32-bit "%ld": digits accumulate modulo 2^32, as
// the 32-bit reader did, so overlong numbers wrap instead of being undefined.
std::int32_t read_int32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::uint32_t value = 0;
  // Characters are not checked here; both callers pass only texts that passed is_integer_text.
  // "4294967297" wraps to 1.
  for (char c : text) value = value * 10u + static_cast<std::uint32_t>(c - '0');
  // Negation is done in unsigned arithmetic: "-5" becomes 2^32 - 5, which the cast turns back into
  // -5.
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a double from the beginning of a text: leading white space, a sign,
// digits with an optional decimal point, an optional exponent; the rest is
// ignored. False when no number begins the text.
bool read_leading_double(std::string_view text, double& out) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t start = i;
  std::size_t digits = 0;
  bool after_point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // Only the first '.' counts, so "1.2.3" reads as 1.2; a text with no digits, such as "." or
    // "-", is rejected below.
    if (c == '.' && !after_point) {
      after_point = true;
      continue;
    }
    if (!is_digit(c)) break;
    ++digits;
  }
  if (digits == 0) return false;
  // The exponent is taken only when a digit follows: "2e" reads 2, "2e+3" reads 2000.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && is_digit(text[j])) {
      i = j;
      while (i < text.size() && is_digit(text[i])) ++i;
    }
  }
  // strtod reads exactly the number found above (digits, point, exponent;
  // the engine keeps the C locale), correctly rounded: too large gives
  // infinity, too small zero.
  const std::string number(text.substr(start, i - start));
  const double value = std::strtod(number.c_str(), nullptr);
  // The sign was skipped before `start`, so it is applied here rather than passed to strtod.
  out = negative ? -value : value;
  return true;
}

// A double rounded to a 32-bit whole number, halves up. Values outside the
// 32-bit range (and NaN) give the "integer indefinite" INT32_MIN that the
// 32-bit conversion instruction produced.
std::int32_t round_to_int32(double value) {
  // Halves round up: 2.5 gives 3 and -2.5 gives -2.
  const double rounded = std::floor(value + 0.5);
  // Written as a negated range test so that NaN fails it as well and yields INT32_MIN.
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(rounded);
}

void write_long(std::string& out, std::int64_t value) {
  char buffer[24];
  // The value is cast to 32 bits first; an int32 needs at most 11 characters, well within the
  // buffer.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int32_t>(value));
  out.assign(buffer, result.ptr);
}

void write_double(std::string& out, double value) {
  char buffer[400];  // the largest double has 309 integer digits
  // Always twelve decimals: 0.5 is written "0.500000000000" and 3 is written "3.000000000000".
  const int length = std::snprintf(buffer, sizeof buffer, "%.12f", value);
  out.assign(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// The remainder of truncating division; a divisor of 0 reports and gives 0.
std::int64_t remainder_or_report(EvalHost& host, std::int64_t a, std::int64_t b) {
  if (b == 0) {
    host.report_error(kDivisionByZeroCode);
    return 0;
  }
  return a % b;  // both are 32-bit values, so INT32_MIN % -1 cannot trap
}

bool compute_integers(EvalHost& host, std::string& left, std::string_view right,
                      ArithOp op) {
  // Both operands are 32-bit values held in 64 bits, so the product of two of them cannot overflow
  // before write_long truncates it; 2147483647 + 1 is written as -2147483648.
  const std::int64_t a = read_int32(left);
  const std::int64_t b = read_int32(right);
  std::int64_t result = 0;
  switch (op) {
    case ArithOp::Add: result = a + b; break;
    case ArithOp::Subtract: result = a - b; break;
    case ArithOp::Multiply: result = a * b; break;
    case ArithOp::Remainder: result = remainder_or_report(host, a, b); break;
    // Divide and Power are never routed here by compute_values.
    default: return false;
  }
  write_long(left, result);  // truncated to 32 bits, as the 32-bit sum wrapped
  return true;
}

bool compute_doubles(EvalHost& host, std::string& left, std::string_view right,
                     ArithOp op) {
  // A quoted operand is text, not a number. read_leading_double skips leading blanks and ignores
  // trailing text, so "3abc" reads as 3.
  if (is_quoted_text(left) || is_quoted_text(right)) return false;
  double a = 0.0;
  double b = 0.0;
  if (!read_leading_double(left, a) || !read_leading_double(right, b)) return false;
  double result = 0.0;
  switch (op) {
    case ArithOp::Add: result = a + b; break;
    case ArithOp::Subtract: result = a - b; break;
    case ArithOp::Multiply: result = a * b; break;
    case ArithOp::Divide:
      // A divisor of 0.00000005 counts as zero: the error is reported and the result is
      // 0.000000000000.
      if (b > -kDivisorEpsilon && b < kDivisorEpsilon) {
        host.report_error(kDivisionByZeroCode);
        result = 0.0;
      } else {
        result = a / b;
      }
      break;
    case ArithOp::Power: result = platform::power(a, b); break;
    // Both operands are rounded to whole numbers first: 7.6 % 2.4 becomes 8 % 2, giving "0",
    // written as an integer text.
    case ArithOp::Remainder:
      write_long(left, remainder_or_report(host, round_to_int32(a), round_to_int32(b)));
      return true;
    default: return false;
  }
  write_double(left, result);
  return true;
}

// ----- Comparison -----------------------------------------------------------

template <typename T>
bool compare_numbers(T a, T b, CompareCode code) {
  switch (code) {
    case CompareCode::Equal:
    // Case does not apply to numbers, so the no-case codes behave like their plain codes.
    case CompareCode::EqualNoCase: return a == b;
    case CompareCode::Greater: return a > b;
    case CompareCode::Less: return a < b;
    case CompareCode::NotEqual:
    case CompareCode::NotEqualNoCase: return a != b;
    case CompareCode::GreaterEqual: return a >= b;
    case CompareCode::LessEqual: return a <= b;
    default: return false;  // contains / does not contain: false for numbers
  }
}

bool compare_texts(std::string_view a, std::string_view b, CompareCode code) {
  switch (code) {
    case CompareCode::Equal: return a == b;
    // Byte-wise ordering, so as texts "10" sorts before "9".
    case CompareCode::Greater: return a.compare(b) > 0;
    case CompareCode::Less: return a.compare(b) < 0;
    case CompareCode::NotEqual: return a != b;
    case CompareCode::GreaterEqual: return a.compare(b) >= 0;
    case CompareCode::LessEqual: return a.compare(b) <= 0;
    case CompareCode::Contains: return a.find(b) != std::string_view::npos;
    case CompareCode::NotContains: return a.find(b) == std::string_view::npos;
    case CompareCode::EqualNoCase: return iequals(a, b);
    case CompareCode::NotEqualNoCase: return !iequals(a, b);
    default: return false;
  }
}

// A text that holds no number gives 0.0; callers check is_decimal_text first.
double read_decimal(std::string_view text) {
  double value = 0.0;
  read_leading_double(text, value);
  return value;
}

// ----- The evaluator --------------------------------------------------------

// What an operator node does, decided once per node.
enum class Action : std::uint8_t {
  Operand,
  Not,
  Plus,
  Negate,
  Or,
  And,
  Compare,
  Arith,
  Conditional,
  Invalid,
};

// Per-node result of classify_node plus the subtree start filled in by analyse.
struct NodeInfo {
  Action action = Action::Invalid;
  CompareCode compare = CompareCode::None;
  ArithOp arith = ArithOp::None;
  int start = 0;  // index of the first node of the subtree ending here
};

// Infix texts are tried in order: "||" and "&&" first, then the arithmetic table, then the
// comparison table.
NodeInfo classify_node(const ExprNode& node) {
  NodeInfo info;
  switch (node.kind) {
    case NodeKind::Operand:
      info.action = Action::Operand;
      break;
    case NodeKind::Prefix:
      if (node.text == "!") info.action = Action::Not;
      if (node.text == "+") info.action = Action::Plus;
      if (node.text == "-") info.action = Action::Negate;
      break;
    case NodeKind::Infix:
      if (node.text == "||") {
        info.action = Action::Or;
      } else if (node.text == "&&") {
        info.action = Action::And;
      } else if ((info.arith = arith_op_code(node.text)) != ArithOp::None) {
        info.action = Action::Arith;
      } else if ((info.compare = comparison_code(node.text)) != CompareCode::None) {
        info.action = Action::Compare;
      } else {
        info.action = Action::Arith;  // no operation code: fails when applied
      }
      break;
    case NodeKind::Conditional:
      info.action = Action::Conditional;
      break;
    default:
      break;
  }
  return info;
}

// How many subtrees directly before a node are its operands; analyse relies on this to pair each
// node with its operands.
int operand_count(NodeKind kind) {
  switch (kind) {
    case NodeKind::Prefix: return 1;
    case NodeKind::Infix: return 2;
    case NodeKind::Conditional: return 3;
    default: return 0;
  }
}

// Walks the tree of a postfix list without recursion: a stack of frames
// stands for the nested evaluations, a stack of values for their results.
// Only the chosen part of a conditional and the needed part of an `||` are
// evaluated; `&&` evaluates both operands.
class Evaluator {
 public:
  Evaluator(EvalHost& host, const std::vector<ExprNode>& nodes)
      : host_(host), nodes_(nodes) {}

  bool run(std::string& value);

 private:
  // One pending evaluation: the node being evaluated and the stage its operands have reached.
  struct Frame {
    int node;
    int stage;  // how far this node's evaluation has come
  };

  bool analyse();
  bool step(std::size_t frame);
  bool load_operand(const ExprNode& node, std::string& value);
  bool apply_prefix(const NodeInfo& info, std::string& value);
  bool apply_infix(const NodeInfo& info, std::string& left, const std::string& right);

  // Strings above top_ are reused, keeping their capacity; the returned slot is always cleared.
  std::string& push_value() {
    if (top_ == values_.size()) values_.emplace_back();
    std::string& value = values_[top_++];
    value.clear();
    return value;
  }
  std::string& top_value() { return values_[top_ - 1]; }
  void call(int node) { frames_.push_back(Frame{node, 0}); }

  EvalHost& host_;
  const std::vector<ExprNode>& nodes_;
  std::vector<NodeInfo> info_;
  std::vector<Frame> frames_;
  std::vector<std::string> values_;  // values_[0, top_) are live
  std::size_t top_ = 0;
};

// Classifies every node and finds where each subtree starts; false when the
// list is not a well-formed postfix expression.
bool Evaluator::analyse() {
  // Trace for "a b +": node 0 pushes start 0, node 1 pushes 1, node 2 pops both, gets start 0 and
  // pushes it. Starts left over at the end are allowed; only the subtree of the last node is
  // evaluated.
  info_.resize(nodes_.size());
  std::vector<int> starts;
  starts.reserve(nodes_.size());
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    info_[i] = classify_node(nodes_[i]);
    if (info_[i].action == Action::Invalid) return false;
    const int needed = operand_count(nodes_[i].kind);
    // An operator with fewer subtrees before it than it needs makes the list malformed.
    if (static_cast<int>(starts.size()) < needed) return false;
    int start = static_cast<int>(i);
    for (int k = 0; k < needed; ++k) {
      start = starts.back();
      starts.pop_back();
    }
    info_[i].start = start;
    starts.push_back(start);
  }
  return true;
}

bool Evaluator::run(std::string& value) {
  if (nodes_.empty() || !analyse()) return false;
  constexpr std::size_t kTypicalDepth = 16;
  frames_.reserve(kTypicalDepth);
  values_.reserve(kTypicalDepth);
  // The last node is the root of the expression.
  call(static_cast<int>(nodes_.size()) - 1);
  while (!frames_.empty()) {
    // step always advances the top frame; any failure abandons the whole evaluation.
    if (!step(frames_.size() - 1)) return false;
  }
  // Once the root's frame is done, its single value sits at the bottom of the value stack.
  value.swap(values_[0]);
  cut_value(value);
  return true;
}

// Advances the evaluation of the frame on top of the stack by one stage.
bool Evaluator::step(std::size_t frame) {
  // Read into locals before any call(), since pushing a frame may move frames_.
  const int node = frames_[frame].node;
  const int stage = frames_[frame].stage;
  const NodeInfo& info = info_[node];
  switch (info.action) {
    case Action::Operand:
      // The frame is popped first; the operand's value is pushed in its place on the value stack.
      frames_.pop_back();
      return load_operand(nodes_[node], push_value());

    case Action::Not:
    case Action::Plus:
    case Action::Negate:
      if (stage == 0) {
        frames_[frame].stage = 1;
        // A prefix node's operand subtree ends directly before it.
        call(node - 1);
        return true;
      }
      frames_.pop_back();
      return apply_prefix(info, top_value());

    case Action::Or:
    case Action::And:
    case Action::Compare:
    case Action::Arith: {
      const int right = node - 1;
      // The right operand ends at node - 1 and the left one just before the right subtree starts;
      // for "a b c * +" the '+' at 4 has right 3, starting at 1, and left 0.
      const int left = info_[right].start - 1;
      if (stage == 0) {
        frames_[frame].stage = 1;
        call(left);
        return true;
      }
      if (stage == 1) {
        // A left value that is not false settles "||" as "1", and the right operand is never
        // evaluated.
        if (info.action == Action::Or && !is_false_value(top_value())) {
          top_value().assign(kTrue);
          frames_.pop_back();
          return true;
        }
        // Otherwise the left value is dropped and the right value alone decides.
        if (info.action == Action::Or) --top_;  // the right value decides
        frames_[frame].stage = 2;
        call(right);
        return true;
      }
      frames_.pop_back();
      if (info.action == Action::Or) {
        std::string& value = top_value();
        // The result is normalized to "0" or "1" whatever the right value held.
        value.assign(is_false_value(value) ? kFalse : kTrue);
        return true;
      }
      // Pops the right value; its string stays in its slot until apply_infix has read it.
      --top_;
      return apply_infix(info, values_[top_ - 1], values_[top_]);
    }

    case Action::Conditional: {
      const int else_end = node - 1;
      // Condition, then-part and else-part are consecutive subtrees ending just before the node.
      const int then_end = info_[else_end].start - 1;
      const int condition_end = info_[then_end].start - 1;
      if (stage == 0) {
        frames_[frame].stage = 1;
        call(condition_end);
        return true;
      }
      if (stage == 1) {
        // Uses is_false_value, so an empty condition counts as true; the condition's slot is then
        // taken by the chosen part's value.
        const bool condition_false = is_false_value(top_value());
        --top_;
        frames_[frame].stage = 2;
        call(condition_false ? else_end : then_end);
        return true;
      }
      frames_.pop_back();  // the chosen part's value is the result
      return true;
    }

    case Action::Invalid:
      break;
  }
  return false;
}

bool Evaluator::load_operand(const ExprNode& node, std::string& value) {
  if (!node.is_reference) {
    // A literal is copied, cut to kMaxValueChars.
    value.assign(node.text, 0, kMaxValueChars);
    return true;
  }
  // The reference is wrapped in '#' again, the form get_value expects.
  value.reserve(node.text.size() + 2);
  value.push_back('#');
  value.append(node.text);
  value.push_back('#');
  cut_value(value);
  // A reference without a value fails the whole evaluation; the host has already reported it.
  if (!host_.get_value(value, kValueBufferSize)) return false;
  cut_value(value);
  return true;
}

bool Evaluator::apply_prefix(const NodeInfo& info, std::string& value) {
  switch (info.action) {
    case Action::Not:
      // Here the empty text counts as false, unlike in is_false_value, so "!" of an empty value
      // gives "1".
      value.assign(value.empty() || is_false_value(value) ? kTrue : kFalse);
      return true;
    case Action::Plus:
      return true;
    case Action::Negate: {
      // Negation is computed as 0 - value: "5" gives "-5", "1.5" gives "-1.500000000000", and a
      // value holding no number fails.
      std::string zero(kFalse);
      if (!compute_values(host_, zero, value, ArithOp::Subtract)) return false;
      value.swap(zero);
      return true;
    }
    default:
      return false;
  }
}

bool Evaluator::apply_infix(const NodeInfo& info, std::string& left,
                            const std::string& right) {
  switch (info.action) {
    case Action::And:
      // Both operands were already evaluated by step; only "||" skips its right operand.
      left.assign(is_false_value(left) || is_false_value(right) ? kFalse : kTrue);
      return true;
    case Action::Compare:
      left.assign(compare_values(left, right, info.compare) ? kTrue : kFalse);
      return true;
    case Action::Arith:
      // An infix text without an operation code fails here.
      return info.arith != ArithOp::None && compute_values(host_, left, right, info.arith);
    default:
      return false;
  }
}

// True when `text` lies inside the buffer of `owner`.
bool views_into(std::string_view text, const std::string& owner) {
  if (text.empty()) return false;
  // std::less gives a total order even for pointers into unrelated buffers; the whole capacity
  // counts as part of the owner.
  const std::less<const char*> less;
  const char* begin = owner.data();
  const char* end = owner.data() + owner.capacity();
  return !less(text.data(), begin) && less(text.data(), end);
}

}  // namespace

bool compare_values(std::string_view left, std::string_view right, CompareCode code) {
  // Traces: "3" with "3.0" compares as doubles and is equal; "3" with "abc" compares as texts; "3"
  // with "\"3\"" compares texts "3" and "3", equal.
  if (is_integer_text(left)) {
    const std::int32_t a = read_int32(left);
    if (is_integer_text(right)) return compare_numbers(a, read_int32(right), code);
    if (is_decimal_text(right)) {
      return compare_numbers(static_cast<double>(a), read_decimal(right), code);
    }
    return compare_texts(left, without_quotes(right), code);
  }
  if (is_decimal_text(left)) {
    const double a = read_decimal(left);
    if (is_decimal_text(right)) {  // integer texts are decimal texts too
      return compare_numbers(a, read_decimal(right), code);
    }
    return compare_texts(left, without_quotes(right), code);
  }
  return compare_texts(without_quotes(left), without_quotes(right), code);
}

bool compute_values(EvalHost& host, std::string& left, std::string_view right,
                    ArithOp op) {
  // Apart from Concat, an empty operand empties `left` and fails.
  if (op != ArithOp::Concat && (left.empty() || right.empty())) {
    left.clear();
    return false;
  }
  switch (op) {
    case ArithOp::Concat: {
      // When `right` views `left`'s buffer it is copied first, because strip_quotes and append
      // change that buffer. "\"ab\"" & "cd" gives "abcd".
      const std::string right_copy(views_into(right, left) ? right : std::string_view());
      if (!right_copy.empty()) right = right_copy;
      strip_quotes(left);
      left.append(without_quotes(right));
      cut_value(left);
      return true;
    }
    case ArithOp::Add:
    case ArithOp::Subtract:
    case ArithOp::Multiply:
    case ArithOp::Remainder:
      // Two integer texts use 32-bit arithmetic; anything else goes through doubles, so "1.5" +
      // "2" gives "3.500000000000".
      if (is_integer_text(left) && is_integer_text(right)) {
        return compute_integers(host, left, right, op);
      }
      return compute_doubles(host, left, right, op);
    case ArithOp::Divide:
    // Division always works on doubles: "6" / "3" gives "2.000000000000".
    case ArithOp::Power:
      return compute_doubles(host, left, right, op);
    default:
      return false;
  }
}

bool is_false_value(std::string_view value) {
  // "0", "-0", "0.0" and "\"0\"" are false; "" compares as text against "0" and is therefore true.
  return compare_values(value, kFalse, CompareCode::Equal);
}

bool is_true_condition(std::string_view value) {
  if (!is_decimal_text(value)) return false;  // integer texts are decimal texts
  // Any nonzero digit makes it true: "0.00" is false, "-0.5" is true, "abc" fails the first test.
  for (char c : value) {
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

bool evaluate_expression(EvalHost& host, const std::vector<ExprNode>& postfix,
                         std::string& value) {
  Evaluator evaluator(host, postfix);
  return evaluator.run(value);
}

int compute_exp(EvalHost& host, std::string_view value_text, std::string& result,
                std::size_t capacity) {
  std::string own_copy;
  // The text is copied when it views `result`, since assigning `result` below would overwrite it.
  if (views_into(value_text, result)) {
    own_copy.assign(value_text);
    value_text = own_copy;
  }
  if (host.log_enabled(1)) {
    host.log(1, std::string("In compute_exp, exp=").append(value_text).append("\n"));
  }
  // A capacity of 0 gives a limit of 0 and so an empty result.
  const std::size_t limit = capacity == 0 ? 0 : capacity - 1;

  if (value_text.empty() || value_text.front() != '#') {
    // The cut comes before the quotes are stripped, so they are removed only when the closing
    // quote survives the cut.
    result.assign(value_text.substr(0, limit));
    strip_quotes(result);
  } else {
    // The text between the first and the last character.
    const std::string_view inner =
        value_text.size() >= 2 ? value_text.substr(1, value_text.size() - 2)
                               : std::string_view();
    ExprScanner scanner;
    ExprParse parse;
    if (!parse_expression(scanner, parse, inner)) {
      if (host.log_enabled(3)) {
        host.log(3, std::string("Error: Syntax error with ").append(value_text).append("\n"));
      }
      host.report_error(kSyntaxErrorCode);
      return -1;
    }
    // Called only after a successful parse and before parse.output is evaluated.
    finish_expression(parse);
    std::string work;
    if (!evaluate_expression(host, parse.output, work)) return -1;
    // Here the quotes are stripped before the value is cut to the limit.
    strip_quotes(work);
    result.assign(work, 0, limit);
  }

  if (host.log_enabled(1)) {
    host.log(1, std::string("the exp's value=").append(result).append("\n"));
  }
  return 1;
}

}  // namespace kivora
