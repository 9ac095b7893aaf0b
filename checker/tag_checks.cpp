#include "checker/tag_checks.h"

#include "checker/messages.h"

namespace kivora::checker {

namespace {

// Runs the steps of a tag in order while each says Continue; the result of
// the tag's check is false only when a step failed (the text ended).
template <typename... Steps>
Step run_steps(Steps&&... steps) {
  Step step = Step::Continue;
  ((step = step == Step::Continue ? steps() : step), ...);
  return step;
}

}  // namespace

// kivSet: a variable reference, "=", a value, ">".
bool check_set(CheckContext& ctx, std::string_view) {
  const Step step = run_steps(
      [&] {
        return read_item(ctx, ValueRead::Unquoted, ValueCheck::Variable,
                         msg::kSetMissingVariable, msg::kSetBadVariable);
      },
      [&] { return expect_equals(ctx, msg::kSetMissingEquals, msg::kSetWrongEquals); },
      [&] {
        return read_item(ctx, ValueRead::Signed, ValueCheck::Expression,
                         msg::kSetMissingValue, msg::kSetBadValue);
      });
  if (step != Step::Continue) return step != Step::Failed;
  return expect_tag_end(ctx, msg::kSetMissingEnd, msg::kSetBadEnd);
}

// kivIf, kivElseIf: a condition, ">". Both write "kivIf" in their messages.
bool check_if(CheckContext& ctx, std::string_view) {
  const Step step = read_item(ctx, ValueRead::Signed, ValueCheck::Expression,
                              msg::kIfMissingCondition, msg::kIfBadCondition);
  if (step != Step::Continue) return step != Step::Failed;
  return expect_tag_end(ctx, msg::kIfMissingEnd, msg::kIfBadEnd);
}

bool check_while(CheckContext& ctx, std::string_view) {
  const Step step = read_item(ctx, ValueRead::Signed, ValueCheck::Expression,
                              msg::kWhileMissingCondition, msg::kWhileBadCondition);
  if (step != Step::Continue) return step != Step::Failed;
  return expect_tag_end(ctx, msg::kWhileMissingEnd, msg::kWhileBadEnd);
}

bool check_select_case(CheckContext& ctx, std::string_view) {
  const Step step = read_item(ctx, ValueRead::Signed, ValueCheck::Expression,
                              msg::kSelectMissingValue, msg::kSelectBadValue);
  if (step != Step::Continue) return step != Step::Failed;
  return expect_tag_end(ctx, msg::kSelectMissingEnd, msg::kSelectBadEnd);
}

// kivCase: its value is read in hash mode 1, as the engine reads it, where
// "##" is one "#".
bool check_case(CheckContext& ctx, std::string_view) {
  ctx.scanner.hash_mode = 1;
  const Step step = read_item(ctx, ValueRead::Signed, ValueCheck::Expression,
                              msg::kCaseMissingValue, msg::kCaseBadValue);
  ctx.scanner.hash_mode = 0;
  if (step != Step::Continue) return step != Step::Failed;
  return expect_tag_end(ctx, msg::kCaseMissingEnd, msg::kCaseBadEnd);
}

// kivCaseElse must be followed by ">".
bool check_case_else(CheckContext& ctx, std::string_view) {
  ctx.read_value();
  if (ctx.at_end()) {
    ctx.report(msg::kCaseElseMissingEnd);
    return false;
  }
  if (ctx.at_close()) return true;
  if (ctx.at_open()) ctx.push_back_open();
  ctx.report(msg::kCaseElseBadEnd);
  return true;
}

// kivFor: #counter# = from To to [Step step] >.
bool check_for(CheckContext& ctx, std::string_view) {
  const Step step = run_steps(
      [&] {
        return read_item(ctx, ValueRead::Unquoted, ValueCheck::Variable,
                         msg::kForMissingCounter, msg::kForBadCounter);
      },
      [&] { return expect_equals(ctx, msg::kForMissingEquals, msg::kForWrongEquals); },
      [&] {
        return read_item(ctx, ValueRead::Signed, ValueCheck::Expression,
                         msg::kForMissingFrom, msg::kForBadFrom);
      },
      [&] {
        // Where To belongs; a wrong word stands in for it, as a wrong token
        // stands in for a missing "=".
        ctx.read_value();
        if (ctx.at_end()) {
          ctx.report(msg::kForMissingTo);
          return Step::Failed;
        }
        if (ctx.at_word("to")) return Step::Continue;
        ctx.report(msg::kForWrongTo);
        if (ctx.at_close()) return Step::Ended;
        if (ctx.at_open()) {
          ctx.push_back_open();
          return Step::Ended;
        }
        return Step::Continue;
      },
      [&] {
        return read_item(ctx, ValueRead::Signed, ValueCheck::Expression,
                         msg::kForMissingToValue, msg::kForBadToValue);
      });
  if (step != Step::Continue) return step != Step::Failed;

  // ">", with Step and its value optionally before it.
  for (;;) {
    ctx.read_value();
    if (ctx.at_end()) {
      ctx.report(msg::kForMissingEnd);
      return false;
    }
    if (ctx.at_close()) return true;
    if (ctx.at_open()) {
      ctx.push_back_open();
      return true;
    }
    if (ctx.at_word("step")) {
      const Step value = read_item(ctx, ValueRead::Signed, ValueCheck::Expression,
                                   msg::kForMissingStep, msg::kForBadStep);
      if (value != Step::Continue) return value != Step::Failed;
      continue;
    }
    ctx.report(msg::kForBadEnd);
  }
}

// kivLocation: URL = value >. The value is not syntax-checked.
bool check_location(CheckContext& ctx, std::string_view) {
  const Step step = run_steps(
      [&] {
        ctx.read_value();
        if (ctx.at_end()) {
          ctx.report(msg::kLocationMissing);
          return Step::Failed;
        }
        if (ctx.at_close() || ctx.at_open()) {
          if (ctx.at_open()) ctx.push_back_open();
          ctx.report(msg::kLocationMissing);
          return Step::Ended;
        }
        if (!ctx.at_word("URL")) ctx.report(msg::kLocationKeyword);
        return Step::Continue;
      },
      [&] {
        return expect_equals(ctx, msg::kLocationMissingEquals, msg::kLocationWrongEquals);
      },
      [&] {
        return read_item(ctx, ValueRead::Plain, ValueCheck::None,
                         msg::kLocationMissingValue, {});
      });
  if (step != Step::Continue) return step != Step::Failed;
  return expect_tag_end(ctx, msg::kLocationMissingEnd, msg::kLocationBadEnd);
}

// kivVarExistCheck: a parameter, ">".
bool check_var_exist(CheckContext& ctx, std::string_view) {
  const Step step = read_item(ctx, ValueRead::Unquoted, ValueCheck::None,
                              msg::kVarExistMissing, {});
  if (step != Step::Continue) return step != Step::Failed;
  return expect_tag_end(ctx, msg::kVarExistMissingEnd, msg::kVarExistBadEnd);
}

// kivDbTransaction: ">"; after another token the rest up to ">" is skipped.
bool check_transaction(CheckContext& ctx, std::string_view) {
  ctx.read_value();
  if (ctx.at_end()) {
    ctx.report(msg::kTransactionMissingEnd);
    return false;
  }
  if (ctx.at_close()) return true;
  ctx.report(msg::kTransactionBadEnd);
  for (;;) {
    ctx.read_value();
    if (ctx.at_end()) {
      ctx.report(msg::kTransactionMissingEnd);
      return false;
    }
    if (ctx.at_close()) return true;
  }
}

// kivAbort: nothing is read.
bool check_nothing(CheckContext&, std::string_view) { return true; }

// kivBeep, kivDbRollback, kivExitWhile, kivExitFor, kivIniRefresh: one token
// (the ">") is read and not examined.
bool check_one_token(CheckContext& ctx, std::string_view) {
  ctx.read_value();
  return !ctx.at_end();
}

}  // namespace kivora::checker
