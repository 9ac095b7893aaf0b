// The block executor and its tags over small templates, run in process: the
// page is kept by buffered output, variables are read back from the Engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/expr/scanner.h"
#include "engine/template/block_executor.h"
#include "engine/template/block_extraction.h"
#include "engine/template/control_tags.h"
#include "engine/template/tag_table.h"
#include "engine/template/variables.h"
#include "tests/support/temp_dir.h"

namespace kivora {
namespace {

// Holds the executor's result and only the page text added during one run, so text left by earlier
// runs on the same Harness does not show up in a later Outcome.
struct Outcome {
    BlockResult result;
    std::string page;
};

// One request's Engine with a message catalogue whose error sections have a
// frame of single characters, so that an error page reads as one short line:
// "[(Error Code = 12100: Not a number: abc)|]".
class Harness {
public:
    // Saves any KIVORA_HOME already set, then points it at a fresh temporary directory and writes
    // the catalogue there. The 12100 message contains #CurVarName__#, which the expected pages
    // show replaced by the value that was not a number, e.g. "abc" or "x".
    Harness() {
        if (const char* home = std::getenv("KIVORA_HOME")) saved_home_ = home;
        setenv("KIVORA_HOME", home_.str().c_str(), 1);
        home_.write("kvr_msg.ini", "[ErrorMsg]\n12100c=Not a number: #CurVarName__#\n00000header=[\n00000c=(\n"
                                   "00000e=)\n00000t=|\n00000footer=]\n");
    }
    // Restores the saved KIVORA_HOME, or unsets it when none was saved. A variable that had been
    // set to an empty value is also unset, since an empty saved string cannot be told apart from
    // none.
    ~Harness() {
        if (saved_home_.empty()) unsetenv("KIVORA_HOME");
        else setenv("KIVORA_HOME", saved_home_.c_str(), 1);
    }

    // Executes `text` as it stands (loading is tested on its own) and gives
    // back what this run added to the page.
    Outcome run(const std::string& text) {
        // Buffering is switched on so the request keeps every output block, which page() then
        // reads back; it is set on each run rather than once.
        engine.request.buffering = true;
        // The page as it stood before this run; the substr below cuts that prefix off, so a test
        // may call run several times on one Engine and compare each addition alone.
        const std::string before = page();
        ExprScanner scanner;
        // kOutputOn starts the block with page text switched on; NoOutput options on loops change
        // it inside the block.
        const BlockResult result = execute_block(engine, scanner, text, kOutputOn);
        return {result, page().substr(before.size())};
    }

    // Reads element `element` of a variable, at most 1024 characters. "<undefined>" is returned
    // when get_variable fails, so a missing variable differs from a defined empty one such as
    // element 2 of l below.
    std::string var(const std::string& name, std::int32_t element = 0) {
        std::string value;
        if (!get_variable(engine, name, element, value, 1024)) return "<undefined>";
        return value;
    }

    // Public, so tests can read flags the tags set, such as aborted, report_undefined,
    // location_text and cookie_text.
    Engine engine;

private:
    // Joins the buffered blocks in order, giving the whole page written so far.
    std::string page() const {
        std::string text;
        for (const std::string& block : engine.request.output_blocks()) text += block;
        return text;
    }

    // Built before the constructor body uses its path. Members are destroyed after the destructor
    // body, so the directory outlives the restoring of KIVORA_HOME.
    test::TempDir home_;
    std::string saved_home_;
};

// One Harness per test, so variables set by one run stay visible to later run and var calls in the
// same test, e.g. the loop variable read after a kivFor.
class BlockExecutorTest : public ::testing::Test {
protected:
    Outcome run(const std::string& source) { return harness_.run(source); }
    std::string var(const std::string& name, std::int32_t element = 0) { return harness_.var(name, element); }

