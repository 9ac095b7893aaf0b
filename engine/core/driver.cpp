/*
 * Runs one CGI request from start to finished page. run_request initialises the request, then
 * applies every submitted variable to the Engine. Steering names such as "datasource", "action" or
 * "template" set request settings, and a template name also sets script permissions and is
 * resolved to a path. That path then picks the route: a path without ".kvt" is copied out
 * unchanged, while a template first has its form fields validated and then runs or inserts or
 * updates. The configured echo sections follow and the variables are cleared. Variables must be
 * instantiated before the route is chosen, because template_path only comes from them.
 */
#include "engine/core/driver.h"

#include <cstdio>
#include <memory>

#include "engine/cgi/validation.h"
#include "engine/core/clock.h"
#include "engine/core/config.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/log.h"
#include "engine/core/served_files.h"
#include "engine/db/form_dml.h"
#include "engine/db/sql_echo.h"
#include "engine/expr/char_class.h"
#include "engine/expr/scanner.h"
#include "engine/template/template_path.h"
#include "engine/template/template_runner.h"

namespace kivora {
namespace {

constexpr std::size_t kEchoWorkChars = 255;  // each echo section is formatted into 256 bytes

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The request settings a submitted variable of that name stores.
std::optional<std::string>* setting_for(Engine& engine, std::string_view name) {
    struct Setting {
        std::string_view name;
        std::optional<std::string> Engine::*member;
    };
    // Names are matched without case and the first match wins; each entry points at the Engine
    // member that stores the value.
    static constexpr Setting kSettings[] = {
        {"datasource", &Engine::datasource},   {"tablename", &Engine::tablename},
        {"username", &Engine::user_name},      {"nextpage", &Engine::nextpage},
        {"tableowner", &Engine::tableowner},   {"tablequalifier", &Engine::tablequalifier},
        {"formfields", &Engine::formfields},
    };
    for (const Setting& setting : kSettings)
        if (iequals(setting.name, name)) return &(engine.*setting.member);
    return nullptr;
}

void apply_action(Engine& engine, std::string_view value) {
    if (iequals(value, "insert")) engine.action = RequestAction::Insert;
    else if (iequals(value, "update")) engine.action = RequestAction::Update;
    else if (iequals(value, "query")) engine.action = RequestAction::Query;
}

// The raw name is stored before permissions are applied and is then overwritten by the resolved
// path, which also gives the template directory.
void apply_template_name(Engine& engine, const std::string& value) {
    engine.template_path = value;
    apply_script_permissions(engine, value);
    std::string path = resolve_template_path(engine, value);
    engine.template_path = path;
    compute_template_dir(engine, path);
}

// "currentdate()" and its two siblings stand for the moment of the request.
bool replace_current_moment(std::string& value) {
    if (iequals(value, "currentdate()")) value = local_date_text();
    else if (iequals(value, "currenttime()")) value = local_time_text();
    else if (iequals(value, "currentdatetime()")) value = local_datetime_text();
    else return false;
    return true;
}

// A value "cgi.NAME" is replaced by that CGI variable. False when the value has
// no tokens, or names no CGI variable.
bool replace_cgi_reference(Engine& engine, std::string& value) {
    // For "cgi.REMOTE_ADDR" the tokens are "cgi", "." and "REMOTE_ADDR". Any other shape, such as
    // "cgi" alone or "abc", returns true and leaves the value as it was. An empty value returns
    // false.
    ExprScanner scanner(value);
    std::string first, second, third;
    if (scanner.next_token(first) == TokenCode::End) return false;
    if (!iequals(first, "cgi")) return true;
    if (scanner.next_token(second) == TokenCode::End || second != ".") return true;
    if (scanner.next_token(third) == TokenCode::End) return true;
    std::string cgi_value;
    if (!engine.request.get_cgi_variable(third, cgi_value)) return false;
    value = std::move(cgi_value);
    return true;
}

void write_echo_line(Engine& engine, const char* format, long value) {
    char text[kEchoWorkChars + 1];
    // snprintf cuts any formatted line longer than 255 characters, so an over-long line loses its
    // end.
    std::snprintf(text, sizeof text, format, value);
    engine.request.write(text);
}

// start_ms comes from run_request, so the time shown covers the whole request up to the echo,
// including the template run.
void echo_block(Engine& engine, std::int64_t start_ms) {
    const ServerConfig& cfg = config();
    if (cfg.echo_time)
        write_echo_line(engine, "<HR><BR><B>Execution Time:</B><BR> %ld milliseconds<BR>\n",
                        static_cast<long>(process_clock_ms() - start_ms));
    if (cfg.echo_time_sql) {
        write_echo_line(engine, "<HR><BR><B>ODBC Connection Time:</B><BR> %ld milliseconds<BR>\n",
                        engine.connect_time_ms);
        write_echo_line(engine, "<HR><BR><B>SQL Execution Time:</B><BR> %ld milliseconds<BR>\n",
                        engine.sql_time_ms);
    }
    if (cfg.echo_sql) write_sql_echo(engine);
    if (cfg.echo_cgi || cfg.echo_form) {
        engine.request.write("<HR><BR><B>Parameters</B><BR>\n");
        if (cfg.echo_cgi) engine.request.echo_cgi_variables();
        if (cfg.echo_form) {
            engine.request.echo_submitted_variables();
            engine.request.echo_cookies();
        }
    }
}

void log_time_line(const char* label) {
    log(1, label);
    log_time_of_day();
}

// The match is case-insensitive and may sit anywhere in the path, so "a.KVT.txt" counts. No path
// at all gives false, which sends the request down the plain-file route.
bool contains_kvt(const std::optional<std::string>& path) {
    if (!path) return false;
    std::string_view text = *path;
    for (std::size_t i = 0; i + 4 <= text.size(); ++i)
        if (iequals(text.substr(i, 4), ".kvt")) return true;
    return false;
}

void run_form_action(Engine& engine) {
    CgiRequest& request = engine.request;
    // Output produced during validation is held back. On failure the header is written before the
    // flush so that it comes first.
    request.buffering = true;
    bool valid = validate_form_fields(engine);
    request.buffering = false;
    if (!valid) {
        request.write_header(true);
        request.flush();
        request.write_html_end();
        log(3, "Error: Form variable's Semantic Checking Failed\n");
        return;
    }
    log(1, "Form variable's Semantic Checking Finished\n");
    switch (engine.action) {
        case RequestAction::RunTemplate:
        case RequestAction::Query:
            run_template_request(engine);
            break;
        case RequestAction::Insert:
        case RequestAction::Update:
            request.write_header(true);
            // The next page is shown only when the insert or update succeeds.
            if (Form_DML(engine, engine.action)) show_next_page(engine);
            break;
    }
    log_time_line("CGI ending time=");
}

}  // namespace

bool apply_form_variable(Engine& engine, std::size_t slot) {
    // Settings see the value as submitted; the replacements below are for templates.
    const std::string name = engine.request.submitted[slot].name;
    const std::string submitted_value = engine.request.submitted[slot].value;
    if (auto* setting = setting_for(engine, name)) *setting = submitted_value;
    else if (iequals(name, "action")) apply_action(engine, submitted_value);
    else if (iequals(name, "template") || iequals(name, "script") || iequals(name, "code"))
        apply_template_name(engine, submitted_value);

    std::string value = submitted_value;
    // Date and time words are checked first, so a "currentdate()" value is never treated as a
    // "cgi." reference.
    if (replace_current_moment(value)) {
        engine.request.submitted[slot].value = std::move(value);
        return true;
    }
    bool ok = replace_cgi_reference(engine, value);
    engine.request.submitted[slot].value = std::move(value);
    return ok;
}

void instantiate_form_variables(Engine& engine) {
    // The result of each slot is ignored, so a failed "cgi." lookup never stops the later slots.
    for (std::size_t slot = 0; slot < engine.request.submitted.size(); ++slot) apply_form_variable(engine, slot);
}

bool all_fields_present(const Engine& engine, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        bool found = false;
        for (const NameValue& pair : engine.request.submitted) {
            // Only the first submitted variable with that name decides; a later duplicate with a
            // value does not count. An empty names list gives true.
            if (iequals(pair.name, name)) {
                found = !pair.value.empty();
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

bool send_plain_file(Engine& engine, const std::string& path) {
    if (path.empty()) return false;
    // Only files inside the template directories are copied; any other path is logged and refused
    // like a file that cannot be opened.
    if (!inside_template_directories(path)) {
        if (log_enabled(kLogError)) log(kLogError, "Error: plain file outside the template directories: " + path + "\n");
        return false;
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    char block[4096];
    std::size_t got;
    // The file is copied in 4096-byte blocks. A read error simply ends the loop, and the function
    // still returns true.
    while ((got = std::fread(block, 1, sizeof block, file.get())) > 0)
        engine.request.write(std::string_view(block, got));
    return true;
}

void end_request_cleanup(Engine& engine) {
    engine.variables.clear();
}

void run_request(Engine& engine) {
    const std::int64_t start_ms = process_clock_ms();
    // The start time is taken before the check of log_level, so the echo timing also works while
    // logging is off.
    if (config().log_level != 0) log_time_line("CGI starting time=");

    CgiRequest& request = engine.request;
    if (!request.init()) {
        request.write_header(true);
        request.write("CGI Initialization fail<BR>");
        log(3, "Error:CGI Initialization fail\n");
        request.write_html_end();
    } else {
        log(1, "CGI Initialization Finished\n");
        instantiate_form_variables(engine);
        log(1, "Form variable's Instantiation Finished\n");
        bool echo = true;
        if (!contains_kvt(engine.template_path)) {
            request.buffering = false;
            // A missing template path becomes an empty string, which send_plain_file refuses at
            // once, so the error page below is produced.
            if (!send_plain_file(engine, engine.template_path.value_or(std::string()))) {
                request.write_header(true);
                if (!report_error(engine, kErrTemplateOpen)) request.write("No Template file specified<BR>");
                request.write_html_end();
                echo = false;
            }
        } else {
            run_form_action(engine);
        }
        // The echo sections are left out only when the request ended on the no-template error
        // page.
        if (echo) echo_block(engine, start_ms);
    }
    // Cleanup runs on every path, including a failed initialisation.
    end_request_cleanup(engine);
    log(1, "---End All---\n");
}

}  // namespace kivora
