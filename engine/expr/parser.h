// The expression parser: turns the text of an expression (the inside of a
// #...# reference) into its nodes in postfix order. Run with the scanner's
// check_names flag on, it is the expression syntax check of the template
// checker.
//
// Usage:
//   ExprScanner scanner;
//   ExprParse parse;
//   if (!parse_expression(scanner, parse, text)) { /* syntax error */ }
//   finish_expression(parse);
//   // parse.output: postfix nodes; the last one is the root.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/scanner.h"

namespace kivora {

enum class NodeKind : int {
  Group = -1,       // transient container of nodes while parsing
  Operand = 0,      // a literal or a reference
  Prefix = 1,       // ! + -
  Infix = 2,        // || && comparisons + - & * / % ^
  Conditional = 3,  // the ':' of `cond implies x : y`
  OpenParen = 10,   // (
  CloseParen = 11,  // )
};

// Operator priorities; a higher one binds tighter.
inline constexpr int kPriorityOperand = -1;
inline constexpr int kPriorityConditional = 2;     // implies ... :
inline constexpr int kPriorityOr = 4;              // || OR
inline constexpr int kPriorityAnd = 6;             // && AND
inline constexpr int kPriorityNot = 8;             // ! NOT
inline constexpr int kPriorityComparison = 10;     // eq gt ... = ? !?
inline constexpr int kPriorityAdditive = 12;       // + - &
inline constexpr int kPriorityMultiplicative = 14; // * / %
inline constexpr int kPrioritySign = 16;           // prefix + -
inline constexpr int kPriorityPower = 18;          // ^
inline constexpr int kPriorityParen = 100;         // ( )

// Nesting of the parser's own recursion. Every nested level keeps at least
// one pending entry, so kMaxPendingEntries fails first; this is a backstop.
inline constexpr int kMaxParseDepth = 2 * static_cast<int>(kMaxPendingEntries);

struct ExprNode {
  NodeKind kind = NodeKind::Operand;
  int priority = kPriorityOperand;
  bool is_reference = false;  // operand to be resolved by value lookup
  std::string text;           // operator as stored ("||", "&&", "!", ":",
                              // "+", "eq", ...) or operand as written
};

// The state of one parse: the pending stack while parsing, then the output.
class ExprParse {
 public:
  // Postfix nodes, filled by finish_expression; the last node is the root.
  std::vector<ExprNode> output;

  void clear();

 private:
  friend class ExprParser;
  friend void finish_expression(ExprParse& parse);

  // One pending stack entry: a single node, or a group of nodes chained
  // through `links_` from `head` to `tail`.
  struct Entry {
    NodeKind kind;  // the node's kind, or Group
    int priority;
    int head;       // first node (index into nodes_)
    int tail;       // last node
    bool is_operator() const {
      return kind == NodeKind::Prefix || kind == NodeKind::Infix ||
             kind == NodeKind::Conditional;
    }
  };

  // Reduces the operator entry at `index` into a group that takes its
  // place and its operands' places (entries below `floor` are never taken);
  // returns the group's index.
  int reduce(int index, int floor);
  // Reduces every operator entry above `stop`, from the top down.
  void reduce_from_top(int stop);
  // Index of the nearest '(' or open conditional below `index`, or -1.
  int barrier_below(int index) const;

  std::vector<ExprNode> nodes_;  // every node built by this parse
  std::vector<int> links_;       // next node of the same group, or -1
  std::vector<Entry> pending_;   // at most kMaxPendingEntries
};

// Parses `text` (the scanner is pointed at it, from position 0) and leaves
// the result pending. False on a syntax error: a missing ')', an unbalanced
// call or index, an illegal name in check mode, an unterminated literal or
// reference, a missing operand, a token left over, or more than
// kMaxPendingEntries pending entries. In check mode an illegal function name
// is written to scanner.message_out as "Illegal function name: %s\n".
bool parse_expression(ExprScanner& scanner, ExprParse& parse, std::string_view text);

// Reduces what is pending and moves it to parse.output in postfix order.
void finish_expression(ExprParse& parse);

// The check of the template checker: parses `text` on a fresh scanner with
// the keep-doubled-quotes and check-names flags on.
bool check_expression_syntax(std::string_view text);

}  // namespace kivora
