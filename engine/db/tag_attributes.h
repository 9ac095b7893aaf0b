#pragma once
// Reading the "name = value" attributes of the database tags.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/engine.h"

namespace kivora {

class ExprScanner;

// Reads the "=" (checked unless told otherwise) and the value behind it,
// without its quotes, at most `max_chars` characters. False at the end of the
// text or when the "=" is missing.
bool read_assigned_value(ExprScanner& scanner, std::string& value, std::size_t max_chars, bool check_equals = true);
// The same, with the value's #...# references expanded (cut to capacity - 1).
bool read_substituted_value(Engine& engine, ExprScanner& scanner, std::string& value, std::size_t max_chars,
                            std::size_t capacity, bool check_equals = true);
// "=" and an expression whose result is read as "%d" reads it; `out` keeps its
// value when the result does not start with a number.
bool read_int_expression(Engine& engine, ExprScanner& scanner, std::int32_t& out);
// "=" and an expression, evaluated into `result`.
bool read_expression(Engine& engine, ExprScanner& scanner, std::string& result);

}  // namespace kivora
