#include "engine/template/template_runner.h"

#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/log.h"
#include "engine/expr/scanner.h"
#include "engine/template/block_executor.h"
#include "engine/template/template_loader.h"

namespace kivora {
namespace {

void log_line(int level, std::string_view label, std::string_view text) {
    if (!log_enabled(level)) return;
    std::string message(label);
    message.append(text).append("\n");
    log(level, message);
}

// The header goes out before the first page text of an unbuffered run. A
// buffered run keeps its page, and run_template_request writes the header
// that the run decided.
void write_header_once(Engine& engine) {
    CgiRequest& request = engine.request;
    if (request.buffering || request.header_sent) return;
    request.write_header(true);
    request.header_sent = true;
}

void report_open_failure(Engine& engine, const std::string& path) {
    log(kLogError, "Error: Open Template Failed\n");
    write_header_once(engine);
    if (report_error(engine, kErrTemplateOpen)) return;
    engine.request.write("Error: Open template file: " + path + " Failed<BR>");
    engine.request.write("Try to provide a correct Template file<BR>");
}

void report_failed_run(Engine& engine) {
    if (!engine.aborted && !engine.error_reported) report_error(engine, kErrTemplateRunFailed);
}

// The header of a buffered run: the redirect alone, or the content type with
// the cookie lines, or the content type.
void write_decided_header(Engine& engine) {
    CgiRequest& request = engine.request;
    if (engine.location_text) {
        request.write(*engine.location_text);
        engine.location_text.reset();
    } else if (engine.cookie_text) {
        request.write_header(false);
        request.write(*engine.cookie_text);
        engine.cookie_text.reset();
        request.write("\n");
    } else {
        request.write_header(true);
    }
    request.header_sent = true;
}

}  // namespace

int run_template(Engine& engine, const std::string& path) {
    log_line(kLogTrace, "Template File is ", path);
    std::string content;
    if (!read_template_file(path, content)) {
        report_open_failure(engine, path);
        return 0;
    }
    std::string text;
    if (!prepare_template_text(engine, content, text)) {
        // A comment that never closes: the template does not run.
        log_line(kLogError, "Error: template ends inside a comment or a comment opening: ", path);
        write_header_once(engine);
        report_failed_run(engine);
        return 0;
    }
    content = std::string();  // the text is all the run needs
    log_line(kLogTrace, "Loaded template file: ", path);
    write_header_once(engine);

    engine.aborted = false;
    ExprScanner scanner;
    const BlockResult result = execute_block(engine, scanner, text, kOutputOn);
    if (result == BlockResult::Failed) report_failed_run(engine);
    return static_cast<int>(result);
}

void run_template_request(Engine& engine) {
    run_template(engine, engine.template_path.value_or(std::string()));
    CgiRequest& request = engine.request;
    if (!request.buffering) return;
    request.buffering = false;
    write_decided_header(engine);
    request.flush();
}

}  // namespace kivora
