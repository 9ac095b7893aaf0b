// The attribute lists of the checker: the families A to G, whose keywords are
// checked and whose faults are reported, and the silent lists, whose faults
// only end the tag's check. Each family is a table (attribute_lists.cpp).
#pragma once

#include <span>
#include <string_view>

#include "checker/check_context.h"

namespace kivora::checker {

// How a keyword's value is checked.
enum class KeywordValue {
  Expression,  // parse_expression on the value
  Signed,      // the same, read with next_signed_token (MaxRows)
  Unchecked,   // read, not checked (Sql; Text of the socket tags)
  Variable,    // must be a variable reference (Handle, RetVar)
};

struct Keyword {
  std::string_view name;           // compared without regard to case; {K}
  std::string_view message_lower;  // {k} (family F), else empty
  KeywordValue value = KeywordValue::Expression;
  bool required = false;           // kivCookie: Name and Value must have values
  std::string_view wrong_equals;   // replaces the family's message, when set
  std::string_view missing_value;  // replaces the family's message, when set
};

struct AttributeFamily {
  std::string_view tag;  // {T}; empty: the tag name as written
  std::span<const Keyword> keywords;
  std::span<const std::string_view> flags;  // keywords that stand alone
  std::string_view missing_equals;  // the text ended after a keyword
  std::string_view wrong_equals;    // another token where "=" belongs
  std::string_view missing_value;   // no value after "="
  std::string_view bad_value;       // the value fails its syntax check
  std::string_view not_variable;    // a Variable keyword's value is none
  std::string_view other_token;     // any other token; empty: passed over
  std::string_view text_ended;      // the text ended inside the list
  std::string_view bad_end;         // a "<" ended the list
  std::string_view required_missing;  // a required keyword had no value
};

// The families, by the tags that use them.
extern const AttributeFamily kDbQueryFamily;       // A
extern const AttributeFamily kPrintFamily;         // B (kivPrint, kivMail)
extern const AttributeFamily kPrintTableFamily;    // C
extern const AttributeFamily kPrintTableColFamily; // D
extern const AttributeFamily kDbInsertFamily;      // E (kivDbInsert, kivDbUpdate)
extern const AttributeFamily kRunFamily;           // F
extern const AttributeFamily kFileOpenFamily;      // F
extern const AttributeFamily kSocketOpenFamily;    // F
extern const AttributeFamily kSocketCloseFamily;   // F
extern const AttributeFamily kSocketSendFamily;    // F
extern const AttributeFamily kSocketRcvFamily;     // F
extern const AttributeFamily kCookieFamily;        // G

// Checks an attribute list up to its ">" (scanner behind the tag name,
// hash mode 0). False when the text ended inside the tag.
bool check_attribute_list(CheckContext& ctx, const AttributeFamily& family,
                          std::string_view name_as_written);

// A silent list: keywords followed by "=" and a value, other tokens
// skipped, nothing reported. False when the text ended inside the tag or a
// keyword was not followed by "=".
bool check_silent_list(CheckContext& ctx, std::span<const std::string_view> keywords);

// The silent lists of the dispatch table.
extern const std::span<const std::string_view> kFileReadList;     // File, Result
extern const std::span<const std::string_view> kFileWriteList;    // File, Value
extern const std::span<const std::string_view> kFileCloseList;    // File
extern const std::span<const std::string_view> kFileDeleteList;   // Name, Ret
extern const std::span<const std::string_view> kFileCopyList;     // From, To, Ret
extern const std::span<const std::string_view> kProfileList;      // Section, Key, ...
extern const std::span<const std::string_view> kQueryMoreList;    // Sql
extern const std::span<const std::string_view> kIncludeList;      // Template
extern const std::span<const std::string_view> kEvalList;         // CodeVar, CodeFile, Ret...

}  // namespace kivora::checker
