#pragma once
// Expression evaluation on behalf of a request: the expression engine with
// the request's variables, error pages and log behind it.
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/core/engine.h"
#include "engine/template/print_row.h"

namespace kivora {

inline constexpr std::size_t kValueCapacity = 1024;       // names and values of tags
inline constexpr std::size_t kResultCapacity = 8192;      // evaluation results

// Evaluates a value text: a #...# text is an expression, anything else stands
// for itself (without enclosing double quotes). 1 with the value in `result`
// (cut to capacity - 1), -1 on failure (already reported).
int compute_exp(Engine& engine, std::string_view text, std::string& result, std::size_t capacity,
                const PrintRow& row = {});

}  // namespace kivora
