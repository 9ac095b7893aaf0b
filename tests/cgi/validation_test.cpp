// Hidden-field validation: the page written for failing forms, the values a
// passing form leaves behind, mask patterns and card numbers.
#include "engine/cgi/validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cgi/card.h"
#include "engine/core/engine.h"

namespace kivora {
namespace {

// Fixed opening of the error page, written before the first error line.
const std::string kHead =
    "<hr>\n<h3>Kivora&#153 Error Occurred While Processing Request</h3>\n<table BORDER>\n<tr>\n<td>\n"
    "<h4>Error Message:</h4><p>Error Code = 10010: Form Entries Incomplete or Invalid"
    "<p><b>Explanation:</b></p>\n<P> One or more problems exist with the data you have entered: ";
// Closing part that follows the error lines only when validation runs to its end.
const std::string kFooter =
    "<p><b>Troubleshooting Information:</b></p>\n<P>Please use the Back button on your web browser to return to "
    "the previous page and correct the listed problems and then resubmit your input.</td>\n</tr>\n</table>\n";

// What one validation run leaves behind: its verdict, the buffered page text and the submitted
// table as the rules rewrote it.
struct Validated {
    bool ok;
    std::string page;
    std::vector<NameValue> submitted;  // after validation
};

// Runs validate_form_fields on a fresh Engine holding the given fields, action and optional
// datasource and table name. Buffering is switched on so the written page can be collected from
// output_blocks.
Validated validate(std::vector<NameValue> fields, RequestAction action = RequestAction::RunTemplate,
                   std::optional<std::string> datasource = {}, std::optional<std::string> tablename = {}) {
    Engine engine;
    engine.request.submitted = std::move(fields);
    engine.action = action;
    engine.datasource = std::move(datasource);
    engine.tablename = std::move(tablename);
    engine.request.buffering = true;
    Validated result;
    result.ok = validate_form_fields(engine);
    // The blocks are joined back so the page can be compared whole, no matter where the
    // 1023-character cuts fell.
    for (const std::string& block : engine.request.output_blocks()) result.page += block;
    result.submitted = engine.request.submitted;
    return result;
}

// The whole page for these error lines.
std::string page_with(const std::vector<std::string>& lines) {
    // Head, then one <li> for each error line with no separator between them, then the footer.
    std::string page = kHead;
    for (const std::string& line : lines) page += "<li>" + line;
    return page + kFooter;
}

struct RuleCase {
    const char* what;
    std::vector<NameValue> fields;
    std::vector<std::string> errors;  // empty: the form passes
};

class FieldRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(FieldRules, WriteThePageOrPass) {
    const RuleCase& c = GetParam();
    Validated result = validate(c.fields);
    // A case passes exactly when it expects no error lines, and then nothing at all is written.
    EXPECT_EQ(result.ok, c.errors.empty());
    EXPECT_EQ(result.page, c.errors.empty() ? "" : page_with(c.errors));
}

// The range message repeats the field name and both bounds as written, then the submitted text.
const std::string kRangeLine = "The value entered for the age field must be between 18 and 65 (your entry was ";

// Error lines for fields that were never submitted come before lines for submitted fields, and
// each field reports only its first failing rule. Integer, float and mask lines add the submitted
// text in quotes; required and date lines don't.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldRules,
    ::testing::Values(
        RuleCase{"no rules", {{"a", ""}, {"b", "x"}}, {}},
        RuleCase{"required and empty", {{"email", ""}, {"email_required", "Please give your e-mail"}},
                 {"Please give your e-mail"}},
        RuleCase{"required and given", {{"email", "a@b"}, {"EMAIL_REQUIRED", "Please give your e-mail"}}, {}},
        RuleCase{"required but not submitted", {{"email_required", "Missing e-mail"}}, {"Missing e-mail"}},
        RuleCase{"other rules ignore fields not submitted",
                 {{"age_range", "min=18"}, {"q_integer", "x"}, {"d_date", "x"}, {"z_mask=0", "x"}}, {}},
        RuleCase{"below the range", {{"age", "17"}, {"age_range", "min=18 max=65"}}, {kRangeLine + "17)."}},
        RuleCase{"above the range", {{"age", "65.5"}, {"age_range", "max=65 min=18"}}, {kRangeLine + "65.5)."}},
        RuleCase{"bounds are inclusive", {{"age", "65"}, {"age_range", "min=18 max=65"}, {"b", "18"},
                                          {"b_range", "min = 18, max = 65"}}, {}},
        RuleCase{"empty field skips the range", {{"age", ""}, {"age_range", "min=18 max=65"}}, {}},
        RuleCase{"one bound only", {{"n", "11"}, {"n_range", "max=10"}},
                 {"The value entered for the n field must be between  and 10 (your entry was 11)."}},
        RuleCase{"signed bounds", {{"t", "-6"}, {"t_range", "min=-5 max=+5"}},
                 {"The value entered for the t field must be between -5 and +5 (your entry was -6)."}},
        RuleCase{"text reads as zero", {{"t", "abc"}, {"t_range", "min=-1 max=1"}}, {}},
        RuleCase{"text reads as zero, out of range", {{"t", "abc"}, {"t_range", "min=1"}},
                 {"The value entered for the t field must be between 1 and  (your entry was abc)."}},
        RuleCase{"leading number of a text", {{"t", "7kg"}, {"t_range", "max=5"}},
                 {"The value entered for the t field must be between  and 5 (your entry was 7kg)."}},
        RuleCase{"integer passes", {{"q", "-12"}, {"q_integer", "Whole numbers only"}}, {}},
        RuleCase{"integer fails", {{"q", "2x"}, {"q_integer", "Whole numbers only"}},
                 {"Whole numbers only (You entered  '2x')"}},
        RuleCase{"float passes", {{"f", "1.5"}, {"g", "7"}, {"f_float", "Number!"}, {"g_float", "Number!"}}, {}},
        RuleCase{"float fails", {{"f", "1.2.3"}, {"f_float", "Number!"}}, {"Number! (You entered  '1.2.3')"}},
        RuleCase{"mask accepts", {{"zip", "12345-6789"}, {"zip_mask=00000|00000-0000", "Zip?"}}, {}},
        RuleCase{"mask rejects", {{"zip", "1234"}, {"zip_mask=00000|00000-0000", "Zip?"}},
                 {"Zip? (You entered  '1234')"}},
        RuleCase{"mask without pattern accepts all", {{"zip", "anything"}, {"zip_mask", "Zip?"}}, {}},
        RuleCase{"dates pass", {{"d", "12/31/96"}, {"e", "12-96"}, {"d_date", "Date!"}, {"e_date", "Date!"}}, {}},
        RuleCase{"dates fail", {{"d", "12/"}, {"e", "/12/96"}, {"d_date", "Date d!"}, {"e_date", "Date e!"}},
                 {"Date d!", "Date e!"}},
        RuleCase{"first failure of a field only",
                 {{"x", "abc"}, {"x_integer", "Integer!"}, {"x_date", "Date!"}}, {"Integer! (You entered  'abc')"}},
        RuleCase{"missing fields come first",
                 {{"a", ""}, {"a_required", "A!"}, {"b_required", "B!"}}, {"B!", "A!"}}),
    [](const ::testing::TestParamInfo<RuleCase>& info) {
        std::string name;
        // Case descriptions become test names, with each character that isn't a letter or digit
        // replaced by an underscore, since gtest accepts only those in parameter names.
        for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(Validation, IntegerRuleRoundsDecimalsHalfAwayFromZero) {
    // Decimals round half away from zero and the rounded text replaces the submitted value: 2.5
    // becomes 3, -0.4 becomes 0 with no sign, and +3 keeps its sign. A value past the 64-bit range
    // is stored as the largest signed 64-bit integer.
    const std::pair<const char*, const char*> cases[] = {
        {"2.5", "3"}, {"-2.5", "-3"}, {"2.49", "2"}, {"-0.4", "0"}, {"7.", "7"}, {".5", "1"}, {"+3", "+3"},
        {"99999999999999999999999.5", "9223372036854775807"},
    };
    for (const auto& [given, stored] : cases) {
        // The rule name's case differs from the field's, so rules are matched to fields without
        // regard to case.
        Validated result = validate({{"qty", given}, {"QTY_integer", "Whole"}});
        EXPECT_TRUE(result.ok) << given;
        EXPECT_EQ(result.submitted[0].value, stored) << given;
    }
}

TEST(Validation, RoundedValueIsWhatLaterRulesSee) {
    // 4.6 rounds to 5 before the range check, so max=4.8 fails and the line reports 5, not 4.6.
    Validated result = validate({{"q", "4.6"}, {"q_integer", "Whole"}, {"q_range", "max=4.8"}});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.page,
              page_with({"The value entered for the q field must be between  and 4.8 (your entry was 5)."}));
}

TEST(Validation, MalformedRangeEndsValidationWithoutAPage) {
    // A bound word without '=' stops validation: the result is false and nothing is written, not
    // even the head.
    EXPECT_EQ(validate({{"age", "30"}, {"age_range", "min 18"}}).page, "");
    EXPECT_FALSE(validate({{"age", "30"}, {"age_range", "max"}}).ok);
    // An earlier error line stays, but no footer follows.
    Validated result = validate({{"a", ""}, {"a_required", "A!"}, {"age", "30"}, {"age_range", "min:18"}});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.page, kHead + "<li>A!");
    // Words other than min and max are skipped; a bound without a number is left out.
    EXPECT_TRUE(validate({{"age", "30"}, {"age_range", "from min=18 to max=abc"}}).ok);
}

TEST(Validation, FormActionsNeedDatasourceAndTable) {
    // Insert lacking both names gets one line for each, Datasource first. An empty table name
    // counts as missing, and Query and RunTemplate need neither name.
    EXPECT_EQ(validate({}, RequestAction::Insert).page,
              page_with({"You must specify the Datasource<BR>", "You must specify the TableName<BR>"}));
    EXPECT_EQ(validate({}, RequestAction::Update, std::string("db"), std::string("")).page,
              page_with({"You must specify the TableName<BR>"}));
    EXPECT_TRUE(validate({}, RequestAction::Update, std::string("db"), std::string("t")).ok);
    EXPECT_TRUE(validate({}, RequestAction::Query).ok);
    EXPECT_TRUE(validate({}, RequestAction::RunTemplate).ok);
}

TEST(DateShape, ReadsTokens) {
    // A date shape is two or more tokens joined by '/' or '-'. Blanks are allowed around a
    // separator but not inside a token, no token may be empty, and tokens need not be digits.
    const std::pair<const char*, bool> cases[] = {
        {"12/31/96", true}, {"12-96", true},   {"1996-12-31", true}, {"12 / 31", true},
        {"1/2/3/4", true},  {"12/", false},    {"/12/96", false},    {"12//96", false},
        {"12/31 96", false}, {"12", false},    {"", false},          {"a-b", true},
    };
    for (const auto& [text, shaped] : cases) EXPECT_EQ(has_date_shape(text), shaped) << text;
}

TEST(MaskMatches, ClassesRepeatsAndEscapes) {
    struct Case {
        const char* pattern;
        const char* value;
        bool matches;
    };
    // 0 takes one digit, A a letter or digit, Z a letter, and C a printable character other than
    // DEL, including bytes above 127. The lowercase a, c and z repeat their class, '|' separates
    // alternatives, and a backslash makes the next character literal; a trailing backslash matches
    // itself. Other characters match only themselves, case included.
    const Case cases[] = {
        {"00000|00000-0000", "12345", true},  {"00000|00000-0000", "12345-6789", true},
        {"00000|00000-0000", "1234", false},  {"00000|00000-0000", "123456", false},
        {"AAA", "a1Z", true},                 {"AAA", "a1_", false},
        {"ZZ", "ab", true},                   {"ZZ", "a1", false},
        {"CC", "% ", true},                   {"C", "\x7f", false},
        {"C", "\x1f", false},                 {"C", "\xe9", true},
        {"?", "", true},                      {"?-?", "-", true},
        {"?-?", "12-3", true},                {"?-?", "12-3a", false},
        {"a@a.z", "me@example.com", true},    {"a@a.z", "me@exa_mple.com", false},
        {"c@c", "me@example.com", true},      {"c@c.z", "me@example.co", true},
        {"z0", "abc1", true},                 {"z0", "abc", false},
        {"\\0\\?", "0?", true},               {"\\0", "5", false},
        {"a\\|b|x", "a|b", true},             {"a\\|b|x", "x", true},
        {"x|", "", true},                     {"x\\", "x\\", true},
        {"0", "", false},                     {"abc", "xyz", false},  // a repeating, b literal, c repeating
        {"Q-9", "Q-9", true},                 {"Q-9", "q-9", false},
    };
    for (const Case& c : cases) EXPECT_EQ(mask_matches(c.pattern, c.value), c.matches) << c.pattern << " / " << c.value;
}

// Patterns of many repeating classes against values that almost match would
// take exponential time with plain backtracking.
// Sixty repeating classes would take longer than the test's time-out if the
// matcher tried every split of the value between them.
TEST(MaskMatches, ManyRepeatingClassesDoNotBacktrackWithoutEnd) {
    // Sixty repeating a classes, then one letter and one digit.
    const std::string pattern = std::string(60, 'a') + "Z0";
    // A final '!' that no class accepts makes the value fail however the run of x is split.
    EXPECT_FALSE(mask_matches(pattern, std::string(5000, 'x') + "!"));
    // Q and 1 fill the closing Z and 0 after the 5000 x's.
    EXPECT_TRUE(mask_matches(pattern, std::string(5000, 'x') + "Q1"));
    // With no digit at the end, 2000 repeating c's must still fail in bounded time.
    EXPECT_FALSE(mask_matches(std::string(2000, 'c') + "0", std::string(2000, 'y')));
}

TEST(CardType, LengthLuhnAndIssuer) {
    // A number passes only with the issuer's length and a valid Luhn check digit. A dash, a
    // 13-digit number starting with 4 and a 17-digit number all give kCardInvalid, while a valid
    // number of no listed issuer gives kCardOther.
    const std::pair<const char*, int> cases[] = {
        {"4111111111111111", kCardVisa},     {"4111111111111112", kCardInvalid},
        {"378282246310005", kCardAmex},      {"5555555555554444", kCardMaster},
        {"6011111111111117", kCardDiscover}, {"3530111333300000", kCardOther},
        {"4222222222222", kCardInvalid},     {"", kCardInvalid},
        {"4111-11111111111", kCardInvalid},  {"41111111111111111", kCardInvalid},
    };
    for (const auto& [number, type] : cases) EXPECT_EQ(card_type(number), type) << number;
}

}  // namespace
}  // namespace kivora
