#pragma once
// A request with an empty variable store, in a fixed time zone, through which
// built-in functions are called the way value lookup calls them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/engine.h"
#include "engine/expr/functions.h"
#include "engine/template/evaluation.h"
#include "engine/template/print_row.h"
#include "tests/support/temp_dir.h"

namespace kivora::test {

// True when `value` has the shape `form`: each '9' in the form stands for a
// decimal digit, every other character for itself.
inline bool has_shape(std::string_view value, std::string_view form) {
    if (value.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const bool digit = value[i] >= '0' && value[i] <= '9';
        if (form[i] == '9' ? !digit : value[i] != form[i]) return false;
    }
    return true;
}

// One call and what it must give; a null value means the call fails.
struct CallCase {
    const char* call;
    const char* value;
};

class FunctionTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KIVORA_HOME", home.str().c_str(), 1);
        use_time_zone("UTC0");
    }
    void TearDown() override {
        unsetenv("KIVORA_HOME");
        use_time_zone("UTC0");
    }

    static void use_time_zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

    // The function's value, or nullopt when the call fails.
    std::optional<std::string> call(const std::string& reference, std::size_t capacity = kResultCapacity) {
        std::string text = reference;
        if (!call_builtin_function(engine, text, capacity, row)) {
            EXPECT_EQ(text, reference) << "a failed call must leave the reference as it was";
            return std::nullopt;
        }
        return text;
    }

    // Runs a table of calls.
    void check(std::initializer_list<CallCase> cases) {
        for (const CallCase& c : cases) {
            SCOPED_TRACE(c.call);
            std::optional<std::string> value = call(c.call);
            if (c.value) {
                ASSERT_TRUE(value.has_value());
                EXPECT_EQ(*value, c.value);
            } else {
                EXPECT_FALSE(value.has_value()) << "gave \"" << *value << "\"";
            }
        }
    }

    TempDir home;
    Engine engine;
    PrintRow row;
};

}  // namespace kivora::test
