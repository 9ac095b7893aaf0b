#include "engine/template/eval_tags.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>

#include "checker/messages.h"
#include "checker/preparation.h"
#include "checker/template_checker.h"
#include "engine/core/log.h"
#include "engine/expr/char_class.h"
#include "engine/expr/scanner.h"
#include "engine/sys/open_files.h"
#include "engine/sys/paths.h"
#include "engine/template/evaluation.h"
#include "engine/template/substitution.h"
#include "engine/template/template_loader.h"
#include "engine/template/variables.h"

namespace kivora {
namespace {

constexpr std::size_t kCodeCapacity = 8192;  // code buffers of kivEval and of kivCheck's CodeVar

// Where the code of kivEval or kivCheck comes from.
enum class CodeSource {
    None,      // neither code attribute was given
    Variable,  // CodeVar
    File,      // CodeFile
};

enum class ValueReader {
    Value,   // next_value_token
    Signed,  // next_signed_token (a lone sign joins the value behind it)
};

struct CodeAttribute {
    std::string_view name;      // compared without regard to case
    std::string* value;         // receives the value, quotes removed
    std::size_t capacity;       // the value is cut to capacity - 1
    ValueReader reader = ValueReader::Value;
    CodeSource source = CodeSource::None;  // giving it takes the code from there
    bool expand = false;        // #...# references are expanded at once
    bool given = false;
};

// Reads attributes up to and including ">"; the code attribute read last
// decides the source. Unknown tokens are passed over; a known name without
// "=" after it, a failed expansion or the end of the text fail the tag.
bool read_code_attributes(Engine& engine, ExprScanner& scanner, std::span<CodeAttribute> attributes,
                          CodeSource& source) {
    std::string token;
    for (;;) {
        const TokenCode code = scanner.next_value_token(true, token);
        if (code == TokenCode::End) return false;
        if (code == TokenCode::Punctuation && token == ">") return true;
        if (code == TokenCode::StringLiteral) continue;
        CodeAttribute* attribute = nullptr;
        for (CodeAttribute& candidate : attributes) {
            if (!iequals(candidate.name, token)) continue;
            attribute = &candidate;
            break;
        }
        if (attribute == nullptr) continue;
        if (scanner.next_value_token(true, token) == TokenCode::End || token != "=") return false;
        const TokenCode read = attribute->reader == ValueReader::Signed
                                   ? scanner.next_signed_token(false, *attribute->value, attribute->capacity)
                                   : scanner.next_value_token(false, *attribute->value, attribute->capacity);
        if (read == TokenCode::End) return false;
        if (attribute->expand && !substitute_expressions(engine, false, *attribute->value, attribute->capacity))
            return false;
        attribute->given = true;
        if (attribute->source != CodeSource::None) source = attribute->source;
    }
}

void cut_to_capacity(std::string& text, std::size_t capacity) {
    if (capacity > 0 && text.size() > capacity - 1) text.resize(capacity - 1);
}

void append_cut(std::string& out, std::string_view text, std::size_t limit) {
    if (out.size() >= limit) return;
    out.append(text.substr(0, limit - out.size()));
}

// Expands a code file's name and checks that the template may read it.
bool resolve_code_file(Engine& engine, std::string name, std::size_t capacity, std::string& path) {
    if (!substitute_expressions(engine, false, name, capacity)) return false;
    return resolve_file_path(engine, name, path, kReadMode, std::nullopt);
}

// The text of a code file for kivEval, its comments removed. The file is
// read only when it is a regular file: a pipe planted under a mapped
// directory must not hold the request.
bool load_code_file(Engine& engine, const std::string& name, std::string& code) {
    std::string path, content;
    if (!resolve_code_file(engine, name, kCodeCapacity, path)) return false;
    if (!read_regular_file(path, content)) return false;
    if (!prepare_template_text(engine, content, code)) return false;
    cut_to_capacity(code, kCodeCapacity);
    return true;
}

// The code of CodeVar: evaluated (so that a reference yields the code kept
// in a variable), then its doubled '#' reduced.
bool code_from_variable(Engine& engine, const std::string& value, std::string& code) {
    return compute_exp(engine, value, code, kCodeCapacity) >= 0 && unescape_hashes(code, kCodeCapacity);
}

// ---------------------------------------------------------------------------
// kivCheck's message file

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using MessageFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens the checker's message file, replacing it. Without it (a directory,
// no room) the messages are dropped.
MessageFile open_message_file(const std::string& path) {
    const platform::UniqueFd fd = open_regular_file(path, OpenMode::Write);
    if (!fd.valid()) {
        if (log_enabled(kLogWarning)) log(kLogWarning, "Warning: Check result file " + path + " can not be opened\n");
        return nullptr;
    }
    const int own = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    MessageFile file(::fdopen(own, "w"));
    if (!file) ::close(own);
    return file;
}

// Checks a template file. Like the checker's own file check, but the file
// is read only when it is a regular file.
int check_code_file(const std::string& path, std::FILE* sink) {
    std::string content, prepared;
    if (!read_regular_file(path, content)) {
        if (sink != nullptr) std::fwrite(checker::msg::kOpenFailed.data(), 1, checker::msg::kOpenFailed.size(), sink);
        return 0;
    }
    if (!prepare_template_text(std::string_view(content), prepared)) return 0;
    return TemplateChecker(sink).check_prepared_text(prepared);
}

// The code of kivCheck's CodeVar: its references expanded and its doubled
// '#' reduced; it is not evaluated.
bool prepare_code_value(Engine& engine, const std::string& value, std::string& code) {
    code = value;
    cut_to_capacity(code, kCodeCapacity);
    return substitute_expressions(engine, false, code, kCodeCapacity) && unescape_hashes(code, kCodeCapacity);
}

}  // namespace

BlockResult kiv_eval(TagCall& call) {
    Engine& engine = call.engine;
    std::string code_var, code_file, ret;
    std::array attributes{
        CodeAttribute{"CodeVar", &code_var, kCodeCapacity, ValueReader::Signed, CodeSource::Variable},
        CodeAttribute{"CodeFile", &code_file, kCodeCapacity, ValueReader::Value, CodeSource::File},
        CodeAttribute{"Ret", &ret, kValueCapacity},
    };
    CodeSource source = CodeSource::None;
    if (!read_code_attributes(engine, call.scanner, attributes, source)) return BlockResult::Failed;

    std::string code;
    switch (source) {
        case CodeSource::None:
            return BlockResult::Failed;
        case CodeSource::Variable:
            if (!code_from_variable(engine, code_var, code)) return BlockResult::Failed;
            break;
        case CodeSource::File:
            if (!load_code_file(engine, code_file, code)) return BlockResult::Failed;
            break;
    }
    std::string result;
    if (compute_exp(engine, code, result, kCodeCapacity) < 0) return BlockResult::Failed;
    if (!ret.empty() && !set_variable_ref(engine, ret, result)) return BlockResult::Failed;
    return BlockResult::Completed;
}

// The tag succeeds whatever the checker finds; RetVar says whether the check
// reached the end of the code ("1", also when it wrote messages) or not.
BlockResult kiv_check(TagCall& call) {
    Engine& engine = call.engine;
    std::string code_var, code_file, ret_file, ret_var;
    std::array attributes{
        CodeAttribute{"CodeVar", &code_var, kValueCapacity, ValueReader::Signed, CodeSource::Variable},
        CodeAttribute{"CodeFile", &code_file, kValueCapacity, ValueReader::Value, CodeSource::File},
        CodeAttribute{"RetFile", &ret_file, kValueCapacity, ValueReader::Value, CodeSource::None, true},
        CodeAttribute{"RetVar", &ret_var, kValueCapacity},
    };
    CodeSource source = CodeSource::None;
    if (!read_code_attributes(engine, call.scanner, attributes, source)) return BlockResult::Failed;

    MessageFile messages;
    if (attributes[2].given) {
        std::string path;
        if (!resolve_file_path(engine, ret_file, path, kWriteMode, std::nullopt)) return BlockResult::Failed;
        messages = open_message_file(path);
    }

    int result = 0;
    switch (source) {
        case CodeSource::File: {
            std::string path;
            if (!resolve_code_file(engine, code_file, kValueCapacity, path)) return BlockResult::Failed;
            result = check_code_file(path, messages.get());
            break;
        }
        case CodeSource::Variable: {
            std::string code;
            if (!prepare_code_value(engine, code_var, code)) return BlockResult::Failed;
            result = TemplateChecker(messages.get()).check_prepared_text(code);
            break;
        }
        case CodeSource::None:  // no code: the empty text is checked
            result = TemplateChecker(messages.get()).check_prepared_text({});
            break;
    }
    if (!ret_var.empty() && !set_variable_ref(engine, ret_var, result == 1 ? "1" : "0")) return BlockResult::Failed;
    return BlockResult::Completed;
}

bool unescape_hashes(std::string& text, std::size_t capacity) {
    const std::size_t limit = kExpandedTextCapacity - 1;
    std::string work;
    work.reserve(text.size());
    ExprScanner scanner(text);
    scanner.hash_mode = 1;  // "##" reads as the token "#"
    std::string token;
    while (scanner.next_token(token) != TokenCode::End) {
        append_cut(work, scanner.white_space(), limit);
        append_cut(work, token, limit);
    }
    append_cut(work, scanner.white_space(), limit);
    cut_to_capacity(work, capacity);
    text = std::move(work);
    return true;
}

}  // namespace kivora
