#pragma once
// kivPrintTable and kivPrintTableCol: query rows, or the records of a
// delimited text file, as an HTML table or a padded text table.
#include <string>
#include <string_view>

#include "engine/core/engine.h"
#include "engine/template/print_row.h"

namespace kivora {

class ExprScanner;

bool kivPrintTable(Engine& engine, ExprScanner& scanner);

// The parts of a table, written by do_sql while it fetches.
void write_table_start(Engine& engine);
void write_table_header(Engine& engine, const PrintRow& first_row);
void write_table_row(Engine& engine, const PrintRow& row);
void write_table_end(Engine& engine);

// A table over a text file whose fields end at `delimiter` or at a line end.
bool TablefileOut(Engine& engine, const std::string& file_name, const std::optional<std::string>& password,
                  const std::string& delimiter);

// Back to the default settings (after every print tag).
void reset_table_settings(Engine& engine);

}  // namespace kivora
