#pragma once
// Assigning and reading user variables by the forms templates write them in:
// plain names, names between two '#', and elements "#name[expression]#".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/engine.h"

namespace kivora {

// The shape of an assignment target.
enum class TargetShape : int {
    Illegal = -1,  // "a.b", "a b", "a[" ...
    Plain = 0,     // name or #name#
    Element = 1,   // #name[expression]#
    WholeList = 2, // name[]
};

// Stores `value` in element `element` of the variable named by `name_text`:
// enclosing '#' are removed and the name is the first token of what remains.
bool set_variable(Engine& engine, std::string_view name_text, std::string_view value, std::int32_t element);
// Stores into a target of any legal shape; elements are evaluated.
bool set_variable_ref(Engine& engine, std::string_view target, std::string_view value);
// Fills elements 0, 1, 2, ... from a list whose first character is its separator.
bool set_variable_list(Engine& engine, std::string_view name, std::string_view list);
// Copies an element's value (element below 0 counts as 0), cut to capacity - 1.
bool get_variable(const Engine& engine, std::string_view name, std::int32_t element, std::string& out,
                  std::size_t capacity);
TargetShape classify_target(std::string_view text);
// The element number of "name[expression]" (the text may end in '#').
std::optional<std::int32_t> element_number(Engine& engine, std::string_view reference);
// Sets "CurVarName__" to `text` and reports "12100".
bool report_bad_variable(Engine& engine, std::string_view text);

}  // namespace kivora
