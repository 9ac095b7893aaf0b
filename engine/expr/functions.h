#pragma once
// The built-in function library as value lookup sees it: a reference whose
// first token names a function is handed whole to that function, which
// replaces it by the function's value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivora {

struct Engine;
struct PrintRow;

// True when `name` names a built-in function (ASCII case-insensitive). Such a
// name hides a user variable of the same name in an unqualified reference.
bool is_builtin_function(std::string_view name);

// Computes the function that `text` calls (a reference without its '#' pair:
// "Name", "Name(arguments)") and replaces `text` by its value, cut to
// capacity - 1. False when the call fails; `text` is then unchanged.
bool call_builtin_function(Engine& engine, std::string& text, std::size_t capacity, const PrintRow& row);

// True when the function named `name` gives a value that must not be written
// to the log (a decoded card number).
bool builtin_value_is_secret(std::string_view name);

// The state Rnd keeps for the whole process: the last number drawn, which
// seeds the next call. Exposed so that tests can start from a known state.
struct RndState {
    bool started = false;     // false until the first Rnd of the process
    std::uint32_t kept = 0;   // last number drawn (0 to 32767)
};
RndState& rnd_state();

}  // namespace kivora
