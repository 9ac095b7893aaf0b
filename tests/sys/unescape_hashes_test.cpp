// Doubled '#' in code kept in variables: reduced once, everything else kept.
#include <gtest/gtest.h>

#include <string>

#include "engine/template/eval_tags.h"

namespace kivora {
namespace {

TEST(UnescapeHashesTest, DoubledHashesBecomeOne) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"##a + 1##", "#a + 1#"},
        {"x ## y", "x # y"},
        {"#a#", "#a#"},  // a live reference stays as it is
        {"  <kivSet n = ##n##>  ", "  <kivSet n = #n#>  "},
        {"####", "##"},
        {"no hashes at all", "no hashes at all"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_TRUE(unescape_hashes(text, 8192));
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

TEST(UnescapeHashesTest, TheResultIsCutToItsCapacity) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "w ";
    EXPECT_TRUE(unescape_hashes(text, 100));
    EXPECT_EQ(text.size(), 99u);
    EXPECT_TRUE(unescape_hashes(text, 8192));
    EXPECT_EQ(text.size(), 99u);
}

}  // namespace
}  // namespace kivora
