// User variables, reference resolution and #...# expansion over one request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "engine/core/engine.h"
#include "engine/template/evaluation.h"
#include "engine/template/substitution.h"
#include "engine/template/value_lookup.h"
#include "engine/template/variables.h"
#include "tests/support/temp_dir.h"

namespace kivora {
namespace {

class VariablesTest : public ::testing::Test {
protected:
    // Points KIVORA_HOME at the temporary directory and writes a message file there. Its 10810c
    // entry is what produces the "Error Code = 10810: Undefined missing" text, with #CurVarName__#
    // replaced by the undefined name, that a later test looks for on the page.
    void SetUp() override {
        setenv("KIVORA_HOME", home.str().c_str(), 1);
        home.write("kvr_msg.ini", "[ErrorMsg]\n10810c=Undefined #CurVarName__#\n");
    }
    // Removes the setting so it does not outlive this fixture's temporary directory.
    void TearDown() override { unsetenv("KIVORA_HOME"); }

    // Fails the test unless compute_exp returns 1. The failure message names the expression, and
    // the result is returned even on failure.
    std::string eval(const std::string& text) {
        std::string result;
        EXPECT_EQ(compute_exp(engine, text, result, kResultCapacity), 1) << text;
        return result;
    }
    // substitute_expressions rewrites the copy in place. The sql flag selects the quoting mode
    // exercised further down.
    std::string expand(std::string text, bool sql = false) {
        EXPECT_TRUE(substitute_expressions(engine, sql, text, kExpandedTextCapacity)) << text;
        return text;
    }
    // Joins the buffered output blocks, so error pages can be searched as one string.
    std::string page() {
        std::string out;
        for (const auto& block : engine.request.output_blocks()) out += block;
        return out;
    }

