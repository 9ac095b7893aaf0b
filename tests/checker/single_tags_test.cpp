// The single-purpose tags of the checker, the tags that read one token or
// nothing, the value check and the wrong kivTag message.
#include "checker_test_support.h"

namespace kivora::test {
namespace {

// Each case pairs a snippet with the exact output, and expect_cases also wants result 1, the
// default, because every text here is checked to its end. The kivSet steps are variable, "=",
// expression and ">". When the text ends before a step, the message says "Missing". When the token
// there is wrong, it says "No" or "Syntax error". A variable is written between '#' signs, so a
// bare "a" fails as the variable.
TEST(KivSet, Messages) {
  expect_cases({
      {"<kivSet #a# = #b + 1#>", ""},
      // An edge case of the rules: capitals, and a doubled quote inside a
      // quoted value (the text inside the quotes is one reference).
      {R"(<KIVSET #a# = "#Left(""abc"", 2)#">)", ""},
      {"<kivSet", "<kivSet\n1: Missing variable in kivSet\n"},
      {"<kivSet>", "<kivSet>\n1: Missing variable in kivSet\n"},
      {"<kivSet a = 1>", "<kivSet a = 1>\n1: Syntax error with the variable in kivSet\n"},
      {"<kivSet #a b# = 1>", "<kivSet #a b# = 1>\n1: Syntax error with the variable in kivSet\n"},
      {"<kivSet #a#", "<kivSet #a#\n1: Missing keyword = in kivSet\n"},
      {"<kivSet #a# x 1>", "<kivSet #a# x 1>\n1: No = in kivSet\n"},
      {"<kivSet #a# =", "<kivSet #a# =\n1: Missing expression after = in kivSet\n"},
      {"<kivSet #a# = >", "<kivSet #a# = >\n1: Missing expression after = in kivSet\n"},
      {"<kivSet #a# = #a b#>", "<kivSet #a# = #a b#>\n1: Syntax error with the expression after = in kivSet\n"},
      {"<kivSet #a# = 1", "<kivSet #a# = 1\n1: Missing > in kivSet\n"},
      {"<kivSet #a# = 1 2 3>", "<kivSet #a# = 1 2 3>\n1: No > in kivSet\n1: No > in kivSet\n"},
      // A "<" where ">" belongs is pushed back: the next tag is checked.
      {"<kivSet #a# = 1 <kivFoo>", "<kivSet #a# = 1 <kivFoo>\n1: Wrong kivTag: kivFoo\n"},
  });
}

// These cases show which values after "=" pass the expression check, using kivSet as the carrier.
TEST(ValueCheck, TextAfterTheFirstCharacter) {
  // In the Foo case the parser's own "Illegal function name" line comes before the echoed template
  // line. So the echo and its numbered message still come together, and the line is echoed once.
  expect_cases({
      // One-character values leave nothing to check and pass.
      {"<kivSet #a# = 5>", ""},
      {"<kivSet #a# = \"\">", ""},
      {"<kivSet #a# = \"x\">", ""},
      // A string literal: the text inside its quotes is the expression.
      {"<kivSet #a# = \"a b\">", "<kivSet #a# = \"a b\">\n1: Syntax error with the expression after = in kivSet\n"},
      {"<kivSet #a# = \"#a# & #b#\">", ""},
      // A sign joins the value after it.
      {"<kivSet #a# = - #b#>", ""},
      // Only the functions of the check table are accepted; the parser
      // writes its own line first.
      {"<kivSet #a# = #Left(b, 2)#>", ""},
      {"<kivSet #a# = #Foo(b)#>",
       "Illegal function name: Foo\n"
       "<kivSet #a# = #Foo(b)#>\n1: Syntax error with the expression after = in kivSet\n"},
  });
}

// kivIf reads one condition token and then ">". Another token in that place gives "Inproper end of
// kivIf" (spelled as expected). Each clean or faulty case that is closed by </kivIf> adds no
// unbalanced message.
TEST(KivIf, Messages) {
  // "<kivIf>" with ">" right after the tag name reports a missing condition, just as a text ending
  // after "<kivIf" does.
  expect_cases({
      {"<kivIf #a eq 1#>x</kivIf>", ""},
      {"<kivIf", "<kivIf\n1: Missing conditional expression in kivIf\n"},
      {"<kivIf>x</kivIf>", "<kivIf>x</kivIf>\n1: Missing conditional expression in kivIf\n"},
      {"<kivIf #a b#>x</kivIf>", "<kivIf #a b#>x</kivIf>\n1: Syntax error with the conditional expression in kivIf\n"},
      {"<kivIf #a#", "<kivIf #a#\n1: Missing > in kivIf\n"},
      {"<kivIf #a# x>y</kivIf>", "<kivIf #a# x>y</kivIf>\n1: Inproper end of kivIf\n"},
      // kivElseIf outside a block checks its condition only, with the
      // kivIf messages.
      {"<kivElseIf #a#>", ""},
      {"<kivElseIf #a b#>", "<kivElseIf #a b#>\n1: Syntax error with the conditional expression in kivIf\n"},
  });
}

// kivWhile follows the kivIf steps, but its wording differs. A bad condition gives "Should be an
// expression after kivWhile". Any token before ">", such as NoOutput here, ends in "Inproper
// ending of kivWhile".
TEST(KivWhile, Messages) {
  expect_cases({
      {"<kivWhile #a lt 3#>x</kivWhile>", ""},
      {"<kivWhile", "<kivWhile\n1: Missing while expression in kivWhile\n"},
      {"<kivWhile #a b#></kivWhile>", "<kivWhile #a b#></kivWhile>\n1: Should be an expression after kivWhile\n"},
      {"<kivWhile #a#", "<kivWhile #a#\n1: Missing > in kivWhile\n"},
      {"<kivWhile #a# NoOutput></kivWhile>",
       "<kivWhile #a# NoOutput></kivWhile>\n1: Inproper ending of kivWhile\n"},
  });
}

// The messages of kivSelectCase name "kivSelect", not the tag as written. An extra token before
// ">" gives "NO >" in capitals. Expected strings are compared byte for byte, so the wording must
// stay as it is.
TEST(KivSelectCase, Messages) {
  // The clean case shows that kivCase takes a signed value such as "-2", and that kivCaseElse
  // takes no value.
  expect_cases({
      {"<kivSelectCase #a#><kivCase 1>x<kivCase -2>y<kivCaseElse>z</kivSelectCase>", ""},
      {"<kivSelectCase", "<kivSelectCase\n1: Missing the select expression in kivSelect\n"},
      {"<kivSelectCase #a b#></kivSelectCase>",
       "<kivSelectCase #a b#></kivSelectCase>\n1: Syntax error with select expression in kivSelect\n"},
      {"<kivSelectCase #a#", "<kivSelectCase #a#\n1: Missing > in kivSelect\n"},
      {"<kivSelectCase #a# x></kivSelectCase>", "<kivSelectCase #a# x></kivSelectCase>\n1: NO > in kivSelect\n"},
  });
}

TEST(KivCase, MessagesInsideASelect) {
  expect_cases({
      {"<kivSelectCase #a#><kivCase",
       "<kivSelectCase #a#><kivCase\n"
       "1: Missing the  case expression in kivCase\n"
       "1: kivSelect and /kivSelect are unbalanced\n"},
      {"<kivSelectCase #a#><kivCase #a b#></kivSelectCase>",
       "<kivSelectCase #a#><kivCase #a b#></kivSelectCase>\n1: Syntax error with case expression in kivCase\n"},
      {"<kivSelectCase #a#><kivCase 1",
       "<kivSelectCase #a#><kivCase 1\n1: Missing > in kivCase\n1: kivSelect and /kivSelect are unbalanced\n"},
      {"<kivSelectCase #a#><kivCase 1 x></kivSelectCase>",
       "<kivSelectCase #a#><kivCase 1 x></kivSelectCase>\n1: No > in kivCase\n"},
      {"<kivSelectCase #a#><kivCaseElse",
       "<kivSelectCase #a#><kivCaseElse\n"
       "1: Missing > in kivCaseElse\n"
       "1: kivSelect and /kivSelect are unbalanced\n"},
      {"<kivSelectCase #a#><kivCaseElse x></kivSelectCase>",
       "<kivSelectCase #a#><kivCaseElse x></kivSelectCase>\n1: Inproper end of kivCaseElse\n"},
  });
}

// kivFor reads the counter variable, "=", the from value, "To", the to value, and then either ">"
// or "Step" with a step value. "To" and "to", "Step" and "step" are both accepted. Each step has
// one message for a text ending there and one for a wrong token. Only the from message starts with
// "Error:".
TEST(KivFor, Messages) {
  expect_cases({
      {"<kivFor #i# = 1 To 10 Step -1>x</kivFor>", ""},
      {"<kivFor #i# = #a# to #b#>x</kivFor>", ""},
      {"<kivFor", "<kivFor\n1: Missing the counter variable in kivFor\n"},
      {"<kivFor i = 1 to 2></kivFor>", "<kivFor i = 1 to 2></kivFor>\n1: The counter should be a variable in kivFor\n"},
      {"<kivFor #i#", "<kivFor #i#\n1: Missing = after the counter variable in kivFor\n"},
      {"<kivFor #i# x 1 to 2></kivFor>",
       "<kivFor #i# x 1 to 2></kivFor>\n1: There should be a = following the counter variable\n"},
      {"<kivFor #i# =", "<kivFor #i# =\n1: Error: Missing from expression in the kivFor\n"},
      {"<kivFor #i# = #a b# to 2></kivFor>",
       "<kivFor #i# = #a b# to 2></kivFor>\n1: Syntax error with the from expression in kivFor\n"},
      {"<kivFor #i# = 1", "<kivFor #i# = 1\n1: Missing keyword to in kivFor\n"},
      {"<kivFor #i# = 1 till 2></kivFor>",
       "<kivFor #i# = 1 till 2></kivFor>\n1: Wrong keyword, should be a To following from expression in kivFor\n"},
      {"<kivFor #i# = 1 to", "<kivFor #i# = 1 to\n1: Missing to expression in kivFor\n"},
      {"<kivFor #i# = 1 to #a b#></kivFor>",
       "<kivFor #i# = 1 to #a b#></kivFor>\n1: Syntax error with the to expression in kivFor\n"},
      {"<kivFor #i# = 1 to 2", "<kivFor #i# = 1 to 2\n1: Missing > or Step in kivFor\n"},
      {"<kivFor #i# = 1 to 2 step", "<kivFor #i# = 1 to 2 step\n1: Missing step expression in kivFor\n"},
      {"<kivFor #i# = 1 to 2 step #a b#></kivFor>",
       "<kivFor #i# = 1 to 2 step #a b#></kivFor>\n1: Syntax error with step expression in kivFor\n"},
      {"<kivFor #i# = 1 to 2 x></kivFor>", "<kivFor #i# = 1 to 2 x></kivFor>\n1: Inproper ending of kivFor\n"},
  });
}

// kivLocation accepts only the keyword URL, so Href gives a keyword error. Every message names
// "KivLocation" with a capital K. "afetr" is spelled as the checker writes it and must match.
TEST(KivLocation, Messages) {
  expect_cases({
      {R"(<kivLocation URL="http://example.org/">)", ""},
      {"<kivLocation", "<kivLocation\n1: Missing parameter after KivLocation\n"},
      {"<kivLocation Href=\"u\">", "<kivLocation Href=\"u\">\n1: Keyword error in KivLocation\n"},
      {"<kivLocation URL", "<kivLocation URL\n1: Missing = after keyword URL in KivLocation\n"},
      {"<kivLocation URL x \"u\">", "<kivLocation URL x \"u\">\n1: No = after keyword URL in KivLocation\n"},
      {"<kivLocation URL=", "<kivLocation URL=\n1: Missing URL parameter afetr = in KivLocation\n"},
      {"<kivLocation URL=\"u\"", "<kivLocation URL=\"u\"\n1: Inproper end of KivLocation, Missing >\n"},
      {"<kivLocation URL=\"u\" x>", "<kivLocation URL=\"u\" x>\n1: Inproper end of KivLocation >\n"},
  });
}

// kivVarExistCheck reads one parameter token and then ">". The value "Off" passes here. A text
// ending before the parameter or before ">" gives "Missing", and a second token gives "No >".
TEST(KivVarExistCheck, Messages) {
  expect_cases({
      {"<kivVarExistCheck Off>", ""},
      {"<kivVarExistCheck", "<kivVarExistCheck\n1: Missing parameter in kivVarExistCheck\n"},
      {"<kivVarExistCheck On", "<kivVarExistCheck On\n1: Missing > in kivVarExistCheck\n"},
      {"<kivVarExistCheck On x>", "<kivVarExistCheck On x>\n1: No > in kivVarExistCheck\n"},
  });
}

// The kivDbTransaction messages name "kivTransaction". Each case that has its closing tag reports
// no unbalanced block.
TEST(KivDbTransaction, OpeningTagMessages) {
  expect_cases({
      {"<kivDbTransaction>x</kivDbTransaction>", ""},
      {"<kivDbTransaction", "<kivDbTransaction\n1: Missing > in kivTransaction\n"},
      // The rest up to ">" is skipped.
      {"<kivDbTransaction x y>a</kivDbTransaction>",
       "<kivDbTransaction x y>a</kivDbTransaction>\n1: In proper end of kivTransaction\n"},
  });
}

// These tags read one token or nothing, so "<kivBeep" at the end of the text gives no message at
// all. An unknown name is repeated as written, capitals included, and "kiv" on its own is also
// wrong.
TEST(OtherTags, OneTokenOrNothingAndWrongNames) {
  expect_cases({
      {"<kivBeep><kivDbRollback><kivExitWhile><kivExitFor><kivAbort>", ""},
      {"<kivIniRefresh Password=\"x\">", ""},
      {"<kivBeep", ""},
      {"<kivFoo x>", "<kivFoo x>\n1: Wrong kivTag: kivFoo\n"},
      {"<KIVFOO>", "<KIVFOO>\n1: Wrong kivTag: KIVFOO\n"},
      {"<kiv>", "<kiv>\n1: Wrong kivTag: kiv\n"},
      // Tags that belong inside a block are wrong outside it.
      {"<kivElse>", "<kivElse>\n1: Wrong kivTag: kivElse\n"},
      {"<kivCase 1>", "<kivCase 1>\n1: Wrong kivTag: kivCase\n"},
      {"<kivPrintTableCol>", "<kivPrintTableCol>\n1: Wrong kivTag: kivPrintTableCol\n"},
      // Text and HTML tags are not checked; '#' in page text is plain.
      {"<p style=\"color:#ff0000\">#x <b>bold</b></p>\n<a href=\"#\">top</a>", ""},
  });
}

}  // namespace
}  // namespace kivora::test
