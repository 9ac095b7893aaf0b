// Every function against malformed and hostile argument lists: each call
// gives a value or fails; none may crash, hang or read past a buffer (the
// sanitizer build checks the last).
#include <string>
#include <vector>

#include "engine/expr/function_names.h"
#include "engine/template/variables.h"
#include "tests/functions/function_fixture.h"

namespace kivora {
namespace {

using test::FunctionTest;

class BadInputTest : public FunctionTest {};

// Every name the checker accepts, plus four names that are added here by hand.
std::vector<std::string> all_function_names() {
    std::vector<std::string> names(kCheckFunctionNames.begin(), kCheckFunctionNames.end());
    for (const char* name : {"WeekDay", "Escape", "KivGetConnection", "UploadFile"}) names.emplace_back(name);
    return names;
}

// Each list is the text that follows the function name: empty or unbalanced brackets, unterminated
// quotes and references, extreme numbers, a 9000-character literal, 3000-digit words and raw
// control bytes.
std::vector<std::string> hostile_argument_lists() {
    const std::string long_word(3000, '9');
    const std::string long_literal = "\"" + std::string(9000, 'x') + "\"";
    std::string spaced_literal = "\"";
    for (int i = 0; i < 3000; ++i) spaced_literal += "ab ";
    spaced_literal += "\"";
    return {
        "",
        "(",
        "()",
        "(,,,)",
        "(\"",
        "(\"abc",
        "(#",
        "(#x",
        "(#x#)",
        "(##)",
        "((((((",
        "))))",
        "(\"\", \"\", \"\", \"\")",
        "(-1, -1, -1, -1)",
        "(-2147483648, 2147483647, -99999999999999999999)",
        "(1e400, .5, -., +)",
        "(\"x\", \"\", 0)",
        "(\"2/29/\", \"1996--\", \"::\")",
        "(\"d\", \"0-0-0 0:0:0\", \"9999-99-99 99:99:99\")",
        "(\"December 99999999999, -99999999999\")",
        "(" + long_word + ")",
        "(" + long_word + "." + long_word + ", \"" + std::string(2000, '?') + "\")",
        "(" + long_literal + ", " + long_literal + ", " + long_literal + ")",
        "(" + spaced_literal + ", \"ab\", " + spaced_literal + ")",
        "(\"\xFF\xFE\x01\x7F\", \"\r\n\r\n\")",
        "(undefined_variable)",
        "(a[, b])",
        "(\"#\", #a#, #)",
    };
}

TEST_F(BadInputTest, MalformedCallsGiveAValueOrFail) {
    set_variable(engine, "a", "1", 0);
    rnd_state() = RndState{true, 1};
    const std::vector<std::string> arguments = hostile_argument_lists();
    for (const std::string& name : all_function_names()) {
        for (const std::string& list : arguments) {
            SCOPED_TRACE(name + list.substr(0, 60));
            // A returned value must be shorter than the capacity, so with capacity 1 only an empty
            // value passes. A failed call (nullopt) is accepted at every size.
            for (std::size_t capacity : {std::size_t{8192}, std::size_t{16}, std::size_t{1}}) {
                std::optional<std::string> value = call(name + list, capacity);
                if (value) {
                    EXPECT_LT(value->size(), capacity);
                }
            }
        }
    }
}

}  // namespace
}  // namespace kivora