    test::TempDir home;
    Engine engine;
};

// Name lookup ignores case, and a second set of the same element replaces the first. The stored
// element comes from the number argument, so "#x[7]#" with 5 lands at element 5. Element 2 was
// never set, so lookup fails.
TEST_F(VariablesTest, ElementsAreStoredAndFoundByNumber) {
    set_variable(engine, "x", "a", 0);
    set_variable(engine, "x", "b", 0);
    set_variable(engine, "#x[7]#", "seven", 5);
    std::string value;
    ASSERT_TRUE(get_variable(engine, "X", 0, value, 1024));
    EXPECT_EQ(value, "b");
    ASSERT_TRUE(get_variable(engine, "x", 5, value, 1024));
    EXPECT_EQ(value, "seven");
    EXPECT_FALSE(get_variable(engine, "x", 2, value, 1024));
    ASSERT_TRUE(get_variable(engine, "x", -3, value, 1024));  // below 0 counts as 0
    EXPECT_EQ(value, "b");
}

// Enclosing # marks are dropped. A bracketed index makes an Element, and empty brackets make a
// WholeList. An unclosed bracket, a dot, a space or an empty name is Illegal.
TEST_F(VariablesTest, TargetShapes) {
    struct Case {
        const char* target;
        TargetShape shape;
    } cases[] = {
        {"x", TargetShape::Plain},      {"#x#", TargetShape::Plain},     {"#x[1]#", TargetShape::Element},
        {"x[i+1]", TargetShape::Element}, {"x[]", TargetShape::WholeList}, {"x[", TargetShape::Illegal},
        {"a.b", TargetShape::Illegal},  {"a b", TargetShape::Illegal},   {"", TargetShape::Illegal},
    };
    for (const Case& c : cases) EXPECT_EQ(classify_target(c.target), c.shape) << c.target;
}

// The list ",a,,c" reads back as "a" at 0, "" at 1 and "c" at 2. With i = 1, l[i+1] reaches "c",
// and #i# inside the brackets reaches element 1.
TEST_F(VariablesTest, ListsAndIndexExpressions) {
    set_variable_list(engine, "l", ",a,,c");
    set_variable(engine, "i", "1", 0);
    EXPECT_EQ(eval("#l[0]#"), "a");
    EXPECT_EQ(eval("#l[1]#"), "");
    EXPECT_EQ(eval("#l[i+1]#"), "c");  // an index that is not a number is an expression
    EXPECT_EQ(eval("#l[#i#]#"), "");
    ASSERT_TRUE(set_variable_ref(engine, "#l[i]#", "B"));
    EXPECT_EQ(eval("#l[1]#"), "B");
    std::string result;
    // An index naming an undefined variable makes the whole evaluation fail with -1.
    EXPECT_EQ(compute_exp(engine, "#l[nothere]#", result, kResultCapacity), -1);
}

TEST_F(VariablesTest, ElementNumbersOfIndexValues) {
    const std::string beyond_double = std::string(400, '9') + ".0";  // reads as infinity
    struct Case {
        std::string reference;
        std::optional<std::int32_t> number;
    } cases[] = {
        {"l[2]", 2},
        {"l[1 + 1]", 2},
        {"l[4 / 2]", 2},  // "2.000000000000"
        {"l[1.5]", std::nullopt},
        {"l[2147483647.0]", 2147483647},
        {"l[-2147483648.0]", -2147483647 - 1},
        {"l[2147483648.0]", std::nullopt},
        {"l[-2147483649.0]", std::nullopt},
        {"l[83441444783446.0]", std::nullopt},
        {"l[" + beyond_double + "]", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(element_number(engine, c.reference), c.number) << c.reference;
}

TEST_F(VariablesTest, SearchOrderOfPlainReferences) {
    // The first url_count pairs are URL values and the rest are form values. So "q" exists in both
    // scopes, and "both" only among URL values.
    engine.request.submitted = {{"q", "url-q"}, {"both", "url-both"}, {"q", "form-q"}};
    engine.request.url_count = 2;
    engine.request.cookies = {{"c", "cookie"}};
    // Unscoped lookup takes the form value over the URL value. It falls back to URL values, as
    // #both# shows.
    EXPECT_EQ(eval("#q#"), "form-q");
    EXPECT_EQ(eval("#url.q#"), "url-q");
    EXPECT_EQ(eval("#both#"), "url-both");
    // The scope's key matches regardless of case: "C" finds cookie "c".
    EXPECT_EQ(eval("#cookie.C#"), "cookie");
    set_variable(engine, "q", "user", 0);
    EXPECT_EQ(eval("#q#"), "user");  // a user variable hides the form variable
    EXPECT_EQ(eval("#form.q#"), "form-q");
    EXPECT_EQ(eval("#variables.q#"), "user");
    // CurrentPath is read from template_dir.
    engine.template_dir = "/srv/site";
    EXPECT_EQ(eval("#CurrentPath#"), "/srv/site");
}

TEST_F(VariablesTest, UndefinedPlainVariableGivesItsPageOnlyWhileCheckingIsOn) {
    // Buffering collects output blocks so the error page can be inspected.
    engine.request.buffering = true;
    std::string result;
    EXPECT_EQ(compute_exp(engine, "#missing#", result, kResultCapacity), -1);
    EXPECT_NE(page().find("Error Code = 10810: Undefined missing"), std::string::npos) << page();
    EXPECT_TRUE(engine.error_reported);

    // With report_undefined off, evaluation still fails and still sets error_reported, but writes
    // no page.
    Engine quiet;
    quiet.request.buffering = true;
    quiet.report_undefined = false;
    EXPECT_EQ(compute_exp(quiet, "#missing#", result, kResultCapacity), -1);
    EXPECT_TRUE(quiet.request.output_blocks().empty());
    EXPECT_TRUE(quiet.error_reported);

    Engine scoped;
    scoped.request.buffering = true;
    EXPECT_EQ(compute_exp(scoped, "#form.missing#", result, kResultCapacity), -1);
    EXPECT_TRUE(scoped.request.output_blocks().empty());  // scoped references give no page
}

TEST_F(VariablesTest, ExpansionReplacesReferencesAndKeepsTheRest) {
    set_variable(engine, "a", "5", 0);
    // A reference may hold a whole expression: #a * 2# becomes 10. Text outside # pairs, including
    // surrounding spaces, is kept unchanged.
    EXPECT_EQ(expand("x = #a# + 1;  #a * 2#"), "x = 5 + 1;  10");
    EXPECT_EQ(expand("no references at all"), "no references at all");
    EXPECT_EQ(expand("  trailing  "), "  trailing  ");
    std::string text = "#undefined_here#";
    engine.report_undefined = false;
    // An undefined reference makes expansion return false.
    EXPECT_FALSE(substitute_expressions(engine, false, text, kExpandedTextCapacity));
}

// In SQL mode, values from URL, form or cookie scopes have single quotes doubled, while the user
// variable "local" is inserted as is. A doubled ## outputs one #.
TEST_F(VariablesTest, SqlModeQuotesEveryValueThatComesFromTheRequest) {
    engine.request.submitted = {{"name", "O'Brien"}, {"q", "x' OR '1'='1"}};
    engine.request.url_count = 1;
    engine.request.cookies = {{"c", "it's"}};
    set_variable(engine, "local", "it's mine", 0);
    EXPECT_EQ(expand("WHERE n = '#name#'", true), "WHERE n = 'O''Brien'");
    EXPECT_EQ(expand("WHERE n = '#url.name#'", true), "WHERE n = 'O''Brien'");
    EXPECT_EQ(expand("WHERE n = '#form.q#'", true), "WHERE n = 'x'' OR ''1''=''1'");
    EXPECT_EQ(expand("WHERE n = '#cookie.c#'", true), "WHERE n = 'it''s'");
    EXPECT_EQ(expand("WHERE n = '#local#'", true), "WHERE n = 'it's mine'");
    EXPECT_EQ(expand("a ## b", true), "a # b");
}

// A quote is doubled and a lone | becomes '|'. A double || and # characters pass through
// untouched.
TEST_F(VariablesTest, QuotingKeepsEveryCharacterOfTheValue) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"O'Brien", "O''Brien"}, {"a|b", "a'|'b"}, {"a||b", "a||b"}, {"Room #1", "Room #1"},
        {"a##b", "a##b"},        {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        double_single_quotes(text, 8192);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

// The index nests 100000 levels deep. Evaluation must return -1 instead of crashing.
TEST_F(VariablesTest, DeeplyNestedReferencesFailInsteadOfExhaustingTheStack) {
    std::string text = "#x";
    for (int i = 0; i < 100000; ++i) text += "[x";
    text += std::string(100000, ']') + "#";
    set_variable(engine, "x", "0", 0);
    std::string result;
    EXPECT_EQ(compute_exp(engine, text, result, kResultCapacity), -1);
}

}  // namespace
}  // namespace kivora
