#include "engine/template/template_loader.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "engine/core/log.h"
#include "engine/expr/char_class.h"
#include "engine/expr/scanner.h"
#include "engine/template/block_extraction.h"

namespace kivora {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Tags after which the header can only be written once the run is over.
constexpr std::string_view kBufferingTags[] = {"kivinclude", "kivlocation", "kivcookie"};

bool is_buffering_tag(std::string_view name) {
    for (std::string_view tag : kBufferingTags)
        if (iequals(tag, name)) return true;
    return false;
}

// One token of the content: its white space from `before`, the token from
// `start` to `end`, and both as the scanner delivered them.
struct Token {
    std::string text;
    std::string_view white_space;
    std::size_t before = 0;
    std::size_t start = 0;
    std::size_t end = 0;

    // Nothing of it was cut by the scanner's limits.
    bool whole() const { return white_space.size() == start - before && text.size() == end - start; }
};

// Builds the template text from the content. Only what stands around a "<"
// is read token by token; plain text in between, and tokens that stand in the
// content unchanged, are copied in runs, so a template without comments or
// overlong runs is copied in one piece.
class CommentStripper {
public:
    CommentStripper(std::string_view content, std::string& text) : content_(content), scanner_(content), text_(text) {
        scanner_.hash_mode = -1;
        text_.clear();
        text_.reserve(content.size());
    }

    bool run(Engine& engine);

private:
    bool read(Token& token) {
        token.before = scanner_.pos;
        if (scanner_.next_token(token.text) == TokenCode::End) return false;
        token.white_space = scanner_.white_space();
        token.start = scanner_.token_start;
        token.end = scanner_.pos;
        return true;
    }

    void keep(const Token& token) {
        if (!token.whole()) {
            flush();
            text_.append(token.white_space).append(token.text);
            return;
        }
        keep_verbatim(token.before, token.end);
    }

    void keep_verbatim(std::size_t begin, std::size_t end) {
        if (begin == end) return;
        if (run_end_ != begin || run_begin_ == run_end_) {
            flush();
            run_begin_ = begin;
        }
        run_end_ = end;
    }

    void flush() {
        text_.append(content_.substr(run_begin_, run_end_ - run_begin_));
        run_begin_ = run_end_ = 0;
    }

    bool skip_comment();

    std::string_view content_;
    ExprScanner scanner_;
    std::string& text_;
    std::size_t run_begin_ = 0;  // a run of kept content not yet appended
    std::size_t run_end_ = 0;
};

// Reads up to the ">" that follows at least two "-" tokens in a row.
bool CommentStripper::skip_comment() {
    log(kLogTrace, "Meet Comments\n");
    Token token;
    int dashes = 0;
    for (;;) {
        if (!read(token)) return false;
        if (token.text == ">" && dashes >= 2) break;
        dashes = token.text == "-" ? dashes + 1 : 0;
    }
    log(kLogTrace, "Out Comments\n");
    return true;
}

bool CommentStripper::run(Engine& engine) {
    Token token;
    bool held = false;  // `token` was read while looking behind a "<" and is handled next
    std::size_t token_by_token_until = 0;
    for (;;) {
        if (!held) {
            // Plain text before the next "<" is kept as it stands unless the
            // scanner's limits would cut it.
            if (scanner_.pos >= token_by_token_until) {
                const PlainRun run = plain_run(content_, scanner_.pos, TextReader::Loader);
                if (run.verbatim) {
                    keep_verbatim(scanner_.pos, run.end);
                    scanner_.pos = run.end;
                } else {
                    token_by_token_until = run.end;
                }
            }
            if (!read(token)) break;
        }
        held = false;
        if (token.text != "<") {
            keep(token);
            continue;
        }
        // "<", "<!", "<!-" are held until the next token shows whether they
        // open a comment; the token that shows otherwise is handled next.
        const Token open = token;
        if (!read(token)) return false;
        held = true;
        if (token.text != "!") {
            if (is_buffering_tag(token.text)) engine.request.buffering = true;
            keep(open);
            continue;
        }
        const Token bang = token;
        if (!read(token)) return false;
        if (token.text != "-") {
            keep(open);
            keep(bang);
            continue;
        }
        const Token dash = token;
        if (!read(token)) return false;
        if (token.text != "-") {
            keep(open);
            keep(bang);
            keep(dash);
            continue;
        }
        held = false;
        if (!skip_comment()) return false;
    }
    flush();
    return true;
}

}  // namespace

bool read_template_file(const std::string& path, std::string& content) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    struct stat info {};
    if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Read straight into the text; a file that grows meanwhile is read to its end.
    constexpr std::size_t kReadBlock = 65536;
    std::size_t size = 0;
    content.resize(static_cast<std::size_t>(info.st_size) + 1);
    for (;;) {
        if (content.size() == size) content.resize(size + kReadBlock);
        const std::size_t got = std::fread(content.data() + size, 1, content.size() - size, file.get());
        size += got;
        if (got == 0) break;
    }
    content.resize(size);
    return !std::ferror(file.get());
}

bool prepare_template_text(Engine& engine, std::string_view content, std::string& text) {
    // The character 0 ends a template.
    content = content.substr(0, content.find('\0'));
    CommentStripper stripper(content, text);
    return stripper.run(engine);
}

bool load_template(Engine& engine, const std::string& path, std::string& text, std::size_t capacity) {
    std::string content;
    if (!read_template_file(path, content)) return false;
    if (!prepare_template_text(engine, content, text)) return false;
    if (capacity != std::string::npos && capacity > 0 && text.size() > capacity - 1) text.resize(capacity - 1);
    return true;
}

}  // namespace kivora
