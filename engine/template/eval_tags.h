#pragma once
// kivEval and kivCheck: code kept in a variable or a file is evaluated as an
// expression, or run through the template checker.
//
// Code kept in a variable carries its #...# references with doubled '#'
// characters, so that they survive the expansion that stored it; both tags
// reduce "##" to "#" (unescape_hashes) before they use the code.
#include <cstddef>
#include <string>

#include "engine/template/tag_table.h"

namespace kivora {

// <kivEval CodeVar=... | CodeFile=... Ret=...>
BlockResult kiv_eval(TagCall& call);
// <kivCheck CodeVar=... | CodeFile=... RetFile=... RetVar=...>
BlockResult kiv_check(TagCall& call);

// Rebuilds `text` token by token with every "##" reduced to one '#', cut to
// capacity - 1 characters.
bool unescape_hashes(std::string& text, std::size_t capacity);

}  // namespace kivora
