// Fuzzes the expression engine over arbitrary text: the token scanner in each
// of its '#' modes and through its value readers, the parser in the checker's
// mode, and evaluation through compute_exp on behalf of a request (variables,
// function calls and error pages included).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/core/engine.h"
#include "engine/expr/parser.h"
#include "engine/expr/scanner.h"
#include "engine/template/evaluation.h"
#include "engine/template/variables.h"
#include "tests/fuzz/fuzz_home.h"

namespace kivora {
namespace {

std::FILE* discard() {
    static std::FILE* const sink = std::fopen("/dev/null", "w");
    return sink;
}

void scan_tokens(std::string_view input, int hash_mode) {
    ExprScanner scanner(input);
    scanner.hash_mode = hash_mode;
    std::string token, line, copy;  // the copy reads every byte the white-space views show
    while (scanner.next_token(token) != TokenCode::End) copy.append(scanner.white_space()).append(token);
    scanner.copy_current_line(line);
    scanner.push_back_text(token);
}

// The readers of tag attributes: quoted literals, signed values, pushing back.
void scan_values(std::string_view input, bool keep_quotes) {
    ExprScanner scanner(input);
    scanner.keep_doubled_quotes = keep_quotes;
    std::string value;
    for (int round = 0; scanner.next_signed_token(keep_quotes, value) != TokenCode::End; ++round) {
        if (round % 3 == 0) {
            scanner.push_back_text(value);
            if (scanner.next_value_token(!keep_quotes, value, 16) == TokenCode::End) break;
        }
    }
}

void check_syntax(std::string_view input) {
    ExprScanner scanner;
    scanner.keep_doubled_quotes = true;
    scanner.check_names = true;
    scanner.message_out = discard();
    ExprParse parse;
    if (parse_expression(scanner, parse, input)) finish_expression(parse);
}

void evaluate(std::string_view input) {
    fuzz::reset_engine_process_state();
    Engine engine;
    fuzz::deny_outside_effects(engine);
    fuzz::fill_sample_request(engine.request);
    engine.request.buffering = true;  // error pages stay in memory
    set_variable(engine, "x", "5", 0);
    set_variable(engine, "s", "abc", 0);
    set_variable(engine, "list", "a,b,c", 0);
    set_variable_list(engine, "arr", ",1,2,3");
    // A value is cut to the capacity it is computed for.
    std::string result;
    if (compute_exp(engine, "#" + std::string(input) + "#", result, kResultCapacity) == 1 &&
        result.size() >= kResultCapacity)
        std::abort();
    if (compute_exp(engine, input, result, kValueCapacity) == 1 && result.size() >= kValueCapacity) std::abort();
}

}  // namespace
}  // namespace kivora

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kivora;
    fuzz::fuzz_home();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (int hash_mode : {-1, 0, 1}) scan_tokens(input, hash_mode);
    scan_values(input, true);
    scan_values(input, false);
    check_syntax(input);
    evaluate(input);
    return 0;
}
