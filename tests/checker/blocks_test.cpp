// Block checking: depths, inner tags, closing tags and
// every unbalanced message.
#include "checker_test_support.h"

namespace kivora::test {
namespace {

TEST(Blocks, UnbalancedMessagesGiveTheLastLine) {
  expect_cases({
      {"<kivIf #a#>\nx\n", "x\n2: kivIf and /kivIf are unbalanced\n"},
      {"<kivWhile #a#>\nx", "x\n2: kivWhile and /kivWhile are unbalanced\n"},
      {"<kivFor #i# = 1 to 2>\nx", "x\n2: kivFor and /kivFor are unbalanced\n"},
      {"<kivSelectCase #a#>\nx", "x\n2: kivSelect and /kivSelect are unbalanced\n"},
      {"<kivPrint>\nx", "x\n2: Unbalanced kivPrint and /kivPrint\n"},
      {"<KIVMAIL To=\"a\">\nx", "x\n2: Unbalanced KIVMAIL and /KIVMAIL\n"},
      {"<kivPrintTable Query=\"q\">\nx", "x\n2: Unbalanced kivPrintTable and /kivPrintTable\n"},
      {"<kivDbTransaction>\nx", "x\n2: Unbalanced kivTransaction and /kivTransaction\n"},
  });
}

TEST(Blocks, BalancedBlocksOfEveryKind) {
  expect_cases({
      {"<kivIf #a#>x<kivElseIf #b#>y<kivElse>z</kivIf>", ""},
      {"<kivWhile #a#>x</kivWhile>", ""},
      {"<kivFor #i# = 1 to 3>x</kivFor>", ""},
      {"<kivSelectCase #a#><kivCase 1>x<kivCaseElse>y</kivSelectCase>", ""},
      {"<kivPrint Query=\"q\">#name#</kivPrint>", ""},
      {"<kivMail To=\"a\">text</KIVMAIL>", ""},
      {"<kivPrintTable Query=\"q\"><kivPrintTableCol Text=\"#a#\"></kivPrintTable>", ""},
      {"<kivDbTransaction><kivDbRollback></kivDbTransaction>", ""},
  });
}

TEST(Blocks, DepthOfTheSameKind) {
  expect_cases({
      {"<kivIf #a#><kivIf #b#>x</kivIf></kivIf>", ""},
      // The inner opening tag raises the depth: one close is missing.
      {"<kivIf #a#><kivIf #b#>x</kivIf>", "<kivIf #a#><kivIf #b#>x</kivIf>\n1: kivIf and /kivIf are unbalanced\n"},
      // An inner opening tag of the same kind is checked as an opening tag.
      {"<kivWhile #a#><kivWhile #a b#></kivWhile></kivWhile>",
       "<kivWhile #a#><kivWhile #a b#></kivWhile></kivWhile>\n1: Should be an expression after kivWhile\n"},
      // Different kinds nest: each open block reports, innermost first.
      {"<kivIf #a#>\n<kivWhile #b#>\n<kivFor #i# = 1 to 2>",
       "<kivFor #i# = 1 to 2>\n"
       "3: kivFor and /kivFor are unbalanced\n"
       "3: kivWhile and /kivWhile are unbalanced\n"
       "3: kivIf and /kivIf are unbalanced\n"},
      // Closing names of other kinds are passed over.
      {"<kivIf #a#></kivWhile></kivIf>", ""},
      {"</kivIf></kivWhile>", ""},
      // Other "kiv" tags inside a block are checked as in the check loop.
      {"<kivWhile #a#><kivFoo></kivWhile>", "<kivWhile #a#><kivFoo></kivWhile>\n1: Wrong kivTag: kivFoo\n"},
      {"<kivIf #a#><kivElse></kivIf>", ""},
      // kivElse belongs to kivIf, not to a block nested in it.
      {"<kivIf #a#><kivWhile #b#><kivElse></kivWhile></kivIf>",
       "<kivIf #a#><kivWhile #b#><kivElse></kivWhile></kivIf>\n1: Wrong kivTag: kivElse\n"},
  });
}

TEST(Blocks, ClosingTagsMustEndWithTheirBracket) {
  expect_cases({
      {"<kivWhile #a#></kivWhile x", "<kivWhile #a#></kivWhile x\n1: /kivWhile not ending with >\n"},
      {"<kivWhile #a#></kivWhile", "<kivWhile #a#></kivWhile\n1: /kivWhile not ending with >\n"},
      {"<kivFor #i# = 1 to 2></kivFor", "<kivFor #i# = 1 to 2></kivFor\n1: Missing > in /kivFor\n"},
      {"<kivFor #i# = 1 to 2></kivFor junk>", ""},
      {"<kivSelectCase #a#></kivSelectCase", "<kivSelectCase #a#></kivSelectCase\n1: Missing > in /kivSelectCase\n"},
      {"<kivSelectCase #a#></kivSelectCase x>",
       "<kivSelectCase #a#></kivSelectCase x>\n1: In proper end of /kivSelectCase\n"},
      {"<kivPrint>a</kivPrint", "<kivPrint>a</kivPrint\n1: Missing > in /kivPrint\n"},
      {"<KivMail To=\"x\">a</KIVMAIL x", "<KivMail To=\"x\">a</KIVMAIL x\n1: Inproper end of /KIVMAIL\n"},
      {"<kivPrintTable></kivPrintTableCol", "<kivPrintTable></kivPrintTableCol\n"
                                           "1: Missing > in /kivCol\n"
                                           "1: Unbalanced kivPrintTable and /kivPrintTable\n"},
      {"<kivPrintTable></kivPrintTableCol x></kivPrintTable>",
       "<kivPrintTable></kivPrintTableCol x></kivPrintTable>\n1: Inproper end of /kivCol\n"},
      {"<kivDbTransaction>a</kivDbTransaction", "<kivDbTransaction>a</kivDbTransaction\n1: Missing > in /kivTransaction\n"},
      {"<kivDbTransaction>a</kivDbTransaction x",
       "<kivDbTransaction>a</kivDbTransaction x\n1: Inproper ending of /kivTransaction\n"},
      // /kivIf takes any one token.
      {"<kivIf #a#>x</kivIf x", ""},
      {"<kivIf #a#>x</kivIf", ""},
  });
}

TEST(Blocks, TextEndingRightAfterElseOrElseIf) {
  expect_cases({
      {"<kivIf #a#>x<kivElse", "<kivIf #a#>x<kivElse\n1: Abnormal ending of kivElse\n1: kivIf and /kivIf are unbalanced\n"},
      {"<kivIf #a#>x<KIVELSEIF",
       "<kivIf #a#>x<KIVELSEIF\n1: Abnormal ending of KIVELSEIF\n1: kivIf and /kivIf are unbalanced\n"},
      {"<kivIf #a#>x<kivElseIf #b#", "<kivIf #a#>x<kivElseIf #b#\n1: Missing > in kivIf\n1: kivIf and /kivIf are unbalanced\n"},
  });
}

TEST(Blocks, TextEndingInsideABlockAfterALessThan) {
  // Inside a block, a "<" at the very end is the text ending before the
  // block is closed; the check loop then reaches the end (result 1).
  expect_cases({
      {"<kivIf #a#>\n<", "<\n2: kivIf and /kivIf are unbalanced\n"},
      {"<kivIf #a#>\n</", "</\n2: kivIf and /kivIf are unbalanced\n"},
  });
}

TEST(Blocks, AnOpeningTagThatFailsOpensNoBlock) {
  expect_cases({
      {"<kivIf #a#", "<kivIf #a#\n1: Missing > in kivIf\n"},
      {"<kivPrint Query=", "<kivPrint Query=\n1: No parameter after = in kivPrint\n"},
  });
}

}  // namespace
}  // namespace kivora::test
