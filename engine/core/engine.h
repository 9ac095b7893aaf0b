#pragma once
// The per-request context. One Engine lives for the whole run of one kvrcgi
// process; every tag, lookup and service receives it explicitly.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/cgi/request.h"
#include "engine/db/db_state.h"
#include "engine/mail/spool_writer.h"
#include "engine/platform/unique_file.h"
#include "engine/sys/open_files.h"
#include "engine/template/variable_store.h"

namespace kivora {

// What the request does, from the submitted variable "action".
enum class RequestAction : int {
    RunTemplate = -1,
    Insert = 1,
    Update = 2,
    Query = 10,
};

struct Engine {
    Engine() = default;
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // What the running template may do (untrusted-script list).
    bool permit_file_read = true;
    bool permit_file_write = true;
    bool permit_database = true;
    bool permit_run = true;
    bool permit_mail = true;

    bool report_undefined = true;  // an undefined plain variable gives page "10810"
    bool error_reported = false;   // an error section was produced: no generic "12080"
    bool quiet_lookup = false;     // a failed lookup does not count as undefined
    bool aborted = false;          // kivAbort ended the run

    // Nesting of the template being executed, bounded by the block executor so
    // that deep or recursive templates fail cleanly instead of exhausting the stack.
    int block_depth = 0;    // blocks being executed (includes count their own)
    int include_depth = 0;  // kivInclude runs in progress

    std::int32_t transaction_state = 0;
    std::int32_t print_mode = 1;
    std::int32_t print_row_limit = -1;
    std::int32_t output_mode = 0;  // 1 while kivPrint/kivMail runs, 2 while kivPrintTable runs

    VariableStore variables;

    std::int32_t sql_time_ms = 0;
    std::int32_t connect_time_ms = 0;
    std::string template_dir;  // directory of the running template

    // Request settings from the submitted steering variables.
    std::optional<std::string> user_name;
    std::optional<std::string> datasource;
    std::optional<std::string> tablename;
    std::optional<std::string> template_path;
    std::optional<std::string> nextpage;
    std::optional<std::string> tableowner;
    std::optional<std::string> tablequalifier;
    std::optional<std::string> formfields;
    RequestAction action = RequestAction::RunTemplate;

    std::vector<std::string> sql_echo;  // statements kept for the EchoSQL block
    CgiRequest request;
    std::string current_query_name;
    std::optional<std::string> location_text;  // complete redirect header
    std::optional<std::string> cookie_text;    // collected Set-Cookie lines

    DbState db;  // queries, print levels, table settings, transaction (engine/db)
    SpoolState mail_spool;  // the message a kivMail level is writing

    // Sockets kivSocketOpen connected (engine/sys). The template holds each as
    // its decimal descriptor number; only numbers found here are acted on.
    std::vector<platform::UniqueFd> sockets;

    // Files the template opened, in the order of opening (engine/sys). Declared
    // last so that it is destroyed first: every file still open is closed and
    // logged while the rest of the Engine is intact.
    OpenFiles files;
};

}  // namespace kivora