    Harness harness_;
    // Must be declared after harness_, because members are initialised in declaration order and
    // this reference binds to the Harness's Engine.
    Engine& engine = harness_.engine;
};

// result defaults to Completed, so most cases name only the source and the page expected.
struct Case {
    const char* source;
    const char* page;
    BlockResult result = BlockResult::Completed;
};

// Runs each case on a fresh Engine.
void check_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // A new Harness for each case, so no variable or flag set by one case reaches the next,
        // and the fixture's own engine is left untouched.
        Harness harness;
        const Outcome outcome = harness.run(c.source);
        EXPECT_EQ(outcome.page, c.page) << c.source;
        EXPECT_EQ(outcome.result, c.result) << c.source;
    }
}

TEST_F(BlockExecutorTest, PlainTextIsCopiedAsTheScannerReadsIt) {
    // Unknown tags and stray closing or part tags are written as plain text. A text ending in "<"
    // or "</" fails, but the text before it has already been written.
    check_cases({
        {"a #x# b", "a #x# b"},
        {"<b>bold</b> &amp; x < y", "<b>bold</b> &amp; x < y"},
        {"<kivUnknown x=1> text", "<kivUnknown x=1> text"},
        {"</kivIf> stray <kivElse> <kivCase 1> < / b>", "</kivIf> stray <kivElse> <kivCase 1> < / b>"},
        {"<!DOCTYPE html>\n<p>x</p>\n", "<!DOCTYPE html>\n<p>x</p>"},  // white space after the last token is no token's
        {"text <", "text ", BlockResult::Failed},
        {"text </", "text ", BlockResult::Failed},
        {"a<kivSet x = 1> b", "a b"},
    });
    // A run of 300 blanks comes out as 199, because the scanner keeps at most that many characters
    // of white space before a token.
    const Outcome spaces = run("a" + std::string(300, ' ') + "b");
    EXPECT_EQ(spaces.page, "a" + std::string(199, ' ') + "b");
    // The kivAbort after the character 0 is never read, so the run completes.
    const Outcome zero = run(std::string("a b") + '\0' + " <kivAbort>");  // the character 0 ends a text
    EXPECT_EQ(zero.page, "a b");
    EXPECT_EQ(zero.result, BlockResult::Completed);
}

// Random plain text with runs on both sides of the scanner's limits: the
// executor must write exactly what the scanner's tokens say.
std::string random_plain_text(std::mt19937& random) {
    // Pieces mix tag starts, slashes, hashes, numbers and names, so that the scanner produces
    // tokens of many kinds and boundaries.
    static const std::string kPieces[] = {"a", "b1", " ", "\n", "\t", "<", "/", "#", "!", ".5", "12.", ">", "x_y", "kx", "Kiwi"};
    std::string text;
    const int pieces = std::uniform_int_distribution<int>(1, 40)(random);
    for (int i = 0; i < pieces; ++i) {
        const std::string& piece = kPieces[std::uniform_int_distribution<std::size_t>(0, std::size(kPieces) - 1)(random)];
        const int roll = std::uniform_int_distribution<int>(0, 20)(random);
        // Rolls run from 0 to 20, so each long repeat (1100, 205, 199) comes up with a chance of 1
        // in 21 per piece, and most pieces appear once.
        const std::size_t repeat = roll == 0 ? 1100 : roll == 1 ? 205 : roll == 2 ? 199 : 1;
        for (std::size_t r = 0; r < repeat; ++r) text += piece;
    }
    return text;
}

// The expected page: each token preceded by the white space the scanner reports for it. White
// space after the last token is dropped, because the loop stops at End.
std::string tokens_with_white_space(const std::string& text) {
    ExprScanner scanner(text);
    scanner.hash_mode = -1;
    std::string out, token;
    while (scanner.next_token(token) != TokenCode::End) out.append(scanner.white_space()).append(token);
    return out;
}

