// Fuzzes the template engine: the input is a template's content, prepared as
// the loader prepares a file (comments removed) and run by the block executor
// with every tag the engine knows. The run is kept inside the process by the
// configuration of fuzz_home.h, by the template's rights (no writing, no
// database, no programs, no mail) and by a network that refuses every
// connection (no_network.cpp); the page stays in memory.
//
// Loops: a template may legally loop forever ("<kivWhile 1>") or for billions
// of rounds, and the engine sets no bound of its own. Such inputs are no
// faults, so this target gives each input a budget of nested block runs (loop
// bodies, branches, includes): past it the body fails as a failed tag would,
// and the whole template unwinds. The budget is taken by wrapping the
// executor's run_nested_block at link time (CMakeLists.txt), which leaves the
// engine as it is; together with -max_len=4096 it bounds the work of one input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/engine.h"
#include "engine/expr/scanner.h"
#include "engine/template/block_executor.h"
#include "engine/template/template_loader.h"
#include "tests/fuzz/fuzz_home.h"

namespace kivora {
namespace {

constexpr int kNestedBlockBudget = 2000;  // nested block runs of one input
int nested_blocks_left = 0;

}  // namespace
}  // namespace kivora

// The link step renames the executor's run_nested_block to these two names
// (-Wl,--wrap): calls from the tags reach the wrapper, which passes them on.
extern "C" {
kivora::BlockResult
__real__ZN6kivora16run_nested_blockERNS_6EngineERNS_11ExprScannerESt17basic_string_viewIcSt11char_traitsIcEEi(
    kivora::Engine& engine, kivora::ExprScanner& scanner, std::string_view body, int output);

kivora::BlockResult
__wrap__ZN6kivora16run_nested_blockERNS_6EngineERNS_11ExprScannerESt17basic_string_viewIcSt11char_traitsIcEEi(
    kivora::Engine& engine, kivora::ExprScanner& scanner, std::string_view body, int output) {
    if (--kivora::nested_blocks_left < 0) return kivora::BlockResult::Failed;
    return __real__ZN6kivora16run_nested_blockERNS_6EngineERNS_11ExprScannerESt17basic_string_viewIcSt11char_traitsIcEEi(
        engine, scanner, body, output);
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kivora;
    fuzz::fuzz_home();
    fuzz::reset_engine_process_state();
    nested_blocks_left = kNestedBlockBudget;

    Engine engine;
    fuzz::deny_outside_effects(engine);
    fuzz::fill_sample_request(engine.request);
    engine.request.buffering = true;  // the page stays in memory
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    std::string text;
    if (!prepare_template_text(engine, content, text)) return 0;
    ExprScanner scanner;
    execute_block(engine, scanner, text, kOutputOn);
    return 0;
}
