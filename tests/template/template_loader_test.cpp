// Loading a template: comments removed, the rest kept as the scanner reads
// it, and buffering switched on by the tags that decide the header late.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/engine.h"
#include "engine/expr/scanner.h"
#include "engine/template/template_loader.h"
#include "tests/support/temp_dir.h"

namespace kivora {
namespace {

struct LoadCase {
    std::string content;
    std::string text;  // expected when the load succeeds
    bool loads = true;
    bool buffers = false;
};

TEST(TemplateLoaderTest, CommentsAreRemovedAndTheRestKept) {
    const std::vector<LoadCase> cases = {
        {"a <!-- <kivSet x = 1> --> b", "a b"},
        {"a<!---->b", "ab"},                       // opening, two "-" and ">" close at once
        {"a<!-- x - - >b", "ab"},                  // blanks between the dashes and before ">"
        {"a<!-- x -> y --->b", "ab"},              // "->" alone does not close
        {"<!DOCTYPE html><p>", "<!DOCTYPE html><p>"},
        {"< !x", "< !x"},
        {"<!-x", "<!-x"},
        {"<!- -x", "", false},                     // blanks between the opening's tokens do not matter
        {"a\n\n", "a"},                            // white space after the last token belongs to no token
        {"x" + std::string(300, ' ') + "y", "x" + std::string(199, ' ') + "y"},
        {"x" + std::string(1500, 'w') + " y", "x" + std::string(1022, 'w') + " y"},
        {std::string("a b") + '\0' + " <kivInclude>", "a b"},  // the character 0 ends the template
        {"a <", "", false},
        {"a <!", "", false},
        {"a <!-", "", false},
        {"a <!-- never closed", "", false},
        {"a <!-- closed only by -->", "a"},
    };
    for (const LoadCase& c : cases) {
        Engine engine;
        std::string text;
        const bool loaded = prepare_template_text(engine, c.content, text);
        EXPECT_EQ(loaded, c.loads) << c.content;
        if (loaded) {
            EXPECT_EQ(text, c.text) << c.content;
        }
    }
}

// Without comments a template's text is its tokens with their white space,
// however its runs fall against the scanner's limits.
TEST(TemplateLoaderTest, TextWithoutCommentsIsItsTokens) {
    static const std::string kPieces[] = {"a", "b1", " ", "\n", "\t", "<", "/", "#", "!", ".5", "<kivSet", ">", "kx"};
    std::mt19937 random(7);
    for (int i = 0; i < 1000; ++i) {
        std::string content;
        const int pieces = std::uniform_int_distribution<int>(1, 40)(random);
        for (int p = 0; p < pieces; ++p) {
            const std::string& piece = kPieces[std::uniform_int_distribution<std::size_t>(0, std::size(kPieces) - 1)(random)];
            const int roll = std::uniform_int_distribution<int>(0, 20)(random);
            const std::size_t repeat = roll == 0 ? 1100 : roll == 1 ? 205 : 1;
            for (std::size_t r = 0; r < repeat; ++r) content += piece;
        }
        ExprScanner scanner(content);
        scanner.hash_mode = -1;
        std::string expected, token, last, before_last;
        while (scanner.next_token(token) != TokenCode::End) {
            expected.append(scanner.white_space()).append(token);
            before_last = std::exchange(last, token);
        }
        Engine engine;
        std::string text;
        const bool loaded = prepare_template_text(engine, content, text);
        if (last == "<" || (before_last == "<" && last == "!")) {  // a text ending in "<" or "<!" does not load
            EXPECT_FALSE(loaded) << content;
            continue;
        }
        ASSERT_TRUE(loaded) << content;
        ASSERT_EQ(text, expected) << content;
    }
}

TEST(TemplateLoaderTest, HeaderDecidingTagsSwitchBufferingOn) {
    const std::vector<LoadCase> cases = {
        {"<kivSet a = 1>", "<kivSet a = 1>", true, false},
        {"<KIVCOOKIE name=a value=1>", "<KIVCOOKIE name=a value=1>", true, true},
        {"x <kivLocation URL=/>", "x <kivLocation URL=/>", true, true},
        {"<kivinclude template=a>", "<kivinclude template=a>", true, true},
        {"<!-- <kivCookie name=a value=1> -->", "", true, false},  // a tag inside a comment is gone
        {"< <kivCookie>", "< <kivCookie>", true, true},
    };
    for (const LoadCase& c : cases) {
        Engine engine;
        std::string text;
        ASSERT_TRUE(prepare_template_text(engine, c.content, text)) << c.content;
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(engine.request.buffering, c.buffers) << c.content;
    }
}

TEST(TemplateLoaderTest, FilesAreReadWholeAndCut) {
    test::TempDir dir;
    Engine engine;
    std::string text;
    EXPECT_TRUE(load_template(engine, dir.write("t.kvt", "<!-- c -->abc def"), text));
    EXPECT_EQ(text, "abc def");
    EXPECT_TRUE(load_template(engine, dir / "t.kvt", text, 4));
    EXPECT_EQ(text, "abc");
    EXPECT_FALSE(load_template(engine, dir / "absent.kvt", text));
    EXPECT_FALSE(load_template(engine, dir.str(), text));  // a directory is no template
}

}  // namespace
}  // namespace kivora
