#include "engine/expr/parser.h"

#include <algorithm>
#include <cstdio>

#include "engine/expr/char_class.h"
#include "engine/expr/function_names.h"

namespace kivora {

// ---------------------------------------------------------------------------
// The pending stack.
//
// Operands and '(' are pushed as they are recognised. An infix or
// conditional operator first reduces the operators below it that bind at
// least as tightly (down to the nearest '(' or open conditional); a prefix
// operator has no left operand and reduces nothing. Reducing an operator
// chains its operands' nodes and then the operator into one group, which is
// how the postfix order arises. A conditional stays open (a barrier for
// reductions) until its else-part is complete, so conditionals nest to the
// right.
// ---------------------------------------------------------------------------

void ExprParse::clear() {
  output.clear();
  nodes_.clear();
  links_.clear();
  pending_.clear();
}

int ExprParse::reduce(int index, int floor) {
  const Entry op = pending_[index];
  const int operands_below = op.kind == NodeKind::Prefix  ? 0
                             : op.kind == NodeKind::Infix ? 1
                                                          : 2;
  const int low = std::max(floor, index - operands_below);
  const int high =
      index + 1 < static_cast<int>(pending_.size()) ? index + 1 : index;

  int head = -1;
  int tail = -1;
  auto append = [&](const Entry& entry) {
    if (head < 0) {
      head = entry.head;
    } else {
      links_[tail] = entry.head;
    }
    tail = entry.tail;
  };
  for (int k = low; k < index; ++k) append(pending_[k]);
  for (int k = index + 1; k <= high; ++k) append(pending_[k]);
  append(op);
  links_[tail] = -1;

  const int first = std::min(low, index);
  pending_[first] = Entry{NodeKind::Group, kPriorityOperand, head, tail};
  pending_.erase(pending_.begin() + first + 1, pending_.begin() + high + 1);
  return first;
}

void ExprParse::reduce_from_top(int stop) {
  int i = static_cast<int>(pending_.size()) - 1;
  while (i > stop) {
    if (pending_[i].is_operator()) {
      i = reduce(i, stop + 1) - 1;
    } else {
      --i;
    }
  }
}

int ExprParse::barrier_below(int index) const {
  for (int i = index - 1; i >= 0; --i) {
    const NodeKind kind = pending_[i].kind;
    if (kind == NodeKind::OpenParen || kind == NodeKind::Conditional) return i;
  }
  return -1;
}

void finish_expression(ExprParse& parse) {
  parse.reduce_from_top(-1);
  parse.output.clear();
  parse.output.reserve(parse.nodes_.size());
  for (int i = static_cast<int>(parse.pending_.size()) - 1; i >= 0; --i) {
    for (int n = parse.pending_[i].head; n >= 0; n = parse.links_[n]) {
      parse.output.push_back(std::move(parse.nodes_[n]));
      if (n == parse.pending_[i].tail) break;
    }
  }
  parse.pending_.clear();
}

// ---------------------------------------------------------------------------
// The grammar: recursive descent over the token stream. Each level parses
// the next one and then loops over its own operators.
//
//   top            and { ("||" | OR | comparison | implies-part
//                        | after a group: + - & * / % ^) and }
//   implies-part   "implies" top [":" top]
//   and            not { ("&&" | AND) not }
//   not            ["!" | NOT] ( "(" top ")" | comparison )
//   comparison     additive [comparison-word additive]
//   additive       multiplicative { ("+" | "-" | "&") multiplicative }
//   multiplicative sign { ("*" | "/" | "%" | "^") sign }
//   sign           ["+" | "-"] primary
//   primary        "(" top ")" | operand
// ---------------------------------------------------------------------------

class ExprParser {
 public:
  ExprParser(ExprScanner& scanner, ExprParse& parse)
      : scanner_(scanner), parse_(parse) {}

  bool run(std::string_view text);

 private:
  void advance();
  bool is(std::string_view text) const { return token_ == text; }
  bool is(char c) const { return token_.size() == 1 && token_[0] == c; }
  bool at_comparison() const {
    return code_ != TokenCode::StringLiteral && code_ != TokenCode::Reference &&
           comparison_code(token_) != CompareCode::None;
  }

  bool parse_top();
  bool parse_implies();
  bool parse_and(bool& after_group);
  bool parse_not(bool& after_group);
  bool parse_group();
  bool parse_comparison();
  bool parse_additive();
  bool parse_multiplicative();
  bool parse_sign();
  bool parse_primary();
  bool parse_operand();
  bool read_balanced(char open, char close);
  bool accept_function_name();

  bool push_node(NodeKind kind, int priority, std::string_view text,
                 bool is_reference = false);
  bool push_operator(NodeKind kind, int priority, std::string_view text);
  bool close_paren();
  void close_conditional(int index);

