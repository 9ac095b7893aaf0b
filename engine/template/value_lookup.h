#pragma once
// Resolving one reference (#name#, #scope.name#, #name[i]#, #query.column#,
// #Function(...)#) to its text value.
#include <cstddef>
#include <string>

#include "engine/core/engine.h"
#include "engine/expr/token.h"
#include "engine/template/print_row.h"

namespace kivora {

// Replaces `text` (a reference written between two '#', or a literal) by its
// value, cut to capacity - 1. False when the reference has no value; an
// undefined plain variable then gives page "10810" while checking is on.
bool get_value(Engine& engine, TokenCode code, std::string& text, std::size_t capacity, const PrintRow& row);

}  // namespace kivora