TEST_F(BlockExecutorTest, PlainTextGoesOutExactlyAsItsTokens) {
    // A fixed seed, so every run checks the same 1000 texts and a failure can be repeated.
    std::mt19937 random(20240601);
    int compared = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::string text = random_plain_text(random);
        // A bare Engine without a Harness: no catalogue is needed, since only runs that complete
        // are compared.
        Engine fresh;
        fresh.request.buffering = true;
        ExprScanner scanner;
        // Texts ending in "<" or "</" fail, as shown in the test above; they are skipped, not
        // compared.
        if (execute_block(fresh, scanner, text, kOutputOn) != BlockResult::Completed) continue;  // ends in "<" or "</"
        std::string page;
        for (const std::string& block : fresh.request.output_blocks()) page += block;
        ASSERT_EQ(page, tokens_with_white_space(text)) << text;
        ++compared;
    }
    // At least 600 of the 1000 texts must be compared, so that skipped failures cannot leave the
    // test empty.
    EXPECT_GT(compared, 600);
}

// "abc", "0.0" and the empty string count as false, while "2" and "0.5" count as true, which gives
// "fftft". An open kivElse part may end with the text, but an open kivElseIf part may not.
TEST_F(BlockExecutorTest, ConditionalBlocks) {
    check_cases({
        {"<kivIf 1>yes<kivElse>no</kivIf>!", "yes!"},
        {"<kivIf 0>yes<kivElse>no</kivIf>!", "no!"},
        {"<kivIf 0>yes</kivIf>!", "!"},
        {"<kivSet n = 3><kivIf #n eq 1#>one<kivElseIf #n eq 2#>two<kivElseIf #n eq 3#>three<kivElse>many</kivIf>.",
         "three."},
        {"<kivSet n = 9><kivIf #n eq 1#>one<kivElseIf #n eq 2#>two<kivElse>many</kivIf>.", "many."},
        {"<kivIf 1>a<kivIf 0>b<kivElse>c</kivIf>d<kivElse>e<kivIf 1>f</kivIf></kivIf>", "acd"},
        {"<kivIf abc>t<kivElse>f</kivIf><kivIf 0.0>t<kivElse>f</kivIf><kivIf 2>t</kivIf><kivIf \"\">t<kivElse>f</kivIf>"
         "<kivIf 0.5>t</kivIf>",
         "fftft"},
        {"<kivIf 1>never closed", "", BlockResult::Failed},
        {"<kivIf 0>a<kivElse>b", "b"},  // a kivElse part may run to the end of the text
        {"<kivIf 0>a<kivElseIf 1>b", "", BlockResult::Failed},
    });
}

// With NoOutput, the text after the loop ("after") is not written either, so page text stays off
// for the rest of the block. kivExitWhile leaves only the innermost loop, which gives "abcd".
TEST_F(BlockExecutorTest, WhileLoops) {
    check_cases({
        {"<kivSet i = 0><kivWhile #i lt 3#>x<kivSet i = #i + 1#></kivWhile>.", "xxx."},
        {"<kivSet i = 0><kivWhile #i lt 2# NoOutput>x<kivSet i = #i + 1#></kivWhile>after", ""},
        {"<kivWhile 1>a<kivExitWhile>b</kivWhile>c", "ac"},
        {"<kivWhile 1>a<kivWhile 1>b<kivExitWhile></kivWhile>c<kivExitWhile></kivWhile>d", "abcd"},
        {"<kivWhile 1>a", "", BlockResult::Failed},
    });
}

