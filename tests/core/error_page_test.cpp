// Error sections built from the message catalogue.
#include "engine/core/error_page.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/template/variables.h"
#include "tests/support/temp_dir.h"

namespace kivora {
namespace {

class ErrorPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KIVORA_HOME", home.str().c_str(), 1);
        // Buffering keeps the written page in output_blocks, which page() joins.
        engine.request.buffering = true;
    }
    void TearDown() override { unsetenv("KIVORA_HOME"); }

    // Catalogue keys are written under the [ErrorMsg] section of kvr_msg.ini in KIVORA_HOME.
    void catalogue(const std::string& keys) { home.write("kvr_msg.ini", "[ErrorMsg]\n" + keys); }
    std::string page() const {
        std::string out;
        for (const auto& block : engine.request.output_blocks()) out += block;
        return out;
    }

    test::TempDir home;
    Engine engine;
};

// The c, e and t keys of a code give the message, explanation and troubleshooting texts;
// #CurFileName__# is replaced by the variable's value, "##" becomes "#" and doubled quotes become
// one.
TEST_F(ErrorPageTest, BuiltInFrameAroundCatalogueTexts) {
    catalogue("10510c=No logical path for #CurFileName__#\n10510e=Use ## to mark\n10510t=Ask \"\"them\"\"\n");
    set_variable(engine, "CurFileName__", "\\data\\x.txt", 0);
    ASSERT_TRUE(report_error(engine, "10510"));
    EXPECT_EQ(page(),
              "<HR><H2> Kivora&#153 Encountered Error(s) While Processing Request </H2><TABLE BORDER><TR><TD>\n"
              "<h3>Error Message:</h3><p>\nError Code = 10510: No logical path for \\data\\x.txt"
              "<h3>Explanation:</h3><p>\nUse # to mark"
              "<h3>Troubleshooting Information:</h3><p>\nAsk \"them\""
              "\n</TD></TR></TABLE> Please inform the "
              "<A HREF=\"mailto:webmaster@localhost\">site administrator</A> \n"
              "that this error has occurred (be sure to include the contents of this page in your message to the "
              "administrator). <HR>\n");
    EXPECT_TRUE(engine.error_reported);
}

TEST_F(ErrorPageTest, CatalogueFrameReplacesTheBuiltInOne) {
    // The 00000 keys replace the whole built-in frame; #1 + 1# is evaluated to 2, and each report
    // appends a complete frame of its own.
    catalogue("00000header=<div>\n00000c=[m]\n00000e=[e]\n00000t=[t]\n00000footer=</div>\n12080c=Failed #1 + 1#\n");
    ASSERT_TRUE(report_error(engine, "12080"));
    ASSERT_TRUE(report_error(engine, "12080"));
    EXPECT_EQ(page(), "<div>[m]Error Code = 12080: Failed 2[e][t]</div><div>[m]Error Code = 12080: Failed 2[e][t]</div>");
}

TEST_F(ErrorPageTest, CodeWithoutMessageWritesNothingButCounts) {
    // A code with no c text writes nothing and returns false, yet error_reported is still set.
    catalogue("10220e=only an explanation\n");
    EXPECT_FALSE(report_error(engine, "10220"));
    EXPECT_EQ(page(), "");
    EXPECT_TRUE(engine.error_reported);
}

TEST_F(ErrorPageTest, UndefinedVariablesInTextsAreQuietAndTheSwitchIsRestored) {
    catalogue("10810c=Undefined #CurVarName__#\n10220c=Missing\n10220e=See #nothing_here#\n");
    EXPECT_FALSE(report_error(engine, "10220"));  // the explanation cannot be evaluated
    // The undefined-variable switch is on again after the report, although texts were evaluated
    // with it off.
    EXPECT_TRUE(engine.report_undefined);
    EXPECT_EQ(page().find("10810"), std::string::npos);  // no nested page for the missing name
    EXPECT_NE(page().find("Error Code = 10220: Missing"), std::string::npos);  // what was written stays
}

// "###" gives "##" because the first two marks collapse and the third is left alone; a single "#"
// and the empty string stay as they are.
TEST(UndoubleMarkers, ReducesPairsLeftToRight) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"####", "##"}, {"a##b", "a#b"}, {"###", "##"}, {"\"\"x\"\"", "\"x\""}, {"#", "#"}, {"", ""}};
    for (const Case& c : cases) {
        std::string text = c.in;
        undouble_markers(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

}  // namespace
}  // namespace kivora
