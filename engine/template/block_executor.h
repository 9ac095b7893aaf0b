#pragma once
// The interpreter of the template language. It walks a text token by token,
// copies plain text to the response and hands every tag to its handler. A
// control block runs its body by pointing the same scanner at the body and
// executing it with this executor again: nothing is compiled in advance.
#include <string_view>

#include "engine/core/engine.h"
#include "engine/expr/scanner.h"

namespace kivora {

// What running a text, a body or a tag came to.
enum class BlockResult : int {
    ExitLoop = -1,  // a kivExitFor / kivExitWhile was met
    Failed = 0,     // a tag failed, or kivAbort
    Completed = 1,  // ran to the end of the text (or a redirect ended it)
};

// Output switch of an executed block: whether the template's own text is
// written. Tags write their output regardless.
inline constexpr int kOutputOff = 0;
inline constexpr int kOutputOn = 1;

// Blocks executed inside one another (bodies, included templates). A deeper
// template fails with a level-3 log line instead of exhausting the stack.
inline constexpr int kMaxBlockDepth = 200;

// Executes `text` from its beginning with `scanner` (whose input becomes the
// text) and the output switch `output`.
BlockResult execute_block(Engine& engine, ExprScanner& scanner, std::string_view text, int output);

// Executes a body cut out of the scanner's current text, then puts the
// scanner back where it stood (behind the block's close tag). `body` must
// view text that outlives the call.
BlockResult run_nested_block(Engine& engine, ExprScanner& scanner, std::string_view body, int output);

}  // namespace kivora