TEST_F(BlockExecutorTest, ForLoops) {
    EXPECT_EQ(run("<kivFor i = 1 to 3>[x]</kivFor>").page, "[x][x][x]");
    // The loop variable is left one step past the end: 1, 2, 3 run the body, then 4 ends the loop.
    EXPECT_EQ(var("i"), "4");  // the first value beyond the end

    check_cases({
        {"<kivFor i = 3 to 1 step -1><kivIf #i eq 3#>three<kivElseIf #i eq 2#>two<kivElse>one</kivIf></kivFor>",
         "threetwoone"},
        {"<kivFor i = 1 to 2><kivFor j = 1 to 2>.</kivFor>|</kivFor>", "..|..|"},
        {"<kivFor i = 1 to 2 NoOutput>x</kivFor>y", ""},
        // A for tag switches page text on again for the rest of a NoOutput body.
        {"<kivSet k = 0><kivWhile #k lt 1# NoOutput>hidden<kivSet k = 1><kivFor i = 1 to 1>in</kivFor>shown</kivWhile>",
         "inshown"},
        {"<kivFor i = 1 to 5><kivIf #i eq 3#><kivExitFor></kivIf>[x]</kivFor>", "[x][x]"},
        {"<kivFor i = -1 to 1>x</kivFor ignored>.", "xxx."},
        {"<kivFor #a[1]# = 1 to 2>x</kivFor>", "", BlockResult::Failed},
        {"<kivFor i = 1 upto 2>x</kivFor>", "", BlockResult::Failed},
        {"<kivFor i = 1 to 2 sideways>x</kivFor>", "", BlockResult::Failed},
        {"<kivFor i = 1 to 2>x", "", BlockResult::Failed},
        {"<kivFor i = abc to 3>x</kivFor>", "[(Error Code = 12100: Not a number: abc)|]", BlockResult::Failed},
        {"<kivFor i = 1 to 3 step x>x</kivFor>", "[(Error Code = 12100: Not a number: x)|]", BlockResult::Failed},
    });

    // A step of 0 runs no iteration and leaves k at its start value, 5.
    EXPECT_EQ(run("<kivFor k = 5 to 9 step 0>x</kivFor>").page, "");
    EXPECT_EQ(var("k"), "5");
    // kivExitFor leaves e at the value it had when the exit ran (3); no step is added after it.
    run("<kivFor e = 1 to 5><kivIf #e eq 3#><kivExitFor></kivIf></kivFor>");
    EXPECT_EQ(var("e"), "3");
    // Two iterations run: 9223372036854775806 and 9223372036854775807. The loop then ends without
    // adding the step.
    run("<kivFor big = 9223372036854775806 to 9223372036854775807>x</kivFor>");
    EXPECT_EQ(var("big"), "9223372036854775807");  // no value beyond the largest long
}

TEST_F(BlockExecutorTest, CaseSelection) {
    // Text between kivSelectCase and the first kivCase is not written, and only the first matching
    // case runs. Values are compared by case_values_match, so 7 matches 07, abc matches ABC and
    // 1.0 matches 1. Case values may be expressions.
    check_cases({
        {"<kivSelectCase 7>ignored<kivCase 07>seven<kivCase 8>eight<kivCaseElse>other</kivSelectCase>!", "seven!"},
        {"<kivSelectCase abc><kivCase x>x<kivCase ABC>abc</kivSelectCase>", "abc"},
        {"<kivSelectCase 1.0><kivCase 1>one</kivSelectCase>", "one"},
        {"<kivSelectCase 2><kivCase 1>one</kivSelectCase>.", "."},
        {"<kivSelectCase 2><kivCase 1>one<kivCaseElse>other</kivSelectCase>", "other"},
        {"<kivSelectCase 1><kivCase 1>a<kivSelectCase 2><kivCase 1>x<kivCase 2>b</kivSelectCase>c<kivCase 2>d"
         "</kivSelectCase>",
         "abc"},
        {"<kivSet v = 3><kivSelectCase #v * 2#><kivCase #v + 3#>six</kivSelectCase>", "six"},
        {"<kivSelectCase 1><kivCase 1>one", "", BlockResult::Failed},
    });
}

// An exit tag with no loop around it ends the block with ExitLoop, even from inside a kivIf.
// kivAbort ends it with Failed, and kivBeep writes nothing.
TEST_F(BlockExecutorTest, ExitsAbortAndBeep) {
    check_cases({
        {"a<kivExitFor>b", "a", BlockResult::ExitLoop},
        {"a<kivIf 1>b<kivExitWhile>c</kivIf>d", "ab", BlockResult::ExitLoop},
        {"a<kivAbort>b", "a", BlockResult::Failed},
        {"a<kivBeep>b", "ab"},
    });
    run("<kivIf 1><kivAbort></kivIf>");
    // The abort inside the kivIf still reaches the Engine's flag.
    EXPECT_TRUE(engine.aborted);
}

