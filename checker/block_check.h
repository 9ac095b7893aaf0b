// Block checking: the bodies of kivIf, kivWhile, kivFor,
// kivSelectCase, kivPrint, kivMail, kivPrintTable and kivDbTransaction.
//
// Each block checks its own body, a nested block of
// another kind being checked by the routine of that kind. That nesting is
// kept here as an explicit stack of open blocks instead of recursion, so a
// template of any nesting depth is checked in constant stack space: the
// innermost open block is the one whose body is being read. An opening tag
// of the innermost block's own kind raises that block's depth, as in
// the engine; one of another kind pushes a new block.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "checker/check_context.h"

namespace kivora::checker {

enum class BlockKind {
  If,           // kivIf ... /kivIf, with kivElse and kivElseIf
  While,        // kivWhile ... /kivWhile
  For,          // kivFor ... /kivFor
  SelectCase,   // kivSelectCase ... /kivSelectCase, with kivCase, kivCaseElse
  Print,        // kivPrint ... /kivPrint
  Mail,         // kivMail ... /kivMail
  PrintTable,   // kivPrintTable ... /kivPrintTable, with kivPrintTableCol
  Transaction,  // kivDbTransaction ... /kivDbTransaction
};

struct BlockRules;

class BlockStack {
 public:
  explicit BlockStack(CheckContext& ctx) : ctx_(ctx) {}

  bool empty() const { return frames_.empty(); }
  std::size_t size() const { return frames_.size(); }

  // Opens a block behind its opening tag; `name` is the tag name as written.
  void open(BlockKind kind, std::string_view name);

  // The text ended inside the innermost block: reports it unbalanced and
  // closes it (its check fails).
  void close_unbalanced();

  // "<" and "/" were read inside a block: reads the closing name; the
  // innermost block's own closing name lowers its depth and has its ">"
  // checked, the block closing when the depth falls below zero. Other
  // closing names are passed over.
  void handle_close();

  // A "kiv" tag met inside the innermost block: an opening tag of the
  // block's own kind, or a tag that belongs inside it (kivElse, kivElseIf,
  // kivCase, kivCaseElse, kivPrintTableCol). Returns false when the tag is
  // none of these and is to be dispatched as in the check loop.
  bool handle_inner_tag(std::string_view name);

 private:
  struct Frame {
    const BlockRules* rules;
    int depth;         // opening tags of the same kind nested inside
    std::string name;  // the opening tag's name as written
  };

  CheckContext& ctx_;
  std::vector<Frame> frames_;
};

}  // namespace kivora::checker
