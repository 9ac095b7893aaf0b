#pragma once
// kivPrint: a block of template text written once, or once per row of a query,
// with nested levels that group the rows. kivMail reuses the same machinery.
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/core/engine.h"
#include "engine/template/print_row.h"

namespace kivora {

class ExprScanner;

inline constexpr std::size_t kRenderCapacity = 32768;  // one level text rendered against a row

// The kivPrint tag, with the scanner right behind the tag name; reads up to
// and including the outermost close tag. With `mail_tag` (kivMail) the
// outermost level is a mail level, as is every nested kivMail level: their
// text goes to the message through the Engine's mail hooks.
bool kivPrint(Engine& engine, ExprScanner& scanner, bool mail_tag = false);

// One row through every level, outermost first: a level whose group value is
// unchanged writes nothing; otherwise its open group's tail is written against
// the previous row and its head against this one. Without a row (a print with
// no query) every level is written once.
void Group_Out(Engine& engine, bool not_first_row, const PrintRow* row, const PrintRow& previous_row);
// After the last row: the tails of the open levels, innermost first.
void flush_groups(Engine& engine, const PrintRow& last_row);
// Whether a level's output is the same as for the previous row.
bool SAME_VALUE(Engine& engine, std::size_t level, const PrintRow* row, bool not_first_row);
void free_group(Engine& engine);
// Writes a level's text to the page, or to the message of an enclosing mail level.
void emit_level_text(Engine& engine, std::size_t level, std::string_view text);

// Renders a level text against a row: #...# expressions with the row's
// columns as variables, kivIf blocks decided per row, kivSet and the profile
// tags run. With to_buffer the text is left in `out` (mail-bound text);
// otherwise it is written to the page. Cut at `capacity` - 1 characters.
void replace_field_var(Engine& engine, bool to_buffer, std::string_view text, const PrintRow& row,
                       std::string& out, std::size_t capacity = kRenderCapacity);

}  // namespace kivora
