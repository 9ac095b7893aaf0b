// The line echo of the checker: each line with errors is written once before
// its messages; the last echoed line is process-wide.
#include "checker_test_support.h"

#include "engine/expr/scanner.h"

namespace kivora::test {
namespace {

TEST(LineEcho, TwoErrorsOnOneLineEchoItOnce) {
  expect_cases({
      {"<kivFoo><kivBar>", "<kivFoo><kivBar>\n1: Wrong kivTag: kivFoo\n1: Wrong kivTag: kivBar\n"},
      {"text\n<kivSet a = #b c#>\nmore",
       "<kivSet a = #b c#>\n"
       "2: Syntax error with the variable in kivSet\n"
       "2: Syntax error with the expression after = in kivSet\n"},
  });
}

TEST(LineEcho, EachLineWithErrorsIsEchoedBeforeItsMessages) {
  expect_cases({
      {"<kivFoo>\nok\n<kivBar>\n", "<kivFoo>\n1: Wrong kivTag: kivFoo\n<kivBar>\n3: Wrong kivTag: kivBar\n"},
      // A tag that spans lines: the message gives the line of the token
      // that is wrong.
      {"<kivDbQuery\n Name=\"q\"\n Junk>", " Junk>\n3: Illegal symbol Junk in kivQuery\n"},
  });
}

TEST(LineEcho, ALastLineWithoutLineFeedGetsOne) {
  expect_cases({
      {"a\n<kivFoo>", "<kivFoo>\n2: Wrong kivTag: kivFoo\n"},
      {"<kivIf #a#>\r\nlast", "last\n2: kivIf and /kivIf are unbalanced\n"},
  });
}

TEST(LineEcho, TheLastEchoedLineIsProcessWide) {
  // Not reset between runs: a second run whose first error is on the line
  // last echoed by the run before writes no echo.
  const std::string prepared = "<kivFoo>";
  checker::set_last_echoed_line_for_tests(-1);
  {
    CapturedSink sink;
    EXPECT_EQ(check_prepared_text(prepared, sink.file()), 1);
    EXPECT_EQ(sink.text(), "<kivFoo>\n1: Wrong kivTag: kivFoo\n");
  }
  EXPECT_EQ(checker::last_echoed_line(), 0);
  {
    CapturedSink sink;
    EXPECT_EQ(check_prepared_text(prepared, sink.file()), 1);
    EXPECT_EQ(sink.text(), "1: Wrong kivTag: kivFoo\n");
  }
  {
    CapturedSink sink;
    EXPECT_EQ(check_prepared_text("\n<kivFoo>", sink.file()), 1);
    EXPECT_EQ(sink.text(), "<kivFoo>\n2: Wrong kivTag: kivFoo\n");
  }
  EXPECT_EQ(checker::last_echoed_line(), 1);
}

TEST(LineEcho, WithoutASinkCheckingGoesOnTheSame) {
  checker::set_last_echoed_line_for_tests(-1);
  TemplateChecker quiet(nullptr);
  EXPECT_EQ(quiet.check_prepared_text("<kivFoo>\n<kivIf #a#>\n<kivSet #a# = #Foo(1)#>"), 1);
  EXPECT_EQ(quiet.message_count(), 3);
  EXPECT_EQ(checker::last_echoed_line(), 2);
  EXPECT_EQ(quiet.check_prepared_text("<kivIf #a#>\n<"), 1);
  EXPECT_EQ(quiet.check_prepared_text("<"), 0);
  EXPECT_EQ(check_template_file("/nonexistent/kivora/template.kvt", nullptr), 0);
}

TEST(MessageFormat, PlaceholdersAreFilledInOnePass) {
  std::string out;
  checker::format_message(out, "%d: {K} %s in {T} /%s {k}\n", 12,
                          checker::MessageFields{"Key", "key", "Tag"}, {"%s{T}", "x"});
  EXPECT_EQ(out, "12: Key %s{T} in Tag /x key\n");
}

}  // namespace
}  // namespace kivora::test
