#include "engine/template/template_runner.h"

#include <cstdio>
#include <memory>

#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/log.h"

namespace kivora {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

void write_header_once(Engine& engine) {
    CgiRequest& request = engine.request;
    if (!request.buffering && !request.header_sent) {
        request.write_header(true);
        request.header_sent = true;
    }
}

}  // namespace

// Until the tag executor is in place a template is served as its own text.
int run_template(Engine& engine, const std::string& path) {
    if (log_enabled(1)) {
        log(1, "Template File is ");
        log(1, path);
        log(1, "\n");
    }
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        log(3, "Error: Open Template Failed\n");
        write_header_once(engine);
        if (!report_error(engine, kErrTemplateOpen)) {
            engine.request.write("Error: Open template file: ");
            engine.request.write(path);
            engine.request.write(" Failed<BR>");
            engine.request.write("Try to provide a correct Template file<BR>");
        }
        return 0;
    }
    write_header_once(engine);
    char block[4096];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, file.get())) > 0)
        engine.request.write(std::string_view(block, got));
    return 1;
}

void run_template_request(Engine& engine) {
    run_template(engine, engine.template_path.value_or(std::string()));
}

}  // namespace kivora
