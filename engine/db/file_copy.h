#pragma once
// Copying a text file into the output of a print level ("File" attribute).
#include <cstddef>

#include "engine/core/engine.h"
#include "engine/template/print_row.h"

namespace kivora {

// Copies the level's file, its name substituted against the row, escaped line
// by line unless htmlformat is "OFF", inside <PRE> when preformat is "ON".
void copy_level_file(Engine& engine, std::size_t level, const PrintRow& row);

// The HTML escaping of HTMLEditFormat; false when the result would pass
// `capacity` - 1 characters (what fitted is in `out`).
bool escape_html_line(std::string_view line, std::string& out, std::size_t capacity);

}  // namespace kivora
