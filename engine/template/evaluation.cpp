#include "engine/template/evaluation.h"

#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/log.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/functions.h"
#include "engine/expr/scanner.h"
#include "engine/template/value_lookup.h"

namespace kivora {
namespace {

// References nest (an index, a function argument, a catalogue text), and each
// level evaluates anew; hostile texts must not be able to exhaust the stack.
constexpr int kMaxEvaluationDepth = 64;

// True when an expression calls a function whose value must never reach the
// log (a decoded card number).
bool calls_secret_function(std::string_view text) {
    ExprScanner scanner(text);
    scanner.hash_mode = -1;
    std::string token;
    while (scanner.next_token(token) != TokenCode::End)
        if (builtin_value_is_secret(token)) return true;
    return false;
}

class RequestEvalHost final : public EvalHost {
public:
    RequestEvalHost(Engine& engine, const PrintRow& row, bool hide_values)
        : engine_(engine), row_(row), hide_values_(hide_values) {}

    bool get_value(std::string& text, std::size_t capacity) override {
        return kivora::get_value(engine_, TokenCode::Reference, text, capacity, row_);
    }
    void report_error(std::string_view code) override { kivora::report_error(engine_, code); }
    void log(int level, std::string_view text) override {
        constexpr std::string_view kValueLine = "the exp's value=";
        if (hide_values_ && text.substr(0, kValueLine.size()) == kValueLine) {
            kivora::log(level, "the exp's value=(not logged)\n");
            return;
        }
        kivora::log(level, text);
    }
    bool log_enabled(int level) const override { return kivora::log_enabled(level); }

private:
    Engine& engine_;
    const PrintRow& row_;
    bool hide_values_;
};

class DepthGuard {
public:
    explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool too_deep() const { return depth_ > kMaxEvaluationDepth; }

private:
    int& depth_;
};

int evaluation_depth = 0;  // nesting of evaluations in this process (one request)

}  // namespace

int compute_exp(Engine& engine, std::string_view text, std::string& result, std::size_t capacity,
                const PrintRow& row) {
    DepthGuard guard(evaluation_depth);
    if (guard.too_deep()) {
        if (log_enabled(3)) {
            log(3, "Error: Syntax error with ");
            log(3, text.substr(0, 200));
            log(3, "\n");
        }
        return -1;
    }
    RequestEvalHost host(engine, row, log_enabled(1) && calls_secret_function(text));
    return kivora::compute_exp(host, text, result, capacity);
}

}  // namespace kivora
