#pragma once
// The tag dispatch table: every tag name the executor knows, with its handler.
//
// A handler is called with the scanner standing right behind the tag name. It
// reads its attributes up to and including the tag's ">" (and, for a tag with
// a body, up to and including its close tag) and says how it went. Before the
// call the scanner's hash mode is 0 (a #...# reference is one token); the
// executor sets it back to -1 afterwards.
//
// A subsystem plugs a tag in by replacing the `unavailable_tag` of its row in
// tag_table.cpp with its own handler; a handler written as
//   bool handler(Engine&, ExprScanner&, std::string_view text)
// fits through `simple_tag<handler>`.
#include <string_view>

#include "engine/core/engine.h"
#include "engine/expr/scanner.h"
#include "engine/template/block_executor.h"

namespace kivora {

// Everything a tag handler works with.
struct TagCall {
    Engine& engine;
    ExprScanner& scanner;   // stands behind the tag name
    std::string_view text;  // the text the scanner walks (a template or a body)
    int& output;            // the executing block's output switch; loops may change it
    std::string_view name;  // the tag's name as the table holds it
};

using TagHandler = BlockResult (*)(TagCall& call);

struct TagEntry {
    std::string_view name;       // compared without regard to case
    TagHandler handler;
    int output_mode = 0;         // Engine::output_mode while the tag runs (1 print, 2 table); 0 leaves it
    bool ends_block = false;     // success ends the executing block at once (kivLocation)
    void (*after_success)(Engine&) = nullptr;  // run when the handler succeeded
};

// The row of a tag name, or nullptr for a name the executor treats as text.
const TagEntry* find_tag(std::string_view name);
// The row of a close tag ("<" "/" name) that does work of its own, or nullptr.
const TagEntry* find_close_tag(std::string_view name);

// Adapts a handler that only succeeds or fails.
template <bool (*Handler)(Engine&, ExprScanner&, std::string_view)>
BlockResult simple_tag(TagCall& call) {
    return Handler(call.engine, call.scanner, call.text) ? BlockResult::Completed : BlockResult::Failed;
}

// The handler of the tags whose subsystem is not in this build: logs
// "Error: <tag> is not available in this build" at level 3 and fails the tag.
BlockResult unavailable_tag(TagCall& call);

}  // namespace kivora
