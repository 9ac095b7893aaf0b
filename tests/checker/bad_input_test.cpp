// Hostile input: binary data, a 50 MB file, 100,000 nested blocks, a
// template ending in "<". The checker must report what the rules say and
// never crash, overflow its stack or hang.
#include "checker_test_support.h"

#include <algorithm>
#include <ctime>
#include <random>

#include "../support/temp_dir.h"

namespace kivora::test {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Counts the lines of the output that end in `suffix`.
int count_lines_ending(const std::string& output, std::string_view suffix) {
  int count = 0;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    if (std::string_view(output).substr(start, end - start).ends_with(suffix)) ++count;
    start = end + 1;
  }
  return count;
}

TEST(BadInput, HundredThousandNestedIfBlocks) {
  const std::string closed = repeat("<kivIf #a#>\n", 100000) + "x\n" + repeat("</kivIf>\n", 100000);
  EXPECT_EQ(check_text(closed).output, "");
  EXPECT_EQ(check_text(closed).result, 1);

  // Unclosed: one block of depth 100,000, one message on the last line.
  const CheckRun open = check_text(repeat("<kivIf #a#>\n", 100000));
  EXPECT_EQ(open.result, 1);
  EXPECT_EQ(open.output, "<kivIf #a#>\n100000: kivIf and /kivIf are unbalanced\n");
}

TEST(BadInput, DeeplyNestedBlocksOfAlternatingKinds) {
  // Each kivWhile inside a kivIf is a block of its own: 200,000 open blocks.
  const std::string text = repeat("<kivIf #a#><kivWhile #b#>\n", 100000);
  const CheckRun run = check_text(text);
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(count_lines_ending(run.output, "kivIf and /kivIf are unbalanced"), 100000);
  EXPECT_EQ(count_lines_ending(run.output, "kivWhile and /kivWhile are unbalanced"), 100000);

  const std::string closed = text + repeat("</kivWhile></kivIf>\n", 100000);
  EXPECT_EQ(check_text(closed).output, "");
}

TEST(BadInput, BinaryData) {
  std::mt19937 random(20260101);
  std::string bytes(1 << 20, '\0');
  for (char& c : bytes) c = static_cast<char>(1 + random() % 255);  // no NUL
  bytes += "\n<kivFoo>";
  const CheckRun run = check_text(bytes);
  EXPECT_TRUE(run.result == 0 || run.result == 1);
  // A NUL byte ends the text: nothing behind it is checked.
  const CheckRun with_nul = check_text(std::string("<kivFoo>\0<kivBar>", 17));
  EXPECT_EQ(with_nul.output, "<kivFoo>\n1: Wrong kivTag: kivFoo\n");
}

TEST(BadInput, RandomTagSoupNeverCrashes) {
  static constexpr std::string_view kPieces[] = {
      "<kivIf ", "<kivSet ", "#a#", "\"x", "</kivIf>", "<kivWhile ", "<!--", "-->", ">",
      "\n", "<kivPrint ", "</kivPrint", "<kivFor #i# = ", "<kivSelectCase 1>", "<kivCase ",
      "=", "##", "<kivPrintTable", "<kivPrintTableCol", "<kivElse", "</", "<", "#Left(",
      "Query=", "<kivCookie ", "<kivDbTransaction", "(", "\"\"", "<kivMail To"};
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += kPieces[random() % std::size(kPieces)];
    const CheckRun run = check_text(text);
    EXPECT_TRUE(run.result == 0 || run.result == 1);
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(BadInput, FiftyMegabyteFile) {
  // Mostly page text, as a large template is, with tags in every section.
  TempDir dir;
  const std::string page_line =
      "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
      "<b>incididunt</b> ut labore et dolore magna aliqua; color: #336699.\n";
  const std::string section = repeat(page_line, 30) +
                              "<kivSet #a# = #b + 1#><kivIf #a eq 1#><kivPrint "
                              "Query=\"q\">#name#</kivPrint></kivIf>\n";
  const std::string text = repeat(section, 50'000'000 / section.size() + 1) + "<kivFoo>";
  ASSERT_GE(text.size(), 50'000'000u);
  const std::string path = dir.write("big.kvt", text);
  const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n'));

  checker::set_last_echoed_line_for_tests(-1);
  CapturedSink sink;
  const std::clock_t start = std::clock();
  EXPECT_EQ(check_template_file(path, sink.file()), 1);
  const double cpu_seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  EXPECT_EQ(sink.text(), "<kivFoo>\n" + std::to_string(lines + 1) + ": Wrong kivTag: kivFoo\n");
  // About one second in a release build; sanitizer builds are far slower
  // and are bounded by the test timeout only.
  if (!kSanitized) {
    EXPECT_LT(cpu_seconds, 20.0);
  }
}

TEST(BadInput, LongTokensAndWhiteSpaceAreCut) {
  // A 10,000-character word and a 10,000-character value: tokens keep
  // 1,023 characters, nothing overflows.
  const std::string word(10000, 'w');
  EXPECT_EQ(check_text(word + " <kivSet #a# = " + word + ">").output, "");
  const CheckRun run = check_text("<kivSet #" + word + "# = 1>");
  EXPECT_EQ(run.result, 1);
  // An unterminated reference or literal inside a tag ends the text there.
  // (The echoed line is where the scanner puts the current token's start;
  // the number is its line counter, which has gone on to the end.)
  EXPECT_TRUE(check_text("<kivSet #a# = #b\n\nmore")
                  .output.ends_with("\n3: Missing expression after = in kivSet\n"));
  EXPECT_TRUE(check_text("<kivSet #a# = \"b\n\nmore")
                  .output.ends_with("\n3: Missing expression after = in kivSet\n"));
}

}  // namespace
}  // namespace kivora::test
