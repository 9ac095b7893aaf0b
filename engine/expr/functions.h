#pragma once
// The built-in function library as value lookup sees it: a reference whose
// first token names a function is handed whole to that function.
#include <cstddef>
#include <string>
#include <string_view>

namespace kivora {

struct Engine;
struct PrintRow;

// True when `name` names a built-in function (ASCII case-insensitive).
bool is_builtin_function(std::string_view name);

// Computes the function that `text` calls (a reference without its '#' pair:
// "Name", "Name(arguments)") and replaces `text` by its value, cut to
// capacity - 1. False when the call fails.
bool call_builtin_function(Engine& engine, std::string& text, std::size_t capacity, const PrintRow& row);

}  // namespace kivora