TEST_F(BlockExecutorTest, AssignmentShapes) {
    const Outcome outcome = run(
        "<kivSet a = 5><kivSet b = \"#a# + 1\"><kivSet c = #a + 1#><kivSet #x[2]# = two><kivSet #y# = why>"
        "<kivSet #l[]# = \",p,q,,r\"><kivSet n = -4>");
    EXPECT_EQ(outcome.result, BlockResult::Completed);
    EXPECT_EQ(var("b"), "5 + 1");  // references are replaced, not evaluated
    EXPECT_EQ(var("c"), "6");
    EXPECT_EQ(var("x", 2), "two");
    EXPECT_EQ(var("y"), "why");
    // Element 0 is p, and the empty field between the two commas is kept as element 2, which makes
    // r element 3.
    EXPECT_EQ(var("l", 0), "p");
    EXPECT_EQ(var("l", 2), "");
    EXPECT_EQ(var("l", 3), "r");
    EXPECT_EQ(var("n"), "-4");

    check_cases({
        {"<kivSet #a.b# = 1>", "Error: Illegal variable: #a.b#in KivSet<BR>\n", BlockResult::Failed},
        {"<kivSet a 1>", "", BlockResult::Failed},
        {"<kivSet a =", "", BlockResult::Failed},
    });
}

TEST_F(BlockExecutorTest, SwitchesAndRefresh) {
    // Off clears the check. The value may come from a reference and is matched regardless of case
    // ("oN"). After the unrecognised "maybe", the check is still on.
    run("<kivVarExistCheck Off>");
    EXPECT_FALSE(engine.report_undefined);
    run("<kivSet w = oN><kivVarExistCheck #w#>");
    EXPECT_TRUE(engine.report_undefined);
    run("<kivVarExistCheck maybe>");
    EXPECT_TRUE(engine.report_undefined);
    check_cases({
        {"<kivIniRefresh Password = \"secret\">ok", "ok"},
        {"<kivIniRefresh Password = \"secret\"", "", BlockResult::Failed},
    });
}

TEST_F(BlockExecutorTest, RedirectEndsOnlyItsBlock) {
    const Outcome outcome = run("a<kivLocation URL = \"/next?x=1\">b");
    // Text after kivLocation is not written, yet the block completes; location_text holds the
    // header and its blank line.
    EXPECT_EQ(outcome.page, "a");
    EXPECT_EQ(outcome.result, BlockResult::Completed);
    EXPECT_EQ(engine.location_text, "Location:/next?x=1\n\n");

    // Only the kivIf containing the redirect ends: "hidden" is dropped, but "shown" is still
    // written.
    EXPECT_EQ(run("<kivIf 1><kivLocation URL = \"/first\">hidden</kivIf>shown<kivIf 1><kivLocation URL=\"/second\"></kivIf>")
                  .page,
              "shown");
    EXPECT_EQ(engine.location_text, "Location:/second\n\n");  // the later redirect wins

    check_cases({
        {"<kivLocation URL = \"/x\r\nSet-Cookie:a=b\">", "", BlockResult::Failed},
        {"<kivLocation Href = \"/x\">", "", BlockResult::Failed},
    });
}

TEST_F(BlockExecutorTest, CookiesAreRecordedAndVisible) {
    // Attributes may come in any order, an unknown attribute (colour) is left out, and secure is
    // added as a flag. The cookie can be read back as cookie.user in the same request.
    const Outcome outcome = run(
        "<kivSet who = ann><kivCookie name = user value = \"#who#\" secure>"
        "<kivCookie value = 2 name = visits expires = \"Fri, 01 Jan 2100 00:00:00 GMT\" colour = red>"
        "<kivSet got = #cookie.user#>");
    EXPECT_EQ(outcome.result, BlockResult::Completed);
    EXPECT_EQ(engine.cookie_text,
              "Set-Cookie:user=ann;secure\nSet-Cookie:visits=2;expires=Fri, 01 Jan 2100 00:00:00 GMT\n");
    EXPECT_EQ(var("got"), "ann");

    check_cases({
        {"<kivCookie name = a>", "", BlockResult::Failed},
        {"<kivCookie name a value = 1>", "", BlockResult::Failed},
        {"<kivCookie name = a value = \"1\r\nLocation: /evil\">", "", BlockResult::Failed},
        {"<kivCookie name = a value = 1", "", BlockResult::Failed},
    });
}

