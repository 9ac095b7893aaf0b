#include "checker/block_check.h"

#include <array>

#include "checker/attribute_lists.h"
#include "checker/messages.h"
#include "checker/tag_checks.h"
#include "engine/expr/char_class.h"

namespace kivora::checker {

namespace {

// The ">" after a closing name (the current token); `name` is the closing
// name as written. Closing tags are read like page text (hash mode -1).
using CloseCheck = void (*)(CheckContext& ctx, std::string_view name);
using OpeningCheck = bool (*)(CheckContext& ctx, std::string_view name);

// One token follows the closing name; it is not a ">": report `bad` (and
// `missing` when the text ended instead), pushing a "<" back.
void expect_close_end(CheckContext& ctx, std::string_view missing, std::string_view bad) {
  ctx.read_raw();
  if (ctx.at_close()) return;
  if (ctx.at_end()) {
    ctx.report(missing);
    return;
  }
  if (ctx.at_open()) ctx.push_back_open();
  ctx.report(bad);
}

// /kivIf (and /kivPrintTable, which has no message of its own): any
// one token is taken as the ">".
void close_any_token(CheckContext& ctx, std::string_view) { ctx.read_raw(); }

void close_while(CheckContext& ctx, std::string_view) {
  expect_close_end(ctx, msg::kWhileCloseBad, msg::kWhileCloseBad);
}

// /kivFor: tokens before the ">" are skipped.
void close_for(CheckContext& ctx, std::string_view) {
  for (;;) {
    ctx.read_raw();
    if (ctx.at_close()) return;
    if (ctx.at_end()) {
      ctx.report(msg::kForCloseMissing);
      return;
    }
  }
}

void close_select(CheckContext& ctx, std::string_view) {
  expect_close_end(ctx, msg::kSelectCloseMissing, msg::kSelectCloseBad);
}

void close_print(CheckContext& ctx, std::string_view name) {
  const std::string written(name);
  ctx.read_raw();
  if (ctx.at_close()) return;
  if (ctx.at_end()) {
    ctx.report(msg::kPrintCloseMissing, {}, {written});
    return;
  }
  if (ctx.at_open()) ctx.push_back_open();
  ctx.report(msg::kPrintCloseBad, {}, {written});
}

void close_transaction(CheckContext& ctx, std::string_view) {
  expect_close_end(ctx, msg::kTransactionCloseMissing, msg::kTransactionCloseBad);
}

// The opening checks used when an opening tag of a block's own kind is met
// inside it.
bool open_print(CheckContext& ctx, std::string_view name) {
  return check_attribute_list(ctx, kPrintFamily, name);
}
bool open_print_table(CheckContext& ctx, std::string_view name) {
  return check_attribute_list(ctx, kPrintTableFamily, name);
}

}  // namespace

struct BlockRules {
  BlockKind kind;
  std::string_view opening;  // the opening tag that raises the depth
  std::string_view closing;  // the closing name after "/"
  OpeningCheck check_opening;
  CloseCheck check_close;
  std::string_view unbalanced;  // %s, twice: the opening name as written
};

namespace {

constexpr std::array<BlockRules, 8> kBlockRules{{
    {BlockKind::If, "kivIf", "kivIf", check_if, close_any_token, msg::kIfUnbalanced},
    {BlockKind::While, "kivWhile", "kivWhile", check_while, close_while, msg::kWhileUnbalanced},
    {BlockKind::For, "kivFor", "kivFor", check_for, close_for, msg::kForUnbalanced},
    {BlockKind::SelectCase, "kivSelectCase", "kivSelectCase", check_select_case, close_select,
     msg::kSelectUnbalanced},
    {BlockKind::Print, "kivPrint", "kivPrint", open_print, close_print, msg::kPrintUnbalanced},
    {BlockKind::Mail, "kivMail", "kivMail", open_print, close_print, msg::kPrintUnbalanced},
    {BlockKind::PrintTable, "kivPrintTable", "kivPrintTable", open_print_table, close_any_token,
     msg::kPrintTableUnbalanced},
    {BlockKind::Transaction, "kivDbTransaction", "kivDbTransaction", check_transaction,
     close_transaction, msg::kTransactionUnbalanced},
}};

const BlockRules& rules_of(BlockKind kind) {
  for (const BlockRules& rules : kBlockRules) {
    if (rules.kind == kind) return rules;
  }
  return kBlockRules.front();
}

// kivElse inside a kivIf block: one token, the ">", follows.
void check_else(CheckContext& ctx, std::string_view name) {
  ctx.read_value();
  if (ctx.at_end()) {
    ctx.report(msg::kAbnormalEnding, {}, {name});
  } else if (ctx.at_open()) {
    ctx.push_back_open();
  }
}

// kivElseIf inside a kivIf block: a condition and ">", as kivIf.
void check_else_if(CheckContext& ctx, std::string_view name) {
  if (ctx.nothing_left()) {
    ctx.report(msg::kAbnormalEnding, {}, {name});
    return;
  }
  check_if(ctx, name);
}

}  // namespace

void BlockStack::open(BlockKind kind, std::string_view name) {
  frames_.push_back(Frame{&rules_of(kind), 0, std::string(name)});
}

void BlockStack::close_unbalanced() {
  const Frame& frame = frames_.back();
  ctx_.report(frame.rules->unbalanced, {}, {frame.name, frame.name});
  frames_.pop_back();
}

void BlockStack::handle_close() {
  ctx_.read_raw();
  if (ctx_.at_end()) {
    close_unbalanced();
    return;
  }
  Frame& frame = frames_.back();
  if (iequals(ctx_.token, frame.rules->closing)) {
    const std::string written = ctx_.token;
    --frame.depth;
    const bool closes = frame.depth < 0;
    frame.rules->check_close(ctx_, written);
    if (closes) frames_.pop_back();
    return;
  }
  if (frame.rules->kind == BlockKind::PrintTable && iequals(ctx_.token, "kivPrintTableCol")) {
    expect_close_end(ctx_, msg::kColCloseMissing, msg::kColCloseBad);
  }
}

bool BlockStack::handle_inner_tag(std::string_view name) {
  Frame& frame = frames_.back();
  const BlockKind kind = frame.rules->kind;
  ctx_.enter_tag();
  bool handled = true;
  if (iequals(name, frame.rules->opening)) {
    ++frame.depth;
    frame.rules->check_opening(ctx_, name);
  } else if (kind == BlockKind::If && iequals(name, "kivElse")) {
    check_else(ctx_, name);
  } else if (kind == BlockKind::If && iequals(name, "kivElseIf")) {
    check_else_if(ctx_, name);
  } else if (kind == BlockKind::SelectCase && iequals(name, "kivCase")) {
    check_case(ctx_, name);
  } else if (kind == BlockKind::SelectCase && iequals(name, "kivCaseElse")) {
    check_case_else(ctx_, name);
  } else if (kind == BlockKind::PrintTable && iequals(name, "kivPrintTableCol")) {
    check_attribute_list(ctx_, kPrintTableColFamily, name);
  } else {
    handled = false;
  }
  ctx_.leave_tag();
  return handled;
}

}  // namespace kivora::checker
