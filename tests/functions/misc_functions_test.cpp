// Functions over the request, user variables, temporary files, Rnd and cards.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "engine/core/config.h"
#include "engine/expr/card_codec.h"
#include "engine/expr/functions.h"
#include "engine/template/variables.h"
#include "tests/functions/function_fixture.h"

namespace kivora {
namespace {

using test::FunctionTest;

// Each test may change the configuration and TEMP or TMP; they are reset before the shared
// TearDown so none of them carries into the next test.
class MiscFunctionTest : public FunctionTest {
protected:
    void TearDown() override {
        mutable_config() = ServerConfig{};
        unsetenv("TEMP");
        unsetenv("TMP");
        FunctionTest::TearDown();
    }
    std::string variable(const char* name, std::int32_t element = 0) {
        std::string value;
        return get_variable(engine, name, element, value, 1024) ? value : "<none>";
    }
};

// The generator as the function defines it, written out independently.
struct ReferenceLcg {
    // Unsigned, so the multiply and add below wrap modulo 2^32.
    std::uint32_t state;
    std::uint32_t next() {
        state = state * 214013u + 2531011u;
        // Bits 16 to 30 of the new state, a number from 0 to 32767.
        return (state >> 16) & 0x7FFFu;
    }
};

// Seeded with the kept number, the generator runs 20 + kept % 20 times and the last draw is the
// result; a kept 77 gives 20 + 17 = 37 draws.
std::uint32_t reference_rnd(std::uint32_t kept) {
    ReferenceLcg lcg{kept};
    std::uint32_t number = 0;
    for (std::uint32_t i = 0; i < 20 + kept % 20; ++i) number = lcg.next();
    return number;
}

std::string fixed(double value, int decimals) {
    char text[64];
    // Rounds to the given number of decimals as printf does, matching how the function prints draw
    // / 32768.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

TEST_F(MiscFunctionTest, RndDrawsFromTheNumberKeptByThePreviousCall) {
    // Started with 12345 kept: the first call draws from 12345, keeps its draw, and the second
    // call seeds from that draw.
    rnd_state() = RndState{true, 12345};
    const std::uint32_t first = reference_rnd(12345);
    const std::uint32_t second = reference_rnd(first);
    EXPECT_EQ(call("Rnd(5)"), fixed(first / 32768.0, 5));
    EXPECT_EQ(rnd_state().kept, first);
    EXPECT_EQ(call("Rnd(12)"), fixed(second / 32768.0, 12));
}

TEST_F(MiscFunctionTest, RndDecimals) {
    struct Case {
        const char* argument;
        int decimals;  // -1: the call fails
    };
    // A number is rounded, so 2.5 gives 3 and 2.4 gives 2; above 12 it stays 12, 0 gives 0, -3
    // gives 1, and a string is read from its leading number. Text with no leading number fails.
    const Case cases[] = {
        {"0", 0},  {"3", 3},    {"2.5", 3},  {"2.4", 2},       {"-3", 1},        {"1000", 12},
        {"99999999999", 12},    {"\"4 places\"", 4},           {"\"abc\"", -1},  {"\"x.5\"", -1},
        {"\"\"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        // Each case starts from the same kept number, so every success must print the same draw.
        rnd_state() = RndState{true, 77};
        std::optional<std::string> value = call(std::string("Rnd(") + c.argument + ")");
        if (c.decimals < 0) {
            EXPECT_FALSE(value.has_value());
            EXPECT_EQ(rnd_state().kept, 77u) << "a failed call draws nothing";
            continue;
        }
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, fixed(reference_rnd(77) / 32768.0, c.decimals));
    }
}

TEST_F(MiscFunctionTest, RndFirstCallIsSeededFromTheClock) {
    // Not started, so the seed comes from the clock and only the form of the value can be checked.
    rnd_state() = RndState{};
    std::optional<std::string> value = call("Rnd(4)");
    ASSERT_TRUE(value.has_value());
    // The largest draw, 32767 / 32768 = 0.99997, rounds to 1.0000 at four places, so that value is
    // allowed as well.
    EXPECT_TRUE(test::has_shape(*value, "0.9999") || *value == "1.0000") << *value;
    EXPECT_TRUE(rnd_state().started);
}

TEST_F(MiscFunctionTest, ParameterExistsLooksUpQuietly) {
    // A missing name gives "0" without an error page, and the quiet lookup flag is put back to
    // whatever it was before the call.
    EXPECT_EQ(call("ParameterExists(missing)"), "0");
    EXPECT_FALSE(engine.error_reported) << "no undefined-variable page";
    EXPECT_FALSE(engine.quiet_lookup) << "the flag is cleared again";
    set_variable(engine, "present", "", 0);
    EXPECT_EQ(call("ParameterExists(present)"), "1");
    engine.quiet_lookup = true;  // an enclosing quiet lookup stays quiet
    EXPECT_EQ(call("ParameterExists(missing)"), "0");
    EXPECT_TRUE(engine.quiet_lookup);
}

TEST_F(MiscFunctionTest, WholeNumberStepsAndArrayCount) {
    // Three elements at indexes 0, 5 and -2: ArrayCount counts elements, not the span of their
    // indexes.
    set_variable(engine, "list", "a", 0);
    set_variable(engine, "list", "b", 5);
    set_variable(engine, "list", "c", -2);
    check({
        {"IncrementValue(5)", "6"},
        {"DecrementValue(-5)", "-6"},
        {"IncrementValue(2147483647)", "-2147483648"},  // a 32-bit long
        {"IncrementValue(1.5)", nullptr},
        {"IncrementValue(\"x\")", nullptr},
        {"ArrayCount(list)", "3"},
        {"ArrayCount(LIST)", "3"},
        {"ArrayCount(nothing)", "0"},
        {"ArrayCount()", nullptr},
    });
}

TEST_F(MiscFunctionTest, SubmittedVariablesAndUploads) {
    // Three submitted pairs, of which the first came from the URL; each upload holds a field name,
    // a file name, a logical path and a physical path.
    engine.request.submitted = {{"q", "search"}, {"name", "Ada"}, {"age", "36"}};
    engine.request.url_count = 1;
    engine.request.uploads.push_back({"Photo", "me.jpg", "\\Temp\\kvr123", "/tmp/kvr123"});
    // Indexes start at 1 and the argument is evaluated, so 1 + 1 reads the second pair; 0, 4 and
    // text fail. UploadFile matches the field name without regard to case and gives the logical
    // path.
    check({
        {"NumSubmittedVars", "3"},
        {"NumSubmittedUrlVars", "1"},
        {"SubmittedName(2)", "name"},
        {"SubmittedValue(3)", "36"},
        {"SubmittedValue(1 + 1)", "Ada"},
        {"SubmittedName(0)", nullptr},
        {"SubmittedName(4)", nullptr},
        {"SubmittedName(\"a\")", nullptr},
        {"UploadFile(photo)", "\\Temp\\kvr123"},
        {"UploadFile(other)", nullptr},
        {"UploadFile()", nullptr},
    });
}

TEST_F(MiscFunctionTest, DefaultFileNameTakesTheFirstFreeNumber) {
    // Names are "file" and the number printed in three places, so 0 gives "file  0.dat"; the first
    // number without a file in TEMP is taken.
    setenv("TEMP", home.str().c_str(), 1);
    EXPECT_EQ(call("DefaultFileName"), home.str() + "/file  0.dat");
    home.write("file  0.dat", "");
    home.write("file  1.dat", "");
    EXPECT_EQ(call("DefaultFileName"), home.str() + "/file  2.dat");
    // With every number from 0 to 999 taken there is no free name and the call fails.
    for (int n = 0; n < 1000; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "file%3d.dat", n);
        home.write(name, "");
    }
    EXPECT_EQ(call("DefaultFileName"), std::nullopt);
}

TEST_F(MiscFunctionTest, GetTempFileNameMakesANewUploadName) {
    test::TempDir temp;
    FileAccessEntry entry;
    // GetTempFileName needs a file entry for the logical path "\temp"; its physical path is where
    // the file is made.
    entry.logical_path = "\\temp";
    entry.physical_path = temp.str();
    mutable_config().file_entries.push_back(entry);
    setenv("TMP", temp.str().c_str(), 1);
    std::optional<std::string> first = call("GetTempFileName");
    std::optional<std::string> second = call("GetTempFileName");
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_TRUE(first->starts_with("\\Temp\\kvr")) << *first;
    EXPECT_NE(*first, *second);
    // The six characters "\Temp\" are dropped from the logical name to find the new file under the
    // physical directory.
    EXPECT_TRUE(std::filesystem::exists(temp.path() / first->substr(6)));
}

TEST_F(MiscFunctionTest, GetTempFileNameWithoutTheTempEntryReports) {
    // Without the "\temp" entry the call fails and an error is reported on the engine.
    EXPECT_EQ(call("GetTempFileName"), std::nullopt);
    EXPECT_TRUE(engine.error_reported);
}

TEST_F(MiscFunctionTest, CurrentPathConnectionAndValueLists) {
    engine.template_dir = "/srv/pages";
    // CurrentPath gives the template directory; KivGetConnection always answers "0" here, with or
    // without arguments.
    check({
        {"CurrentPath", "/srv/pages"},
        {"KivGetConnection", "0"},
        {"KivGetConnection(\"ds\", x)", "0"},  // its arguments are not read
        {"valuelist(q.name)", nullptr},
        {"quotedvaluelist(q.name)", nullptr},
    });
}

TEST_F(MiscFunctionTest, ValidateCC) {
    // A number that passes gives a nonzero code, and the two numbers here give different codes;
    // changing the last digit, too few digits or empty text give 0.
    check({
        {"ValidateCC(\"4111111111111111\")", "2"},
        {"ValidateCC(\"4111111111111112\")", "0"},
        {"ValidateCC(\"378282246310005\")", "1"},
        {"ValidateCC(\"4111111111111\")", "0"},
        {"ValidateCC(\"\")", "0"},
    });
}

TEST_F(MiscFunctionTest, DecodeCCSetsItsStatusVariable) {
    // The second argument names a variable between '#' marks, set to "1" when the text decodes.
    const std::string encoded = encode_card_number("4111111111111111").value();
    EXPECT_EQ(call("DecodeCC(\"" + encoded + "\", #ok#)"), "4111111111111111");
    EXPECT_EQ(variable("ok"), "1");

    set_variable(engine, "card", encoded, 0);
    EXPECT_EQ(call("DecodeCC(card, #status[2]#)"), "4111111111111111");
    EXPECT_EQ(variable("status", 2), "1");

    // Inside a page's #...# reference the marks are written doubled.
    EXPECT_EQ(call("DecodeCC(card, ##doubled##)"), "4111111111111111");
    EXPECT_EQ(variable("doubled"), "1");
    // Marks must match: two before the name and one after fail.
    EXPECT_EQ(call("DecodeCC(card, ##doubled#)"), std::nullopt);

    // Text that is not an encoding gives an empty value and sets the status to "0" rather than
    // failing.
    EXPECT_EQ(call("DecodeCC(\"4111111111111111\", #ok#)"), "");  // a plain number is no encoding
    EXPECT_EQ(variable("ok"), "0");

    EXPECT_EQ(call("DecodeCC(\"" + encoded + "\")"), std::nullopt);  // no status reference
    EXPECT_EQ(call("DecodeCC(\"" + encoded + "\", ok)"), std::nullopt);
    EXPECT_EQ(call("DecodeCC(\"" + encoded + "\", #ok"), std::nullopt);
    // Names are matched here in lower case; DecodeCC's value is flagged secret, Len's is not.
    EXPECT_TRUE(builtin_value_is_secret("decodecc"));
    EXPECT_FALSE(builtin_value_is_secret("Len"));
}

TEST(CardCodecTest, EveryNumberComesBackAndEveryChangedDigitIsRefused) {
    std::string number;
    // Numbers of every length from 1 to the limit, each one digit longer than the last, the new
    // digit being (length * 7) % 10.
    for (std::size_t length = 1; length <= kMaxCardDigits; ++length) {
        number += static_cast<char>('0' + (length * 7) % 10);
        SCOPED_TRACE(number);
        const std::string encoded = encode_card_number(number).value();
        // The encoding is one character longer than the number: the digits plus a final letter.
        ASSERT_EQ(encoded.size(), number.size() + 1);
        EXPECT_EQ(decode_card_number(encoded), number);
        // Every digit but the final letter is moved by 3 modulo 10, and each such change must be
        // refused.
        for (std::size_t i = 0; i + 1 < encoded.size(); ++i) {
            std::string changed = encoded;
            changed[i] = static_cast<char>('0' + (changed[i] - '0' + 3) % 10);
            EXPECT_EQ(decode_card_number(changed), std::nullopt) << "digit " << i;
        }
    }
}

TEST(CardCodecTest, RunsOfEqualDigitsDoNotShowThrough) {
    const std::string encoded = encode_card_number("0000000000000000").value();
    // Sixteen equal digits must encode to at least five different characters, the final letter
    // left out.
    const std::set<char> distinct(encoded.begin(), encoded.end() - 1);
    EXPECT_GE(distinct.size(), 5u) << encoded;
}

TEST(CardCodecTest, RefusesWhatIsNoNumberOrNoEncoding) {
    const std::string too_long(kMaxCardDigits + 1, '1');
    // Empty text, letters, spaces and a number one digit over the limit cannot be encoded.
    for (const std::string& digits : {std::string(), std::string("12a4"), std::string("4111 1111"), too_long})
        EXPECT_EQ(encode_card_number(digits), std::nullopt) << digits;
    const std::string good = encode_card_number("4111111111111111").value();
    std::string lower = good;
    // The final character is an upper-case letter; lowering it must make the text undecodable.
    lower.back() = static_cast<char>(lower.back() - 'A' + 'a');
    for (const std::string& text : {std::string(), std::string("A"), good.substr(0, good.size() - 1), lower,
                                    "x" + good, good + "A", too_long + "A"})
        EXPECT_EQ(decode_card_number(text), std::nullopt) << text;
}

}  // namespace
}  // namespace kivora