TEST_F(BlockExecutorTest, TagsOfOtherSubsystemsFailCleanly) {
    int output = kOutputOn;
    ExprScanner scanner("name=x>");
    // Calls the handler directly, with the scanner placed after the tag name; the fields follow
    // TagCall's order.
    TagCall call{engine, scanner, "", output, "kivsocketopen"};
    EXPECT_EQ(unavailable_tag(call), BlockResult::Failed);

    engine.transaction_state = 2;
    // kivRollback is not a recognised tag, so it goes out as text. kivDbRollback changes
    // transaction_state from 2 to -2.
    check_cases({{"a<kivRollback>b", "a<kivRollback>b"}});
    run("<kivDbRollback>");
    EXPECT_EQ(engine.transaction_state, -2);
}

// Plain words of five characters up to `length` characters.
std::string body_of(std::size_t length) {
    // Repeats "word " and then cuts to exactly `length` characters, so a body can be sized to the
    // limit.
    std::string body;
    while (body.size() < length) body += "word ";
    body.resize(length);
    return body;
}

TEST_F(BlockExecutorTest, BodiesLongerThanABodyBufferAreRefused) {
    // A body of exactly kMaxBodyChars runs; one character more fails before anything is written.
    // kivFor and kivSelectCase bodies of 30000 characters fail the same way.
    EXPECT_EQ(run("<kivIf 1>" + body_of(kMaxBodyChars) + "</kivIf>").result, BlockResult::Completed);
    const Outcome too_long = run("<kivIf 1>" + body_of(kMaxBodyChars + 1) + "</kivIf>");
    EXPECT_EQ(too_long.result, BlockResult::Failed);
    EXPECT_EQ(too_long.page, "");
    EXPECT_EQ(run("<kivFor i = 1 to 1>" + body_of(30000) + "</kivFor>").result, BlockResult::Failed);
    EXPECT_EQ(run("<kivSelectCase 1><kivCase 1>" + body_of(30000) + "</kivSelectCase>").result, BlockResult::Failed);
}

// Lower-case tag names, which the expected "core" shows are matched regardless of case.
std::string nested_ifs(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<kivif 1>";
    text += "core";
    for (int i = 0; i < depth; ++i) text += "</kivif>";
    return text;
}

TEST_F(BlockExecutorTest, NestingIsBoundedNeverTheStack) {
    // One level below kMaxBlockDepth still runs. Deeper nests fail with an empty page, and 10000
    // levels fail rather than recursing further.
    EXPECT_EQ(run(nested_ifs(kMaxBlockDepth - 1)).page, "core");
    const Outcome too_deep = run(nested_ifs(kMaxBlockDepth + 50));  // the whole nest fits a body buffer
    EXPECT_EQ(too_deep.result, BlockResult::Failed);
    EXPECT_EQ(too_deep.page, "");
    EXPECT_EQ(run(nested_ifs(10000)).result, BlockResult::Failed);
    // The depth counter is back at 0 even after the failed runs, so later blocks on this Engine
    // start unnested.
    EXPECT_EQ(engine.block_depth, 0);
}

TEST_F(BlockExecutorTest, CaseValuesCompareByIs) {
    struct Is {
        const char* left;
        const char* right;
        bool equal;
    };
    for (const Is& is : std::vector<Is>{{"7", "07", true},  {"7", "+7", true},   {"abc", "ABC", true},
                                        {"1.0", "1", true}, {"1.5", "1.50", true}, {"1.0", "abc", false},
                                        {"a", "b", false},  {"", "", true},        {"2", "2.1", false}}) {
        // Two numbers compare by value (7, 07 and +7; 1.5 and 1.50). Two texts compare regardless
        // of case. A number and a text never match, and two empty strings match.
        EXPECT_EQ(case_values_match(is.left, is.right), is.equal) << is.left << " is " << is.right;
    }
}

}  // namespace
}  // namespace kivora
