// Preparation: comments removed with line counting, everything
// else copied token by token.
#include "checker_test_support.h"

#include "checker/preparation.h"

namespace kivora::test {
namespace {

struct PrepCase {
  std::string_view raw;
  std::string_view prepared;
  bool ok = true;
};

TEST(Preparation, RemovesCommentsAndKeepsTheRest) {
  const std::vector<PrepCase> cases = {
      {"", ""},
      {"plain text", "plain text"},
      {"a <!-- x --> b", "a b"},
      {"a<!-- x\ny\nz -->\nb", "a\nb"},
      {"<!---->x", "x"},
      {"<!-- a -- b -->x", "x"},
      {"<!-- a - - >x", "x"},  // white space before ">" is not looked at
      {"<!-- <kivFoo> -->", ""},
      {"<!DOCTYPE html>\n<p>", "<!DOCTYPE html>\n<p>"},
      {"< ! - x", "< ! - x"},
      {"<!-x", "<!-x"},
      {"#a# <b>", "#a# <b>"},
      {"text\n\n", "text"},  // white space after the last token is not copied
      {"a <", "a <"},
      {"<!-- open", "", false},
      {"<!-- open --", "", false},
      {"<!", "", false},
      {"<!-", "", false},
      {std::string_view("ab\0<kivFoo>", 11), "ab"},  // NUL ends the text
  };
  for (const PrepCase& c : cases) {
    std::string prepared;
    EXPECT_EQ(prepare_template_text(c.raw, prepared), c.ok) << "raw: " << c.raw;
    if (c.ok) {
      EXPECT_EQ(prepared, c.prepared) << "raw: " << c.raw;
    }
  }
}

TEST(Preparation, TagsInsideCommentsAreNotChecked) {
  expect_cases({
      {"<!-- <kivFoo> <kivIf #a b#> -->ok", ""},
      {"<!--\n<kivFoo>\n-->", ""},
  });
}

TEST(Preparation, LineNumbersAfterARemovedCommentCountThePreparedText) {
  expect_cases({
      {"<!-- one\ntwo\nthree -->\n<kivFoo>", "<kivFoo>\n2: Wrong kivTag: kivFoo\n"},
      // The white space before the comment's "<" goes with the comment.
      {"a\n<!--\n\n\n-->b <kivFoo>", "ab <kivFoo>\n1: Wrong kivTag: kivFoo\n"},
      {"a\n<!--\n\n\n-->\nb <kivFoo>", "b <kivFoo>\n2: Wrong kivTag: kivFoo\n"},
  });
}

TEST(Preparation, AnUnterminatedCommentIsNotChecked) {
  expect_cases({
      {"<kivFoo>\n<!-- open", "", 0},
      {"<kivFoo><!-", "", 0},
  });
}

TEST(Preparation, ALessThanAtTheEndIsReportedByTheCheck) {
  expect_cases({
      {"abc\n<", "<\n2: Unbalancing <, missing >\n", 0},
      {"<", "<\n1: Unbalancing <, missing >\n", 0},
      {"<kivFoo> <", "<kivFoo> <\n1: Wrong kivTag: kivFoo\n1: Unbalancing <, missing >\n", 0},
      {"", ""},
      {"no tags at all\n<p>html</p>", ""},
  });
}

}  // namespace
}  // namespace kivora::test
