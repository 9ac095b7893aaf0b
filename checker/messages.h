// Every message text of the template checker, exactly as the
// checker writes it. The texts are part of the checker's interface: template
// authors and tools read them, so spelling slips such as "Inproper",
// "Unknow", "afetr", "In proper" and "HeaderLInes" are kept on purpose.
//
// Placeholders, filled in one pass by MessageWriter (user text put in for
// one placeholder is never scanned again):
//   %d   the one-based line number
//   %s   the offending token, or a tag name as written, in argument order
//   {K}  the keyword as the message writes it
//   {k}  the keyword's second spelling (family F writes "exe" beside "Exe")
//   {T}  the tag name as the message writes it
// Every message ends in a line feed except kCookieMissingValue.
#pragma once

#include <string_view>

namespace kivora::checker::msg {

// --- The check loop -------------------------------------------------------
inline constexpr std::string_view kOpenFailed = "Error: Open Template Failed\n";
// Only %d is filled in here: a scanner line counter of 0 gives "1: Unbalancing <, missing >".
inline constexpr std::string_view kUnbalancingLt = "%d: Unbalancing <, missing >\n";
// %s takes the first argument passed to report. With no argument the line ends right after "Wrong
// kivTag: ".
inline constexpr std::string_view kWrongTag = "%d: Wrong kivTag: %s\n";

// --- Attribute-list families --------------
// Family A: kivDbQuery, written kivQuery.
inline constexpr std::string_view kA_MissingEquals = "%d: Missing = after {K} in {T}\n";
// {K} and {T} come from MessageFields. A report made with default fields leaves both empty, giving
// "No = after  in ".
inline constexpr std::string_view kA_WrongEquals = "%d: No = after {K} in {T}\n";
inline constexpr std::string_view kA_MissingValue = "%d: Missing {K} parameter after = in {T}\n";
inline constexpr std::string_view kA_BadValue = "%d: Syntax error with the {K} parameter in {T}\n";
// The token comes from the arguments and the tag from the fields, each filled in on its own.
inline constexpr std::string_view kA_OtherToken = "%d: Illegal symbol %s in {T}\n";
inline constexpr std::string_view kA_TextEnded = "%d: Missing > in {T}\n";
inline constexpr std::string_view kA_BadEnd = "%d: Inproper end of {T}\n";

// Family B: kivPrint, kivMail, the tag name as written.
inline constexpr std::string_view kB_NoEquals = "%d: No = after keyword {K} in {T}\n";
// The keyword Group is fixed text here, so only {T} is taken from the fields.
inline constexpr std::string_view kB_GroupWrongEquals = "%d: Inproper symbol after keyword Group in {T}\n";
// Without the colon the line number runs straight into the text, as in "7 No = after keyword To in
// kivMail".
inline constexpr std::string_view kB_ToWrongEquals = "%d No = after keyword To in {T}\n";  // no colon
inline constexpr std::string_view kB_MissingValue = "%d: No {K} parameter after = in {T}\n";
// This pattern holds no {K}, so any keyword field passed is unused.
inline constexpr std::string_view kB_QueryMissingValue = "%d: No parameter after = in {T}\n";
inline constexpr std::string_view kB_BadValue = "%d: Syntax error with the {K} expression in {T}\n";
// %s and {T} are filled from separate sources: args for the token, fields for the tag.
inline constexpr std::string_view kB_OtherToken = "%d: Unknow symbol %s in {T}\n";
inline constexpr std::string_view kB_BadEnd = "%d: Inproper end of {T}\n";

// Family C: kivPrintTable, written KivPrintTable.
inline constexpr std::string_view kC_MissingEquals = "%d: Missing = after keyword {K} in {T}\n";
inline constexpr std::string_view kC_WrongEquals = "%d: Inproper symbol after keyword {K} in {T}\n";
inline constexpr std::string_view kC_MissingValue = "%d: Missing {K} expression in {T}\n";
// Both the keyword and the tag are fixed text, so the fields passed have no effect.
inline constexpr std::string_view kC_HeaderLinesMissingValue =
    "%d: Missing HeaderLInes expression in KivPrintTable\n";
inline constexpr std::string_view kC_BadValue = "%d: Syntax error with {K} expression in {T}\n";
// Any {T} field passed is unused, because only %s and %d are filled.
inline constexpr std::string_view kC_OtherToken = "%d: Unknow symbol %s\n";  // no tag name
// The tag name is fixed in its lower-case spelling rather than taken from {T}.
inline constexpr std::string_view kC_BadEnd = "%d: Inproper end of kivPrintTable\n";

// Family D: kivPrintTableCol, written KivCol (other tokens pass silently).
inline constexpr std::string_view kD_MissingEquals = "%d: Missing = after keyword {K} in {T}\n";
inline constexpr std::string_view kD_WrongEquals = "%d: Inproper symbol after keyword {K} in {T}\n";
inline constexpr std::string_view kD_MissingValue = "%d: Missing {K} expression in {T}\n";
inline constexpr std::string_view kD_BadValue = "%d: Syntax error with {K} expression in {T}\n";
inline constexpr std::string_view kD_BadEnd = "%d: Inproper end of {T}\n";

// Family E: kivDbInsert, kivDbUpdate, the tag name as written.
inline constexpr std::string_view kE_MissingEquals = "%d: Missing = after keyword {K} in {T}\n";
inline constexpr std::string_view kE_WrongEquals = "%d: No = after keyword {K} in {T}\n";
inline constexpr std::string_view kE_MissingValue = "%d: Missing {K} expression after = in {T}\n";
inline constexpr std::string_view kE_BadValue = "%d: Syntax error with {K} expression in {T}\n";
inline constexpr std::string_view kE_OtherToken = "%d: Illegal symbol %s in {T}\n";
inline constexpr std::string_view kE_BadEnd = "%d: Inproper end of {T}\n";

// Family F: kivRun, kivFileOpen and the socket tags.
inline constexpr std::string_view kF_MissingEquals = "%d: Missing = after {K} in {T}\n";
inline constexpr std::string_view kF_WrongEquals = "%d: Without = after keyword {K} in {T}\n";
inline constexpr std::string_view kF_RunWrongEquals = "%d: Without keyword = after {K} in {T}\n";
// {k} uses keyword_lower: with keyword "Exe" and keyword_lower "exe" the text reads "Missing exe
// parameter".
inline constexpr std::string_view kF_MissingValue = "%d: Missing {k} parameter after = in {T}\n";
inline constexpr std::string_view kF_BadValue = "%d: Syntax error with the {k} parameter in {T}\n";
// This pattern uses {K}, the first spelling, unlike the two patterns before it.
inline constexpr std::string_view kF_NotVariable = "%d: The {K} should be a variable in {T}\n";
inline constexpr std::string_view kF_RunOtherToken = "%d: Illegal symbol %s in {T}\n";
inline constexpr std::string_view kF_BadEnd = "%d: Inproper end of {T}\n";

// Family G: kivCookie, written KivCookie (other tokens pass silently).
inline constexpr std::string_view kG_MissingEquals = "%d: Missing = after keyword {K} in {T}\n";
inline constexpr std::string_view kG_WrongEquals = "%d: No = after keyword {K} in {T}\n";
// Neither format_message nor write_plain adds a line break, so the next report's echoed line or
// text continues on the same output line.
inline constexpr std::string_view kG_MissingValue = "%d: Missing {K} expression after = in {T}";  // no line feed
inline constexpr std::string_view kG_BadValue = "%d: Syntax error with {K} expression in {T}\n";
inline constexpr std::string_view kG_BadEnd = "%d: Inproper end of kivCookie\n";
// Holds no field placeholders; only the line number varies.
inline constexpr std::string_view kG_NameAndValue =
    "%d: Both Name and Value parameters must have values in KivCookie\n";

// --- Single-purpose tags ---------------------------------------------------
inline constexpr std::string_view kSetMissingVariable = "%d: Missing variable in kivSet\n";
inline constexpr std::string_view kSetBadVariable = "%d: Syntax error with the variable in kivSet\n";
inline constexpr std::string_view kSetMissingEquals = "%d: Missing keyword = in kivSet\n";
// Only %d is filled; the tag name is fixed in the text.
inline constexpr std::string_view kSetWrongEquals = "%d: No = in kivSet\n";
inline constexpr std::string_view kSetMissingValue = "%d: Missing expression after = in kivSet\n";
inline constexpr std::string_view kSetBadValue = "%d: Syntax error with the expression after = in kivSet\n";
inline constexpr std::string_view kSetMissingEnd = "%d: Missing > in kivSet\n";
inline constexpr std::string_view kSetBadEnd = "%d: No > in kivSet\n";

// Like the other single-purpose patterns, it names its tag in fixed text, so these can be reported
// with default fields.
inline constexpr std::string_view kIfMissingCondition = "%d: Missing conditional expression in kivIf\n";
inline constexpr std::string_view kIfBadCondition = "%d: Syntax error with the conditional expression in kivIf\n";
inline constexpr std::string_view kIfMissingEnd = "%d: Missing > in kivIf\n";
inline constexpr std::string_view kIfBadEnd = "%d: Inproper end of kivIf\n";

inline constexpr std::string_view kWhileMissingCondition = "%d: Missing while expression in kivWhile\n";
// Unlike kWhileMissingCondition, this text does not say "in kivWhile".
inline constexpr std::string_view kWhileBadCondition = "%d: Should be an expression after kivWhile\n";
inline constexpr std::string_view kWhileMissingEnd = "%d: Missing > in kivWhile\n";
inline constexpr std::string_view kWhileBadEnd = "%d: Inproper ending of kivWhile\n";

inline constexpr std::string_view kSelectMissingValue = "%d: Missing the select expression in kivSelect\n";
inline constexpr std::string_view kSelectBadValue = "%d: Syntax error with select expression in kivSelect\n";
inline constexpr std::string_view kSelectMissingEnd = "%d: Missing > in kivSelect\n";
inline constexpr std::string_view kSelectBadEnd = "%d: NO > in kivSelect\n";

inline constexpr std::string_view kCaseMissingValue = "%d: Missing the  case expression in kivCase\n";  // two blanks
inline constexpr std::string_view kCaseBadValue = "%d: Syntax error with case expression in kivCase\n";
inline constexpr std::string_view kCaseMissingEnd = "%d: Missing > in kivCase\n";
inline constexpr std::string_view kCaseBadEnd = "%d: No > in kivCase\n";
inline constexpr std::string_view kCaseElseMissingEnd = "%d: Missing > in kivCaseElse\n";
inline constexpr std::string_view kCaseElseBadEnd = "%d: Inproper end of kivCaseElse\n";

inline constexpr std::string_view kForMissingCounter = "%d: Missing the counter variable in kivFor\n";
inline constexpr std::string_view kForBadCounter = "%d: The counter should be a variable in kivFor\n";
inline constexpr std::string_view kForMissingEquals = "%d: Missing = after the counter variable in kivFor\n";
// This text does not name the kivFor tag at all.
inline constexpr std::string_view kForWrongEquals = "%d: There should be a = following the counter variable\n";
inline constexpr std::string_view kForMissingFrom = "%d: Error: Missing from expression in the kivFor\n";
inline constexpr std::string_view kForBadFrom = "%d: Syntax error with the from expression in kivFor\n";
inline constexpr std::string_view kForMissingTo = "%d: Missing keyword to in kivFor\n";
inline constexpr std::string_view kForWrongTo =
    "%d: Wrong keyword, should be a To following from expression in kivFor\n";
inline constexpr std::string_view kForMissingToValue = "%d: Missing to expression in kivFor\n";
inline constexpr std::string_view kForBadToValue = "%d: Syntax error with the to expression in kivFor\n";
// Covers both a missing ">" and a missing Step keyword in one message.
inline constexpr std::string_view kForMissingEnd = "%d: Missing > or Step in kivFor\n";
inline constexpr std::string_view kForMissingStep = "%d: Missing step expression in kivFor\n";
inline constexpr std::string_view kForBadStep = "%d: Syntax error with step expression in kivFor\n";
inline constexpr std::string_view kForBadEnd = "%d: Inproper ending of kivFor\n";

// The KivLocation patterns spell the tag with a capital K in fixed text.
inline constexpr std::string_view kLocationMissing = "%d: Missing parameter after KivLocation\n";
inline constexpr std::string_view kLocationKeyword = "%d: Keyword error in KivLocation\n";
inline constexpr std::string_view kLocationMissingEquals = "%d: Missing = after keyword URL in KivLocation\n";
inline constexpr std::string_view kLocationWrongEquals = "%d: No = after keyword URL in KivLocation\n";
inline constexpr std::string_view kLocationMissingValue = "%d: Missing URL parameter afetr = in KivLocation\n";
inline constexpr std::string_view kLocationMissingEnd = "%d: Inproper end of KivLocation, Missing >\n";
inline constexpr std::string_view kLocationBadEnd = "%d: Inproper end of KivLocation >\n";

// Only %d is filled in these kivVarExistCheck patterns.
inline constexpr std::string_view kVarExistMissing = "%d: Missing parameter in kivVarExistCheck\n";
inline constexpr std::string_view kVarExistMissingEnd = "%d: Missing > in kivVarExistCheck\n";
inline constexpr std::string_view kVarExistBadEnd = "%d: No > in kivVarExistCheck\n";

inline constexpr std::string_view kTransactionMissingEnd = "%d: Missing > in kivTransaction\n";
inline constexpr std::string_view kTransactionBadEnd = "%d: In proper end of kivTransaction\n";

// --- Blocks: inner tags, closing tags, unbalanced blocks -------------------
inline constexpr std::string_view kAbnormalEnding = "%d: Abnormal ending of %s\n";

// close_while passes this pattern as both the missing and the bad message, so text ending after
// /kivWhile and a wrong token after it give the same line.
inline constexpr std::string_view kWhileCloseBad = "%d: /kivWhile not ending with >\n";
// close_for skips every token before the ">", so this is the only /kivFor message, and it appears
// only when the text ends.
inline constexpr std::string_view kForCloseMissing = "%d: Missing > in /kivFor\n";
// expect_close_end reports this one when the text ends right after the closing name.
inline constexpr std::string_view kSelectCloseMissing = "%d: Missing > in /kivSelectCase\n";
// Reported for any other token after /kivSelectCase; a "<" is pushed back first so the next tag is
// still read.
inline constexpr std::string_view kSelectCloseBad = "%d: In proper end of /kivSelectCase\n";
// close_print fills %s with the closing name as written, so "/KIVMAIL" at the end of the text
// gives "Missing > in /KIVMAIL".
inline constexpr std::string_view kPrintCloseMissing = "%d: Missing > in /%s\n";
inline constexpr std::string_view kPrintCloseBad = "%d: Inproper end of /%s\n";
// handle_close reports the two /kivCol patterns for a /kivPrintTableCol met inside a kivPrintTable
// block. That closing leaves the block's depth unchanged.
inline constexpr std::string_view kColCloseMissing = "%d: Missing > in /kivCol\n";
inline constexpr std::string_view kColCloseBad = "%d: Inproper end of /kivCol\n";
// close_transaction uses this pattern and the next through expect_close_end, for the
// /kivDbTransaction closing name.
inline constexpr std::string_view kTransactionCloseMissing = "%d: Missing > in /kivTransaction\n";
inline constexpr std::string_view kTransactionCloseBad = "%d: Inproper ending of /kivTransaction\n";

// close_unbalanced passes the opening name twice. This pattern holds no %s, so both arguments go
// unused, and %d is the line where the text ended.
inline constexpr std::string_view kIfUnbalanced = "%d: kivIf and /kivIf are unbalanced\n";
inline constexpr std::string_view kWhileUnbalanced = "%d: kivWhile and /kivWhile are unbalanced\n";
inline constexpr std::string_view kForUnbalanced = "%d: kivFor and /kivFor are unbalanced\n";
// The SelectCase rule reports this pattern when the text ends inside that block.
inline constexpr std::string_view kSelectUnbalanced = "%d: kivSelect and /kivSelect are unbalanced\n";
// Shared by the kivPrint and kivMail rules: both %s get the opening name as written, so "kivmail"
// gives "Unbalanced kivmail and /kivmail".
inline constexpr std::string_view kPrintUnbalanced = "%d: Unbalanced %s and /%s\n";
// The name is fixed text, so the two arguments from close_unbalanced are ignored.
inline constexpr std::string_view kPrintTableUnbalanced = "%d: Unbalanced kivPrintTable and /kivPrintTable\n";
// The kivDbTransaction rule reports this pattern, although the text names kivTransaction.
inline constexpr std::string_view kTransactionUnbalanced = "%d: Unbalanced kivTransaction and /kivTransaction\n";

}  // namespace kivora::checker::msg
