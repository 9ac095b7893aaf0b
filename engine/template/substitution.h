#pragma once
// Expansion of the #...# references inside a text, and the quoting of values
// pasted into SQL.
#include <cstddef>
#include <string>

#include "engine/core/engine.h"
#include "engine/template/print_row.h"

namespace kivora {

inline constexpr std::size_t kExpandedTextCapacity = 16384;

// Expands every #...# reference of `text` in place, cutting the result to
// capacity - 1 characters. In SQL mode "##" stands for one '#' and values that
// come from the request have their single quotes doubled (unless the text
// asks for PreserveSingleQuotes). False when a reference fails.
bool substitute_expressions(Engine& engine, bool sql_mode, std::string& text, std::size_t capacity,
                            const PrintRow& row = {});

// Rebuilds a value for SQL: "'" becomes "''" and a lone "|" becomes "'|'".
bool double_single_quotes(std::string& text, std::size_t capacity);

}  // namespace kivora