  ExprScanner& scanner_;
  ExprParse& parse_;
  std::string token_;      // the current token
  TokenCode code_ = TokenCode::End;
  bool saw_unterminated_ = false;  // an unterminated literal or reference
  int depth_ = 0;          // nesting of parse_top
  std::string operand_;    // the operand being read
};

bool ExprParser::run(std::string_view text) {
  parse_.clear();
  // Room for a typical expression, so that it is built without regrowing.
  constexpr std::size_t kTypicalNodes = 32;
  parse_.nodes_.reserve(kTypicalNodes);
  parse_.links_.reserve(kTypicalNodes);
  parse_.pending_.reserve(kTypicalNodes);
  scanner_.set_input(text, 0);
  advance();
  if (!parse_top()) return false;
  // The expression must use up the text; a lone '#' may follow it (the
  // closing '#' of a value checked without its first character).
  if (is('#')) return true;
  return code_ == TokenCode::End && !saw_unterminated_;
}

void ExprParser::advance() {
  code_ = scanner_.next_value_token(true, token_, kValueBufferSize);
  if (code_ == TokenCode::End && scanner_.ended_unterminated()) {
    saw_unterminated_ = true;
  }
}

bool ExprParser::parse_top() {
  if (depth_ >= kMaxParseDepth) return false;
  ++depth_;
  bool after_group = false;
  bool ok = parse_and(after_group);
  while (ok) {
    int priority = 0;
    if (code_ == TokenCode::Or) {
      token_ = "||";
      priority = kPriorityOr;
    } else if (code_ == TokenCode::Identifier && is("implies")) {
      ok = parse_implies();
      after_group = false;
      continue;
    } else if (at_comparison()) {
      priority = kPriorityComparison;
    } else if (after_group && (is('+') || is('-') || is('&'))) {
      priority = kPriorityAdditive;
    } else if (after_group && (is('*') || is('/') || is('%'))) {
      priority = kPriorityMultiplicative;
    } else if (after_group && is('^')) {
      priority = kPriorityPower;
    } else {
      break;
    }
    ok = push_operator(NodeKind::Infix, priority, token_);
    if (!ok) break;
    advance();
    ok = parse_and(after_group);
  }
  --depth_;
  return ok;
}

// `cond implies x : y`; the condition is pending, the token is "implies".
bool ExprParser::parse_implies() {
  advance();
  if (!parse_top()) return false;
  if (!is(':')) return true;  // no else-part: accepted, value undefined
  if (!push_operator(NodeKind::Conditional, kPriorityConditional, ":")) {
    return false;
  }
  const int index = static_cast<int>(parse_.pending_.size()) - 1;
  advance();
  if (!parse_top()) return false;
  close_conditional(index);
  return true;
}

bool ExprParser::parse_and(bool& after_group) {
  if (!parse_not(after_group)) return false;
  while (code_ == TokenCode::And) {
    if (!push_operator(NodeKind::Infix, kPriorityAnd, "&&")) return false;
    advance();
    if (!parse_not(after_group)) return false;
  }
  return true;
}

bool ExprParser::parse_not(bool& after_group) {
  if (code_ == TokenCode::Not || (code_ == TokenCode::Punctuation && is('!'))) {
    if (!push_operator(NodeKind::Prefix, kPriorityNot, "!")) return false;
    advance();
  }
  after_group = code_ == TokenCode::Punctuation && is('(');
  return after_group ? parse_group() : parse_comparison();
}

// "(" top ")"; the token is "(".
bool ExprParser::parse_group() {
  if (!push_node(NodeKind::OpenParen, kPriorityParen, "(")) return false;
  advance();
  if (!parse_top()) return false;
  if (code_ != TokenCode::Punctuation || !is(')')) return false;
  if (!close_paren()) return false;
  advance();
  return true;
}

bool ExprParser::parse_comparison() {
  if (!parse_additive()) return false;
  if (!at_comparison()) return true;
  if (!push_operator(NodeKind::Infix, kPriorityComparison, token_)) return false;
  advance();
  return parse_additive();
}

bool ExprParser::parse_additive() {
  if (!parse_multiplicative()) return false;
  while (is('+') || is('-') || is('&')) {
    if (!push_operator(NodeKind::Infix, kPriorityAdditive, token_)) return false;
    advance();
    if (!parse_multiplicative()) return false;
  }
  return true;
}

bool ExprParser::parse_multiplicative() {
  if (!parse_sign()) return false;
  for (;;) {
    int priority;
    if (is('*') || is('/') || is('%')) {
      priority = kPriorityMultiplicative;
    } else if (is('^')) {
      priority = kPriorityPower;
    } else {
      return true;
    }
    if (!push_operator(NodeKind::Infix, priority, token_)) return false;
    advance();
    if (!parse_sign()) return false;
  }
}

bool ExprParser::parse_sign() {
  if (code_ == TokenCode::Plus || code_ == TokenCode::Minus) {
    if (!push_operator(NodeKind::Prefix, kPrioritySign, token_)) return false;
    advance();
  }
  return parse_primary();
}

bool ExprParser::parse_primary() {
  if (code_ == TokenCode::Punctuation && is('(')) return parse_group();
  return parse_operand();
}

// Any token in operand position is an operand. A following "(" makes it a
// function call, "[" an indexed name, "." a qualified name.
bool ExprParser::parse_operand() {
  if (code_ == TokenCode::End) return false;
  operand_ = token_;
  advance();
  const bool punctuation = code_ == TokenCode::Punctuation;
  if (punctuation && is('(')) {
    if (!accept_function_name()) return false;
    if (!read_balanced('(', ')')) return false;
    advance();
  } else if (punctuation && is('[')) {
    if (scanner_.check_names && !is_identifier(operand_)) return false;
    if (!read_balanced('[', ']')) return false;
    advance();
  } else if (punctuation && is('.')) {
    operand_ += '.';
    advance();
    operand_.append(token_, 0, kMaxValueChars - std::min(kMaxValueChars, operand_.size()));
    advance();
  }
  scanner_.hash_mode = 0;
  return push_node(NodeKind::Operand, kPriorityOperand, operand_,
                   !is_literal_text(operand_));
}

// In check mode a call must name a function of the check table.
bool ExprParser::accept_function_name() {
  if (!scanner_.check_names) return true;
  if (is_identifier(operand_) && is_function_name(operand_)) return true;
  if (scanner_.message_out != nullptr) {
    std::fputs("Illegal function name: ", scanner_.message_out);
    std::fwrite(operand_.data(), 1, operand_.size(), scanner_.message_out);
    std::fputc('\n', scanner_.message_out);
  }
  return false;
}

// Appends `open` and every following token with its white space up to and
// including the balancing `close`; the current token is `open`.
bool ExprParser::read_balanced(char open, char close) {
  operand_ += open;
  int depth = 1;
  while (depth > 0) {
    advance();
    if (code_ == TokenCode::End) return false;
    const std::string_view white = scanner_.white_space();
    if (operand_.size() < kMaxValueChars) {
      operand_.append(white.substr(0, kMaxValueChars - operand_.size()));
      operand_.append(token_, 0, kMaxValueChars - std::min(kMaxValueChars, operand_.size()));
    }
    if (code_ == TokenCode::Punctuation) {
      if (is(open)) ++depth;
      if (is(close)) --depth;
    }
  }
  return true;
}

bool ExprParser::push_node(NodeKind kind, int priority, std::string_view text,
                           bool is_reference) {
  if (parse_.pending_.size() >= kMaxPendingEntries) return false;
  const int index = static_cast<int>(parse_.nodes_.size());
  parse_.nodes_.push_back(ExprNode{kind, priority, is_reference, std::string(text)});
  parse_.links_.push_back(-1);
  parse_.pending_.push_back(ExprParse::Entry{kind, priority, index, index});
  return true;
}

bool ExprParser::push_operator(NodeKind kind, int priority, std::string_view text) {
  if (kind != NodeKind::Prefix) {
    int i = static_cast<int>(parse_.pending_.size()) - 1;
    const int barrier = parse_.barrier_below(i + 1);
    while (i > barrier) {
      const ExprParse::Entry& entry = parse_.pending_[i];
      if (entry.is_operator()) {
        if (entry.priority < priority) break;
        i = parse_.reduce(i, barrier + 1) - 1;
      } else {
        --i;
      }
    }
  }
  return push_node(kind, priority, text);
}

// ")" ends the group above the nearest "(", which takes the "("'s place.
bool ExprParser::close_paren() {
  const int open = parse_.barrier_below(static_cast<int>(parse_.pending_.size()));
  if (open < 0 || parse_.pending_[open].kind != NodeKind::OpenParen) return false;
  parse_.reduce_from_top(open);
  auto& pending = parse_.pending_;
  const int size = static_cast<int>(pending.size());
  if (size == open + 1) {
    pending.pop_back();
    return true;
  }
  // Normally one entry is left above the "("; several (an `implies` without
  // ':') are joined top entry first, as finishing would order them.
  int head = -1;
  int tail = -1;
  for (int k = size - 1; k > open; --k) {
    if (head < 0) {
      head = pending[k].head;
    } else {
      parse_.links_[tail] = pending[k].head;
    }
    tail = pending[k].tail;
  }
  parse_.links_[tail] = -1;
  pending[open] = ExprParse::Entry{NodeKind::Group, kPriorityOperand, head, tail};
  pending.resize(open + 1);
  return true;
}

// The else-part of the conditional at `index` is complete.
void ExprParser::close_conditional(int index) {
  parse_.reduce_from_top(index);
  parse_.reduce(index, parse_.barrier_below(index) + 1);
}

bool parse_expression(ExprScanner& scanner, ExprParse& parse, std::string_view text) {
  ExprParser parser(scanner, parse);
  return parser.run(text);
}

bool check_expression_syntax(std::string_view text) {
  ExprScanner scanner;
  scanner.keep_doubled_quotes = true;
  scanner.check_names = true;
  ExprParse parse;
  return parse_expression(scanner, parse, text);
}

}  // namespace kivora
