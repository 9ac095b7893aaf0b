/*
 * Implements the kivMail tag by running the print machinery with mail hooks. Each message is begun
 * by rendering the level's header against the current row, body text is appended to the spool, and
 * an open message is committed when the level finishes. All three hooks share engine.mail_spool
 * and must be installed on engine.db before kivPrint runs.
 */
#include "engine/mail/mail_tag.h"

#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/log.h"
#include "engine/db/print.h"
#include "engine/mail/email_header.h"
#include "engine/mail/spool_writer.h"
#include "engine/sys/paths.h"

namespace kivora {
namespace {

// Renders header fields with the print machinery and resolves the attachment
// through the logical file paths.
class RowHeaderHost final : public MailHeaderHost {
public:
    RowHeaderHost(Engine& engine, const PrintRow& row) : engine_(engine), row_(row) {}

    bool render(std::string_view raw, std::size_t capacity, std::string& out) override {
        // This renderer reports no failure, so email_header never takes its rendering-failure path
        // with this host.
        replace_field_var(engine_, true, raw, row_, out, capacity);
        return true;
    }
    std::optional<std::string> resolve_for_reading(std::string_view logical_path) override {
        std::string physical;
        if (!resolve_file_path(engine_, logical_path, physical, kReadMode, std::nullopt)) return std::nullopt;
        return physical;
    }

private:
    Engine& engine_;
    const PrintRow& row_;
};

bool start_message(Engine& engine, PrintGroup& level, const PrintRow& row) {
    RowHeaderHost host(engine, row);
    return email_header(engine, engine.mail_spool, level.mail_header, host);
}

bool append_to_message(Engine& engine, std::string_view text) {
    if (spool_append_body(engine.mail_spool, text)) return true;
    report_error(engine, kErrMailSpool);
    return false;
}

void finish_message(Engine& engine, PrintGroup&) {
    // open_path is empty when no message was begun or email_header gave it up, so nothing is
    // committed then; a failed commit reports kErrMailSpool.
    if (!engine.mail_spool.open_path.empty() && !spool_commit(engine.mail_spool))
        report_error(engine, kErrMailSpool);
}

}  // namespace

bool kiv_mail(Engine& engine, ExprScanner& scanner, std::string_view) {
    if (!engine.permit_mail) {
        report_error(engine, kErrMailDisabled);
        log(kLogError, "Error: KivMail Operation is disabled\n");
        return false;
    }
    engine.db.hooks.mail = {start_message, append_to_message, finish_message};
    return kivPrint(engine, scanner, true);
}

}  // namespace kivora
