/*
 * Holds the reading state one check run shares. Each reader takes one token from the scanner and
 * stores it in token and code, and the at_ tests in the header look only at that pair, so a read
 * must come before any test. The step helpers at the end pair a read with those tests and report
 * through the writer. They push a "<" back so the check loop sees the next tag. nothing_left peeks
 * without consuming anything, and value_passes hands the value's text to the expression parser on
 * a separate scanner.
 */
#include "checker/check_context.h"

#include "engine/expr/char_class.h"
#include "engine/expr/parser.h"

namespace kivora::checker {

CheckContext::CheckContext(std::string_view text, std::FILE* sink)
    : scanner(text), writer(sink) {
  // A run starts in page text, outside any tag, so '#' stays punctuation until enter_tag switches
  // the mode.
  scanner.hash_mode = -1;
  // The scanner's own messages go to the same sink as the writer's.
  scanner.message_out = sink;
}

// code is overwritten on every read, so the at_ tests always describe the latest token.
TokenCode CheckContext::read_raw() { return code = scanner.next_token(token); }

TokenCode CheckContext::read_value() {
  return code = scanner.next_value_token(true, token);
}

TokenCode CheckContext::read_unquoted() {
  return code = scanner.next_value_token(false, token);
}

TokenCode CheckContext::read_signed() {
  return code = scanner.next_signed_token(true, token);
}

bool CheckContext::at_word(std::string_view word) const {
  return code != TokenCode::StringLiteral && iequals(token, word);
}

void CheckContext::push_back_open() { scanner.push_back_text("<"); }

// Both pos and line are saved and restored. Restoring only pos would leave line advanced past any
// newlines the probe crossed, and the line numbers of later reports would shift.
bool CheckContext::nothing_left() {
  const std::size_t pos = scanner.pos;
  const int line = scanner.line;
  std::string probe;
  const bool end = scanner.next_token(probe) == TokenCode::End;
  scanner.pos = pos;
  scanner.line = line;
  return end;
}

bool CheckContext::value_passes() const {
  std::string_view text = token;
  // A literal "a+b" is checked as a+b. A literal that lacks its closing quote keeps its tail, so
  // "a+b is checked as a+b as well.
  if (code == TokenCode::StringLiteral && !text.empty() && text.front() == '"') {
    text.remove_prefix(1);
    if (!text.empty() && text.back() == '"') text.remove_suffix(1);
  } else if (!text.empty()) {
    // A token that is not a literal loses only its first character: abc is parsed as bc.
    text.remove_prefix(1);
  }
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return true;
  // A fresh scanner leaves the run's scanner position, line and hash mode untouched.
  ExprScanner check;
  check.keep_doubled_quotes = true;
  check.check_names = true;
  check.message_out = writer.sink();
  ExprParse parse;
  return parse_expression(check, parse, text);
}

bool CheckContext::is_variable_reference() const {
  // For #x# the identifier test sees x.
  return token.size() >= 2 && token.front() == '#' && token.back() == '#' &&
         is_identifier(std::string_view(token).substr(1, token.size() - 2));
}

Step read_item(CheckContext& ctx, ValueRead read, ValueCheck check,
               std::string_view missing, std::string_view bad) {
  switch (read) {
    case ValueRead::Plain: ctx.read_value(); break;
    case ValueRead::Unquoted: ctx.read_unquoted(); break;
    case ValueRead::Signed: ctx.read_signed(); break;
  }
  if (ctx.at_end()) {
    ctx.report(missing);
    return Step::Failed;
  }
  // Failed means the text ran out. Ended means the tag itself ended, or the next tag began, where
  // a value was due.
  if (ctx.at_close() || ctx.at_open()) {
    if (ctx.at_open()) ctx.push_back_open();
    ctx.report(missing);
    return Step::Ended;
  }
  // ValueCheck::None never reports bad.
  const bool passes = check == ValueCheck::None         ? true
                      : check == ValueCheck::Expression ? ctx.value_passes()
                                                        : ctx.is_variable_reference();
  if (!passes) ctx.report(bad);
  return Step::Continue;
}

Step expect_equals(CheckContext& ctx, std::string_view missing, std::string_view wrong) {
  ctx.read_value();
  if (ctx.at_end()) {
    ctx.report(missing);
    return Step::Failed;
  }
  if (ctx.at_equals()) return Step::Continue;
  ctx.report(wrong);
  if (ctx.at_close()) return Step::Ended;
  if (ctx.at_open()) {
    ctx.push_back_open();
    return Step::Ended;
  }
  // The stray token is taken as the "=", so the caller reads the value next.
  return Step::Continue;
}

// Each stray token gets its own report: for "a b >" wrong is reported twice, then true is
// returned.
bool expect_tag_end(CheckContext& ctx, std::string_view missing, std::string_view wrong) {
  for (;;) {
    ctx.read_value();
    if (ctx.at_end()) {
      ctx.report(missing);
      return false;
    }
    if (ctx.at_close()) return true;
    if (ctx.at_open()) {
      ctx.push_back_open();
      return true;
    }
    ctx.report(wrong);
  }
}

}  // namespace kivora::checker
