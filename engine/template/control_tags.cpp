/*
 * Handlers for the control tags and for kivInclude, kivAbort, kivBeep and kivDbRollback. Each
 * handler reads its tag's attributes from the shared scanner up to the ">", resets hash mode to -1
 * and cuts its body with the block extraction functions, which leave the scanner behind the close
 * tag. It then runs the body through run_nested_block, which puts the scanner back there
 * afterwards. Loops rerun the same body view and turn an ExitLoop result into Completed. A loop
 * may change the executing block's output switch through call.output for the rest of that block.
 */
#include "engine/template/control_tags.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include "engine/core/log.h"
#include "engine/expr/char_class.h"
#include "engine/expr/evaluator.h"
#include "engine/template/block_extraction.h"
#include "engine/template/evaluation.h"
#include "engine/template/template_path.h"
#include "engine/template/template_runner.h"
#include "engine/template/variables.h"

namespace kivora {
namespace {

bool read_token(ExprScanner& scanner, std::string& token) {
    return scanner.next_token(token) != TokenCode::End;
}

void skip_token(ExprScanner& scanner) {
    std::string token;
    scanner.next_token(token);
}

// The message is built only when its level is enabled, so disabled trace lines cost no string
// work.
void log_line(int level, std::string_view label, std::string_view text) {
    if (!log_enabled(level)) return;
    std::string message(label);
    message.append(text).append("\n");
    log(level, message);
}

// Evaluates a condition and applies the control tags' truth rule.
std::optional<bool> evaluate_condition(Engine& engine, const std::string& condition) {
    std::string value;
    // A negative result from compute_exp is an evaluation failure; the nullopt makes the calling
    // tag fail.
    if (compute_exp(engine, condition, value, kValueCapacity) < 0) return std::nullopt;
    return is_true_condition(value);
}

// Reads leading blanks, an optional sign and digits up to the first
// non-digit; false when no digit is read. Values beyond a long saturate.
bool parses_as_long(const std::string& text, long& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol stops at the first character that is not part of the number, so "12abc" gives 12 and
    // true, while "abc" gives false.
    value = std::strtol(begin, &end, 10);
    return end != begin;
}

bool parses_as_double(const std::string& text, double& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // As with strtol, a leading number is enough: "2.5x" yields 2.5 and true.
    value = std::strtod(begin, &end);
    return end != begin;
}

// One start, end or step value of kivFor: read signed, evaluated, read as a
// long. A value that is no number reports "12100" naming it.
bool read_loop_bound(Engine& engine, ExprScanner& scanner, long& bound) {
    std::string text;
    // The bound is read as a signed token so that a value like "-1" stays one token. After
    // evaluation, read_long_integer keeps only the leading integer, so "3.9" gives 3.
    if (scanner.next_signed_token(true, text, kValueCapacity) == TokenCode::End) return false;
    std::string value;
    if (compute_exp(engine, text, value, kValueCapacity) < 0) return false;
    if (std::optional<long> number = read_long_integer(value)) {
        bound = *number;
        return true;
    }
    report_bad_variable(engine, value);
    return false;
}

// The loop's counter name and its bounds; step stays 1 unless a step attribute is given.
struct ForLoop {
    std::string variable;
    long start = 0;
    long end = 0;
    long step = 1;
};

// The attributes of kivFor up to its ">". Sets the executing block's output
// switch: on, or off with "NoOutput".
bool read_for_tag(TagCall& call, ForLoop& loop) {
    ExprScanner& scanner = call.scanner;
    std::string token;
    if (scanner.next_value_token(false, loop.variable, kValueCapacity) == TokenCode::End) return false;
    // Only a plain variable may be the counter; an element or list target fails the tag.
    if (classify_target(loop.variable) != TargetShape::Plain) return false;
    if (!read_token(scanner, token) || token != "=") return false;
    if (!read_loop_bound(call.engine, scanner, loop.start)) return false;
    if (!read_token(scanner, token) || !iequals(token, "to")) return false;
    if (!read_loop_bound(call.engine, scanner, loop.end)) return false;
    // The switch is set on before the options are read, so only a NoOutput attribute leaves it
    // off. The change also holds for the rest of the enclosing block.
    call.output = kOutputOn;
    loop.step = 1;
    // Step and NoOutput may come in any order and may repeat; any other word fails the tag.
    for (;;) {
        if (!read_token(scanner, token)) return false;
        if (token == ">") return true;
        if (iequals(token, "step")) {
            if (!read_loop_bound(call.engine, scanner, loop.step)) return false;
        } else if (iequals(token, "NoOutput")) {
            call.output = kOutputOff;
        } else {
            return false;
        }
    }
}

bool loop_ran_out(long current, const ForLoop& loop) {
    // A zero step ends the loop before its first run. For example, start 5, end 1, step -2 runs
    // with 5, 3 and 1, then stops at -1.
    return (loop.step > 0 && current > loop.end) || (loop.step < 0 && current < loop.end) || loop.step == 0;
}

// The counter is written as "%ld" writes it.
void set_loop_variable(Engine& engine, const std::string& variable, long value) {
    // Thirty-two characters hold any long in decimal, and to_chars in base 10 writes the same
    // digits and sign as "%ld".
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    set_variable(engine, variable, std::string_view(text, static_cast<std::size_t>(written.ptr - text)), 0);
}

bool is_include_attribute(std::string_view name) {
    return iequals(name, "template") || iequals(name, "script") || iequals(name, "code");
}

// Counts an include for as long as it runs.
class IncludeGuard {
public:
    explicit IncludeGuard(Engine& engine) : engine_(engine) { ++engine_.include_depth; }
    ~IncludeGuard() { --engine_.include_depth; }
    IncludeGuard(const IncludeGuard&) = delete;
    IncludeGuard& operator=(const IncludeGuard&) = delete;

private:
    Engine& engine_;
};

}  // namespace

std::optional<long> read_long_integer(std::string_view text) {
    long value = 0;
    if (!parses_as_long(std::string(text), value)) return std::nullopt;
    return value;
}

bool case_values_match(std::string_view selected, std::string_view case_value) {
    const std::string left(selected);
    const std::string right(case_value);
    // Integer texts compare by value, not by spelling.
    if (is_integer_text(left) && is_integer_text(right)) {
        long a = 0, b = 0;
        parses_as_long(left, a);
        parses_as_long(right, b);
        return a == b;
    }
    // When neither text is decimal, they compare as text without regard to case. Otherwise both
    // are read with strtod, and a side that yields no number makes them differ.
    if (!is_decimal_text(left) && !is_decimal_text(right)) return iequals(left, right);
    double a = 0, b = 0;
    if (!parses_as_double(left, a) || !parses_as_double(right, b)) return false;
    return a == b;
}

BlockResult kiv_include(TagCall& call) {
    ExprScanner& scanner = call.scanner;
    std::string token;
    // The attribute name must be template, script or code. The token after it is taken as the "="
    // without checking it.
    if (!read_token(scanner, token) || !is_include_attribute(token)) return BlockResult::Failed;
    if (!read_token(scanner, token)) return BlockResult::Failed;  // the "="
    std::string name;
    if (scanner.next_value_token(false, name, kValueCapacity) == TokenCode::End) return BlockResult::Failed;
    const std::string path = resolve_template_path(call.engine, name);
    skip_token(scanner);  // the ">"
    // The check comes before the guard raises the count, so at most kMaxIncludeDepth includes run
    // inside one another.
    if (call.engine.include_depth >= kMaxIncludeDepth) {
        log_line(kLogError,
                 "Error: kivInclude nested deeper than " + std::to_string(kMaxIncludeDepth) +
                     " templates, not included: ",
                 path);
        return BlockResult::Failed;
    }
    log_line(kLogTrace, "Read in KIVINCLUDE file: ", path);
    int result;
    {
        // The guard's scope covers only run_template, so the depth is back down before the result
        // is looked at.
        IncludeGuard guard(call.engine);
        result = run_template(call.engine, path);
    }
    log_line(kLogTrace, "Handle over the kivInclude file: ", path);
    // An exit tag in an included template ends only that template.
    return result == 0 ? BlockResult::Failed : BlockResult::Completed;
}

BlockResult kiv_if(TagCall& call) {
    ExprScanner& scanner = call.scanner;
    std::string condition;
    if (scanner.next_value_token(true, condition, kValueCapacity) == TokenCode::End) return BlockResult::Failed;
    skip_token(scanner);  // the ">"
    // The extraction functions expect hash mode -1, while dispatch left it at 0 for reading
    // attributes.
    scanner.hash_mode = -1;
    // The condition is evaluated before the block is cut. If the evaluation fails, the tag fails
    // with the scanner still behind the opening tag.
    const std::optional<bool> truth = evaluate_condition(call.engine, condition);
    if (!truth) return BlockResult::Failed;
    std::string_view part;
    if (!cut_if_part(scanner, *truth, part)) return BlockResult::Failed;
    return run_nested_block(call.engine, scanner, part, call.output);
}

BlockResult kiv_while(TagCall& call) {
    ExprScanner& scanner = call.scanner;
    std::string condition, token;
    if (scanner.next_value_token(true, condition, kValueCapacity) == TokenCode::End) return BlockResult::Failed;
    // The token after the condition is either NoOutput, in which case the ">" follows it, or the
    // ">" itself.
    read_token(scanner, token);
    if (iequals(token, "NoOutput")) {
        call.output = kOutputOff;
        skip_token(scanner);  // the ">"
    }
    scanner.hash_mode = -1;
    std::string_view body;
    // The body is cut once, but the condition is evaluated anew before every run.
    if (!cut_loop_body(scanner, "kivwhile", CloseTagEnd::OneToken, body)) return BlockResult::Failed;
    for (;;) {
        const std::optional<bool> truth = evaluate_condition(call.engine, condition);
        if (!truth) return BlockResult::Failed;
        if (!*truth) return BlockResult::Completed;
        const BlockResult result = run_nested_block(call.engine, scanner, body, call.output);
        // ExitLoop also reaches this point from a kivIf nested in the body, because each executor
        // level returns any result other than Completed.
        if (result == BlockResult::ExitLoop) return BlockResult::Completed;
        if (result == BlockResult::Failed) return BlockResult::Failed;
    }
}

BlockResult kiv_for(TagCall& call) {
    ForLoop loop;
    if (!read_for_tag(call, loop)) return BlockResult::Failed;
    ExprScanner& scanner = call.scanner;
    scanner.hash_mode = -1;
    std::string_view body;
    if (!cut_loop_body(scanner, "kivfor", CloseTagEnd::OneOrTwoTokens, body)) return BlockResult::Failed;
    for (long current = loop.start;;) {
        // The counter is set before the end test, so after a normal end it holds the first value
        // past the end. For example, from 1 to 3 it is left at 4.
        set_loop_variable(call.engine, loop.variable, current);
        if (loop_ran_out(current, loop)) break;
        const BlockResult result = run_nested_block(call.engine, scanner, body, call.output);
        if (result == BlockResult::ExitLoop) break;
        if (result == BlockResult::Failed) return BlockResult::Failed;
        // A value past the largest long cannot be written: the loop ends on
        // the last one.
        if (__builtin_add_overflow(current, loop.step, &current)) break;
    }
    return BlockResult::Completed;
}

BlockResult kiv_select_case(TagCall& call) {
    ExprScanner& scanner = call.scanner;
    std::string expression, selected;
    if (scanner.next_signed_token(true, expression, kValueCapacity) == TokenCode::End) return BlockResult::Failed;
    skip_token(scanner);  // the ">"
    // The selected value is computed once; each case value is evaluated separately inside the
    // test.
    if (compute_exp(call.engine, expression, selected, kValueCapacity) < 0) return BlockResult::Failed;
    scanner.hash_mode = -1;
    Engine& engine = call.engine;
    // The lambda holds references to locals, which is valid because cut_case_part calls it only
    // while this handler runs.
    const CaseTest applies = [&engine, &selected](const std::string& case_value) -> std::optional<bool> {
        std::string value;
        if (compute_exp(engine, case_value, value, kValueCapacity) < 0) return std::nullopt;
        return case_values_match(selected, value);
    };
    std::string_view part;
    if (!cut_case_part(scanner, applies, part)) return BlockResult::Failed;
    log_line(kLogTrace, "Case Part=", part);
    // When no case applies the part is empty, and execute_block returns Completed for an empty
    // text.
    return run_nested_block(call.engine, scanner, part, call.output);
}

BlockResult kiv_exit_loop(TagCall& call) {
    // Consumes the ">". The ExitLoop result is passed up the nested blocks to the nearest kivWhile
    // or kivFor.
    skip_token(call.scanner);
    return BlockResult::ExitLoop;
}

BlockResult kiv_abort(TagCall& call) {
    // Returning Failed unwinds every executing block; the flag lets the caller tell an abort from
    // a failure.
    call.engine.aborted = true;
    return BlockResult::Failed;
}

// There is no speaker to sound on a server; the tag only leaves a trace.
BlockResult kiv_beep(TagCall& call) {
    skip_token(call.scanner);
    log(kLogTrace, "Beep (450 Hz, 300 ms): no speaker, nothing sounded\n");
    return BlockResult::Completed;
}

// A positive transaction state turns negative: the open transaction will be
// rolled back at its close tag.
BlockResult kiv_db_rollback(TagCall& call) {
    // A zero or negative state is left as it is, so a second rollback does not turn the sign back.
    if (call.engine.transaction_state > 0) call.engine.transaction_state = -call.engine.transaction_state;
    skip_token(call.scanner);
    return BlockResult::Completed;
}

}  // namespace kivora
