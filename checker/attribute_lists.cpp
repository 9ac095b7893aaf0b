/*
 * Holds the checker's attribute tables and the two routines that walk a tag's attribute list with
 * them. Each AttributeFamily pairs a keyword table and optional flag names with the message texts
 * it reports. check_attribute_list reads tokens until ">", "<" or the end of the text. It looks
 * each token up as a keyword or a flag and passes keywords to check_keyword, which reads the "="
 * and the value and checks the value by the keyword's KeywordValue. The silent lists are plain
 * name tables read by check_silent_list, which reports nothing. Both routines work on the
 * CheckContext's current token and push a "<" back so that the caller reads it as the next tag.
 */
#include "checker/attribute_lists.h"

#include <array>

#include "checker/messages.h"
#include "engine/expr/char_class.h"

namespace kivora::checker {

namespace {

using V = KeywordValue;

// Table rows. (Designated initializers that leave members to their
// defaults trip -Wmissing-field-initializers.)
constexpr Keyword kw(std::string_view name, KeywordValue value = V::Expression,
                     std::string_view message_lower = {}) {
  // Starts from a value-initialized Keyword, so required stays false and both override texts stay
  // empty unless a wrapper below sets them.
  Keyword keyword{};
  keyword.name = name;
  keyword.value = value;
  keyword.message_lower = message_lower;
  return keyword;
}
// Takes the message text second, for the family F rows, which all pass one while most keep the
// Expression value kind.
constexpr Keyword kw_f(std::string_view name, std::string_view message_lower,
                       KeywordValue value = V::Expression) {
  return kw(name, value, message_lower);
}
// This and the next two wrappers return a changed copy, so they nest inside constexpr rows, as in
// required(kw("Name")).
constexpr Keyword with_wrong_equals(Keyword keyword, std::string_view text) {
  keyword.wrong_equals = text;
  return keyword;
}
constexpr Keyword with_missing_value(Keyword keyword, std::string_view text) {
  keyword.missing_value = text;
  return keyword;
}
constexpr Keyword required(Keyword keyword) {
  keyword.required = true;
  return keyword;
}

// --- Family A: kivDbQuery -------------------------------------------------
constexpr std::array<Keyword, 4> kDbQueryKeywords{{
    kw("Name"),
    kw("DataSource"),
    kw("Sql", V::Unchecked),
    kw("MaxRows", V::Signed),
}};
// Flags stand alone with no "=": a "Debug" token is accepted and nothing is read after it.
constexpr std::array<std::string_view, 1> kDbQueryFlags{"Debug"};

// --- Family B: kivPrint, kivMail ------------------------------------------
constexpr std::array<Keyword, 8> kPrintKeywords{{
    with_missing_value(kw("Query"), msg::kB_QueryMissingValue),
    kw("MaxRows", V::Signed),
    with_wrong_equals(kw("Group"), msg::kB_GroupWrongEquals),
    with_wrong_equals(kw("To"), msg::kB_ToWrongEquals),
    kw("From"),
    kw("Subject"),
    kw("CC"),
    kw("Type"),
}};

// --- Family C: kivPrintTable ----------------------------------------------
constexpr std::array<Keyword, 4> kPrintTableKeywords{{
    kw("Query"),
    kw("MaxRows", V::Signed),
    kw("ColSpacing"),
    with_missing_value(kw("HeaderLines"), msg::kC_HeaderLinesMissingValue),
}};
constexpr std::array<std::string_view, 3> kPrintTableFlags{"HTMLTable", "Border", "ColHeaders"};

// --- Family D: kivPrintTableCol -------------------------------------------
constexpr std::array<Keyword, 4> kPrintTableColKeywords{{
    kw("Width"),
    kw("Text"),
    kw("Header"),
    kw("Align"),
}};

// --- Family E: kivDbInsert, kivDbUpdate -----------------------------------
constexpr std::array<Keyword, 4> kDbInsertKeywords{{
    kw("DataSource"),
    kw("TableName"),
    kw("TableOwner"),
    kw("TableQualifier"),
}};

// --- Family F: kivRun, kivFileOpen, the socket tags -----------------------
// OutVar and Password are what the engine's kivRun takes to capture output and
// to carry the run password; outFile stays accepted for older templates.
constexpr std::array<Keyword, 7> kRunKeywords{{
    kw_f("Exe", "exe"),
    kw_f("Type", "type"),
    kw_f("inPara", "inPara"),
    kw_f("outFile", "outFile"),
    kw_f("timeOut", "timeOut"),
    kw_f("OutVar", "OutVar"),
    kw_f("Password", "Password"),
}};
// Mode, Lock, As and Ret are accepted: as other tokens of a family F list
// other than kivRun's, they pass without a message.
constexpr std::array<Keyword, 1> kFileOpenKeywords{{
    kw_f("Name", "Name"),
}};
// These three rows are shared by the socket tables: Handle and RetVar values must be variable
// references, and a Text value is read but never checked.
constexpr Keyword kHandle = kw_f("Handle", "Handle", V::Variable);
constexpr Keyword kRetVar = kw_f("RetVar", "RetVar", V::Variable);
constexpr Keyword kText = kw_f("Text", "Text", V::Unchecked);
constexpr std::array<Keyword, 6> kSocketOpenKeywords{{
    kw_f("DomainName", "DomainName"),
    kw_f("IPAddress", "IPAddress"),
    kw_f("PortNumber", "PortNumber"),
    kw_f("Timeout", "Timeout"),
    kHandle,
    kRetVar,
}};
constexpr std::array<Keyword, 2> kSocketCloseKeywords{{kHandle, kRetVar}};
constexpr std::array<Keyword, 3> kSocketTextKeywords{{kHandle, kRetVar, kText}};

// --- Family G: kivCookie --------------------------------------------------
constexpr std::array<Keyword, 3> kCookieKeywords{{
    required(kw("Name")),
    required(kw("Value")),
    kw("Expires"),
}};
constexpr std::array<std::string_view, 1> kCookieFlags{"Secure"};

// Every family F list shares the F message texts. Flags, other_token and required_missing stay
// empty, so any non-keyword token passes silently. Running out of text and a "<" both report
// kF_BadEnd.
constexpr AttributeFamily family_f(std::string_view tag, std::span<const Keyword> keywords) {
  return AttributeFamily{
      .tag = tag,
      .keywords = keywords,
      .flags = {},
      .missing_equals = msg::kF_MissingEquals,
      .wrong_equals = msg::kF_WrongEquals,
      .missing_value = msg::kF_MissingValue,
      .bad_value = msg::kF_BadValue,
      .not_variable = msg::kF_NotVariable,
      .other_token = {},
      .text_ended = msg::kF_BadEnd,
      .bad_end = msg::kF_BadEnd,
      .required_missing = {},
  };
}

// --- Silent lists ---------------------------------------------------------
constexpr std::array<std::string_view, 2> kFileReadKeywords{"File", "Result"};
// The silent lists hold bare names; they carry no value kinds and no messages.
constexpr std::array<std::string_view, 2> kFileWriteKeywords{"File", "Value"};
constexpr std::array<std::string_view, 1> kFileCloseKeywords{"File"};
constexpr std::array<std::string_view, 2> kFileDeleteKeywords{"Name", "Ret"};
constexpr std::array<std::string_view, 3> kFileCopyKeywords{"From", "To", "Ret"};
constexpr std::array<std::string_view, 6> kProfileKeywords{"Section", "Key", "Result",
                                                           "Value", "Size", "File"};
constexpr std::array<std::string_view, 1> kQueryMoreKeywords{"Sql"};
constexpr std::array<std::string_view, 1> kIncludeKeywords{"Template"};
constexpr std::array<std::string_view, 5> kEvalKeywords{"CodeVar", "CodeFile", "Ret",
                                                        "RetFile", "RetVar"};

// Matches case-insensitively and returns the first match in table order. The pointer points into
// the table, and check_attribute_list turns it back into an index for its required-keyword mask.
const Keyword* find_keyword(std::span<const Keyword> keywords, std::string_view token) {
  for (const Keyword& keyword : keywords) {
    if (iequals(token, keyword.name)) return &keyword;
  }
  return nullptr;
}

// Case-insensitive membership test; check_silent_list also uses it for its keyword names.
bool is_flag(std::span<const std::string_view> flags, std::string_view token) {
  for (std::string_view flag : flags) {
    if (iequals(token, flag)) return true;
  }
  return false;
}

// Checks one keyword's "=" and value; the current token is the keyword.
// `has_value` is set when a value was read.
Step check_keyword(CheckContext& ctx, const AttributeFamily& family,
                   const Keyword& keyword, const MessageFields& fields,
                   bool& has_value) {
  // Reads the token after the keyword. Running out of text here gives Failed, which makes the
  // whole list return false.
  ctx.read_value();
  if (ctx.at_end()) {
    ctx.report(family.missing_equals, fields);
    return Step::Failed;
  }
  // A token other than "=" reports the keyword's own wrong_equals text when it has one, else the
  // family's. That token is consumed, so in "Group Query=x" the word Query is never looked up as a
  // keyword.
  if (!ctx.at_equals()) {
    ctx.report(keyword.wrong_equals.empty() ? family.wrong_equals : keyword.wrong_equals,
               fields);
    // ">" ends the list normally. A "<" is pushed back so that the caller reads it as the start of
    // the next tag.
    if (ctx.at_close()) return Step::Ended;
    if (ctx.at_open()) {
      ctx.push_back_open();
      return Step::Ended;
    }
    return Step::Continue;
  }

  const std::string_view missing =
      keyword.missing_value.empty() ? family.missing_value : keyword.missing_value;
  // Signed is the only kind read with read_signed; every other kind, Unchecked included, is read
  // with read_value.
  if (keyword.value == V::Signed) {
    ctx.read_signed();
  } else {
    ctx.read_value();
  }
  if (ctx.at_end()) {
    ctx.report(missing, fields);
    return Step::Failed;
  }
  // A ">" or "<" right after "=" counts as a missing value. The "<" is pushed back before the
  // report and the list ends.
  if (ctx.at_close() || ctx.at_open()) {
    if (ctx.at_open()) ctx.push_back_open();
    ctx.report(missing, fields);
    return Step::Ended;
  }
  // Set before the syntax check, so a required keyword counts as given even when its value then
  // fails with bad_value.
  has_value = true;
  switch (keyword.value) {
    case V::Expression:
    case V::Signed:
      // Expression and Signed values share one check, value_passes.
      if (!ctx.value_passes()) ctx.report(family.bad_value, fields);
      break;
    case V::Variable:
      if (!ctx.is_variable_reference()) ctx.report(family.not_variable, fields);
      break;
    case V::Unchecked:
      break;
  }
  return Step::Continue;
}

}  // namespace

// {T} is always "kivQuery" here, however the tag was written in the template.
const AttributeFamily kDbQueryFamily{
    .tag = "kivQuery",
    .keywords = kDbQueryKeywords,
    .flags = kDbQueryFlags,
    .missing_equals = msg::kA_MissingEquals,
    .wrong_equals = msg::kA_WrongEquals,
    .missing_value = msg::kA_MissingValue,
    .bad_value = msg::kA_BadValue,
    .not_variable = {},
    .other_token = msg::kA_OtherToken,
    .text_ended = msg::kA_TextEnded,
    .bad_end = msg::kA_BadEnd,
    .required_missing = {},
};

const AttributeFamily kPrintFamily{
    .tag = {},
    .keywords = kPrintKeywords,
    .flags = {},
    // The text ending after a keyword and a wrong token there get the same
    // text, except that the wrong token after To gets the form without a
    // colon (the keyword's override).
    .missing_equals = msg::kB_NoEquals,
    .wrong_equals = msg::kB_NoEquals,
    .missing_value = msg::kB_MissingValue,
    .bad_value = msg::kB_BadValue,
    .not_variable = {},
    .other_token = msg::kB_OtherToken,
    .text_ended = msg::kB_BadEnd,
    .bad_end = msg::kB_BadEnd,
    .required_missing = {},
};

// HTMLTable, Border and ColHeaders pass as bare words.
const AttributeFamily kPrintTableFamily{
    .tag = "KivPrintTable",
    .keywords = kPrintTableKeywords,
    .flags = kPrintTableFlags,
    .missing_equals = msg::kC_MissingEquals,
    .wrong_equals = msg::kC_WrongEquals,
    .missing_value = msg::kC_MissingValue,
    .bad_value = msg::kC_BadValue,
    .not_variable = {},
    .other_token = msg::kC_OtherToken,
    .text_ended = msg::kC_BadEnd,
    .bad_end = msg::kC_BadEnd,
    .required_missing = {},
};

// other_token is empty, so unknown tokens in a column tag are passed over without a message.
const AttributeFamily kPrintTableColFamily{
    .tag = "KivCol",
    .keywords = kPrintTableColKeywords,
    .flags = {},
    .missing_equals = msg::kD_MissingEquals,
    .wrong_equals = msg::kD_WrongEquals,
    .missing_value = msg::kD_MissingValue,
    .bad_value = msg::kD_BadValue,
    .not_variable = {},
    .other_token = {},
    .text_ended = msg::kD_BadEnd,
    .bad_end = msg::kD_BadEnd,
    .required_missing = {},
};

// The tag is empty, so the messages name kivDbInsert or kivDbUpdate as the template wrote it.
const AttributeFamily kDbInsertFamily{
    .tag = {},
    .keywords = kDbInsertKeywords,
    .flags = {},
    .missing_equals = msg::kE_MissingEquals,
    .wrong_equals = msg::kE_WrongEquals,
    .missing_value = msg::kE_MissingValue,
    .bad_value = msg::kE_BadValue,
    .not_variable = {},
    .other_token = msg::kE_OtherToken,
    .text_ended = msg::kE_BadEnd,
    .bad_end = msg::kE_BadEnd,
    .required_missing = {},
};

// Starts from the shared family F texts and replaces only wrong_equals and other_token.
const AttributeFamily kRunFamily = [] {
  AttributeFamily family = family_f("kivRun", kRunKeywords);
  family.wrong_equals = msg::kF_RunWrongEquals;
  family.other_token = msg::kF_RunOtherToken;
  return family;
}();
const AttributeFamily kFileOpenFamily = family_f("kivFileOpen", kFileOpenKeywords);
const AttributeFamily kSocketOpenFamily = family_f("kivSocketOpen", kSocketOpenKeywords);
const AttributeFamily kSocketCloseFamily = family_f("kivSocketClose", kSocketCloseKeywords);
const AttributeFamily kSocketSendFamily = family_f("kivSocketSend", kSocketTextKeywords);
const AttributeFamily kSocketRcvFamily = family_f("kivSocketRcv", kSocketTextKeywords);

// The only family with required keywords. If Name or Value got no value, kG_NameAndValue is
// reported once, when the list ends.
const AttributeFamily kCookieFamily{
    .tag = "KivCookie",
    .keywords = kCookieKeywords,
    .flags = kCookieFlags,
    .missing_equals = msg::kG_MissingEquals,
    .wrong_equals = msg::kG_WrongEquals,
    .missing_value = msg::kG_MissingValue,
    .bad_value = msg::kG_BadValue,
    .not_variable = {},
    .other_token = {},
    .text_ended = msg::kG_BadEnd,
    .bad_end = msg::kG_BadEnd,
    .required_missing = msg::kG_NameAndValue,
};

// Spans over the arrays above, so the dispatch table can pass any list to check_silent_list.
const std::span<const std::string_view> kFileReadList{kFileReadKeywords};
const std::span<const std::string_view> kFileWriteList{kFileWriteKeywords};
const std::span<const std::string_view> kFileCloseList{kFileCloseKeywords};
const std::span<const std::string_view> kFileDeleteList{kFileDeleteKeywords};
const std::span<const std::string_view> kFileCopyList{kFileCopyKeywords};
const std::span<const std::string_view> kProfileList{kProfileKeywords};
const std::span<const std::string_view> kQueryMoreList{kQueryMoreKeywords};
const std::span<const std::string_view> kIncludeList{kIncludeKeywords};
const std::span<const std::string_view> kEvalList{kEvalKeywords};

// Builds a bit per required keyword from its table index. For kivCookie, Name is bit 0 and Value
// is bit 1, so required_all is 3. "Name=a>" leaves required_seen at 1, and the mismatch reports
// required_missing.
bool check_attribute_list(CheckContext& ctx, const AttributeFamily& family,
                          std::string_view name_as_written) {
  const std::string_view tag = family.tag.empty() ? name_as_written : family.tag;
  const MessageFields tag_only{{}, {}, tag};
  unsigned required_seen = 0;
  unsigned required_all = 0;
  for (std::size_t i = 0; i < family.keywords.size(); ++i) {
    if (family.keywords[i].required) required_all |= 1u << i;
  }
  // Called on every ending that returns true: ">", "<" and Step::Ended. It is not called when the
  // text runs out.
  auto report_required = [&] {
    if (required_seen != required_all) ctx.report(family.required_missing, tag_only);
  };

  for (;;) {
    ctx.read_value();
    // Running out of text inside the tag reports text_ended and returns false, skipping the
    // required check.
    if (ctx.at_end()) {
      ctx.report(family.text_ended, tag_only);
      return false;
    }
    if (ctx.at_close()) {
      report_required();
      return true;
    }
    if (ctx.at_open()) {
      ctx.push_back_open();
      ctx.report(family.bad_end, tag_only);
      report_required();
      return true;
    }
    // String literals are never matched as keywords or flags. They are reported only if the family
    // has an other_token text.
    if (ctx.code == TokenCode::StringLiteral) {
      if (!family.other_token.empty()) ctx.report(family.other_token, tag_only, {ctx.token});
      continue;
    }
    if (const Keyword* keyword = find_keyword(family.keywords, ctx.token)) {
      const MessageFields fields{keyword->name, keyword->message_lower, tag};
      bool has_value = false;
      const Step step = check_keyword(ctx, family, *keyword, fields, has_value);
      if (has_value && keyword->required) {
        // The pointer difference is the keyword's table index, the same bit that required_all set.
        required_seen |= 1u << (keyword - family.keywords.data());
      }
      if (step == Step::Failed) return false;
      if (step == Step::Ended) {
        report_required();
        return true;
      }
      continue;
    }
    // Flags pass silently. Any other token is reported only if other_token is set, and then the
    // loop reads on.
    if (is_flag(family.flags, ctx.token)) continue;
    if (!family.other_token.empty()) ctx.report(family.other_token, tag_only, {ctx.token});
  }
}

// Skips string literals and unknown names. A known name must be followed by "=" and then a value
// token, which is not checked. A name followed by ">" returns false, because that ">" is not "=".
bool check_silent_list(CheckContext& ctx, std::span<const std::string_view> keywords) {
  for (;;) {
    ctx.read_value();
    if (ctx.at_end()) return false;
    if (ctx.at_close()) return true;
    if (ctx.at_open()) {
      ctx.push_back_open();
      return true;
    }
    if (ctx.code == TokenCode::StringLiteral || !is_flag(keywords, ctx.token)) continue;
    ctx.read_value();
    if (!ctx.at_equals()) {
      if (ctx.at_open()) ctx.push_back_open();
      return false;
    }
    ctx.read_value();
    // The value token itself may be ">" or "<". These end the list as after any other token,
    // returning true.
    if (ctx.at_end()) return false;
    if (ctx.at_close()) return true;
    if (ctx.at_open()) {
      ctx.push_back_open();
      return true;
    }
  }
}

}  // namespace kivora::checker
