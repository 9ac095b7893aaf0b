#include "engine/template/block_executor.h"

#include <string>

#include "engine/core/log.h"
#include "engine/expr/char_class.h"
#include "engine/template/block_extraction.h"
#include "engine/template/tag_table.h"

namespace kivora {
namespace {

constexpr std::string_view kTagPrefix = "kiv";

// Counts a block for as long as it runs.
class DepthGuard {
public:
    explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& depth_;
};

// Where one token stood in the input: its white space from `before`, the
// token itself from `start` to `end`, and the white space as the scanner
// delivered it (cut at its limit).
struct TokenSpan {
    std::size_t before;
    std::size_t start;
    std::size_t end;
    std::string_view white_space;
};

TokenSpan span_of_last_token(const ExprScanner& scanner, std::size_t before) {
    return {before, scanner.token_start, scanner.pos, scanner.white_space()};
}

// Writes the template's plain text. Tokens are written with the white space
// before them, exactly as the scanner delivers them; runs of tokens that stand
// in the text unchanged (nothing cut by the scanner's limits) are gathered and
// written as one piece. Plain text between tags is not even tokenized when
// nothing in it is long enough to be cut.
class PlainText {
public:
    PlainText(CgiRequest& request, std::string_view input) : request_(request), input_(input) {}
    ~PlainText() { flush(); }
    PlainText(const PlainText&) = delete;
    PlainText& operator=(const PlainText&) = delete;

    // A stretch of the input that goes out as it stands.
    void verbatim(std::size_t begin, std::size_t end) { piece(begin, end, input_.substr(begin, end - begin)); }
    void white_space(const TokenSpan& span) { piece(span.before, span.start, span.white_space); }
    void token(const TokenSpan& span, std::string_view token) { piece(span.start, span.end, token); }
    void white_space_and_token(const TokenSpan& span, std::string_view token) {
        white_space(span);
        this->token(span, token);
    }

    void flush() {
        if (run_begin_ < run_end_) request_.write(input_.substr(run_begin_, run_end_ - run_begin_));
        run_begin_ = run_end_ = 0;
    }

private:
    // `delivered` is what the scanner made of the input from `begin` to `end`.
    void piece(std::size_t begin, std::size_t end, std::string_view delivered) {
        if (delivered.size() != end - begin) {  // cut by a scanner limit
            flush();
            request_.write(delivered);
            return;
        }
        if (begin == end) return;
        if (run_end_ != begin || run_begin_ == run_end_) {
            flush();
            run_begin_ = begin;
        }
        run_end_ = end;
    }

    CgiRequest& request_;
    std::string_view input_;
    std::size_t run_begin_ = 0;  // the gathered run of the input, not yet written
    std::size_t run_end_ = 0;
};

void log_too_deep() {
    if (!log_enabled(kLogError)) return;
    log(kLogError, "Error: template blocks nested deeper than " + std::to_string(kMaxBlockDepth) +
                       " levels, the block is not run\n");
}

// Runs a tag's handler in the executing block.
BlockResult dispatch(Engine& engine, ExprScanner& scanner, std::string_view text, int& output,
                     const TagEntry& entry) {
    if (entry.output_mode != 0) engine.output_mode = entry.output_mode;
    scanner.hash_mode = 0;
    TagCall call{engine, scanner, text, output, entry.name};
    const BlockResult result = entry.handler(call);
    scanner.hash_mode = -1;
    if (result == BlockResult::Completed && entry.after_success) entry.after_success(engine);
    return result;
}

}  // namespace

BlockResult execute_block(Engine& engine, ExprScanner& scanner, std::string_view text, int output) {
    if (text.empty()) return BlockResult::Completed;
    DepthGuard depth(engine.block_depth);
    if (engine.block_depth > kMaxBlockDepth) {
        log_too_deep();
        return BlockResult::Failed;
    }
    scanner.set_input(text, 0);
    scanner.hash_mode = -1;
    PlainText plain(engine.request, text);
    std::string token;
    std::string name;
    std::size_t token_by_token_until = 0;  // plain text the scanner's limits cut is read token by token
    for (;;) {
        if (scanner.pos >= token_by_token_until) {
            const PlainRun run = plain_run(text, scanner.pos, TextReader::Executor);
            if (run.verbatim) {
                if (output) plain.verbatim(scanner.pos, run.end);
                scanner.pos = run.end;
            } else {
                token_by_token_until = run.end;
            }
        }
        std::size_t before = scanner.pos;
        if (scanner.next_token(token) == TokenCode::End) return BlockResult::Completed;
        const TokenSpan first = span_of_last_token(scanner, before);
        if (token != "<") {
            if (output) plain.white_space_and_token(first, token);
            continue;
        }
        if (output) plain.white_space(first);
        before = scanner.pos;
        if (scanner.next_token(name) == TokenCode::End) return BlockResult::Failed;
        const TokenSpan second = span_of_last_token(scanner, before);

        const TagEntry* entry = nullptr;
        if (name == "/") {
            before = scanner.pos;
            if (scanner.next_token(token) == TokenCode::End) return BlockResult::Failed;
            const TokenSpan third = span_of_last_token(scanner, before);
            entry = find_close_tag(token);
            if (!entry && output) {
                plain.token(first, "<");
                plain.white_space_and_token(second, name);
                plain.white_space_and_token(third, token);
            }
        } else {
            if (istarts_with(name, kTagPrefix)) entry = find_tag(name);
            if (!entry && output) {
                plain.token(first, "<");
                plain.white_space_and_token(second, name);
            }
        }
        if (!entry) continue;

        plain.flush();
        const BlockResult result = dispatch(engine, scanner, text, output, *entry);
        if (result != BlockResult::Completed) return result;
        if (entry->ends_block) return BlockResult::Completed;
    }
}

BlockResult run_nested_block(Engine& engine, ExprScanner& scanner, std::string_view body, int output) {
    const std::string_view outer = scanner.input();
    const std::size_t resume_at = scanner.pos;
    const BlockResult result = execute_block(engine, scanner, body, output);
    scanner.set_input(outer, resume_at);
    return result;
}

}  // namespace kivora
