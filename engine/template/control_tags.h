#pragma once
// The control tags that the block executor carries out itself: include,
// conditional blocks, loops, case selection, loop exits, abort and beep.
#include <optional>
#include <string_view>

#include "engine/template/tag_table.h"

namespace kivora {

// kivInclude nested inside one another; a deeper include (a template that
// includes itself, say) fails with a level-3 log line.
inline constexpr int kMaxIncludeDepth = 64;

BlockResult kiv_include(TagCall& call);
BlockResult kiv_if(TagCall& call);  // also kivElseIf, which starts a conditional block of its own
BlockResult kiv_while(TagCall& call);
BlockResult kiv_for(TagCall& call);
BlockResult kiv_select_case(TagCall& call);
BlockResult kiv_exit_loop(TagCall& call);  // kivExitWhile and kivExitFor
BlockResult kiv_abort(TagCall& call);
BlockResult kiv_beep(TagCall& call);
BlockResult kiv_db_rollback(TagCall& call);

// The "is" comparison of case values: integers by value, texts without
// regard to case, anything decimal as doubles.
bool case_values_match(std::string_view selected, std::string_view case_value);

// Reads a loop bound as a decimal long integer: leading blanks and a sign,
// then digits up to the first non-digit. std::nullopt when no digit starts it.
std::optional<long> read_long_integer(std::string_view text);

}  // namespace kivora
