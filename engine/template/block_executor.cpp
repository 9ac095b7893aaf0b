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

// One execution of one text: plain text goes to the response (while the
// output switch is on), tags go to their handlers.
class BlockRun {
public:
    BlockRun(Engine& engine, ExprScanner& scanner, std::string_view text, int output)
        : engine_(engine), scanner_(scanner), text_(text), output_(output), plain_(engine.request, text) {
        scanner_.set_input(text, 0);
        scanner_.hash_mode = -1;
    }

    BlockResult run() {
        for (;;) {
            copy_plain_run();
            const std::size_t before = scanner_.pos;
            if (scanner_.next_token(token_) == TokenCode::End) return BlockResult::Completed;
            const TokenSpan span = span_of_last_token(scanner_, before);
            if (token_ != "<") {
                if (output_) plain_.white_space_and_token(span, token_);
                continue;
            }
            if (output_) plain_.white_space(span);
            const TagEntry* entry = nullptr;
            if (!read_after_angle(span, entry)) return BlockResult::Failed;
            if (!entry) continue;
            plain_.flush();
            const BlockResult result = dispatch(engine_, scanner_, text_, output_, *entry);
            if (result != BlockResult::Completed) return result;
            if (entry->ends_block) return BlockResult::Completed;
        }
    }

private:
    // Plain text up to the next "<" that may open a tag goes out as it
    // stands, unless the scanner's limits would cut it: then it is read token
    // by token.
    void copy_plain_run() {
        if (scanner_.pos < token_by_token_until_) return;
        const PlainRun run = plain_run(text_, scanner_.pos, TextReader::Executor);
        if (!run.verbatim) {
            token_by_token_until_ = run.end;
            return;
        }
        if (output_) plain_.verbatim(scanner_.pos, run.end);
        scanner_.pos = run.end;
    }

    // Reads what follows a "<": a tag name, or "/" and a close tag's name.
    // `entry` is the row of a tag to run, or nullptr for plain text (which is
    // then written). False when the text ends first.
    bool read_after_angle(const TokenSpan& angle, const TagEntry*& entry) {
        std::size_t before = scanner_.pos;
        if (scanner_.next_token(name_) == TokenCode::End) return false;
        const TokenSpan name = span_of_last_token(scanner_, before);
        if (name_ != "/") {
            if (istarts_with(name_, kTagPrefix)) entry = find_tag(name_);
            if (!entry && output_) {
                plain_.token(angle, "<");
                plain_.white_space_and_token(name, name_);
            }
            return true;
        }
        before = scanner_.pos;
        if (scanner_.next_token(token_) == TokenCode::End) return false;
        const TokenSpan closed = span_of_last_token(scanner_, before);
        entry = find_close_tag(token_);
        if (!entry && output_) {
            plain_.token(angle, "<");
            plain_.white_space_and_token(name, name_);
            plain_.white_space_and_token(closed, token_);
        }
        return true;
    }

    Engine& engine_;
    ExprScanner& scanner_;
    std::string_view text_;
    int output_;  // the output switch; tags (loops) may change it for the rest of the block
    PlainText plain_;
    std::string token_;
    std::string name_;
    std::size_t token_by_token_until_ = 0;  // end of plain text that is read token by token
};

}  // namespace

BlockResult execute_block(Engine& engine, ExprScanner& scanner, std::string_view text, int output) {
    text = text.substr(0, text.find('\0'));  // the character 0 ends a text
    if (text.empty()) return BlockResult::Completed;
    DepthGuard depth(engine.block_depth);
    if (engine.block_depth > kMaxBlockDepth) {
        log_too_deep();
        return BlockResult::Failed;
    }
    BlockRun block(engine, scanner, text, output);
    return block.run();
}

BlockResult run_nested_block(Engine& engine, ExprScanner& scanner, std::string_view body, int output) {
    const std::string_view outer = scanner.input();
    const std::size_t resume_at = scanner.pos;
    const BlockResult result = execute_block(engine, scanner, body, output);
    scanner.set_input(outer, resume_at);
    return result;
}

}  // namespace kivora
