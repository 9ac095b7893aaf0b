/*
 * Renders the mail header attributes and feeds them to the spool writer in a fixed order: the
 * from, to, subject and cc fields begin the message, then the attachment path, then the send mode.
 * A failure while rendering the first four fields returns false without touching the spool. A
 * failed spool call reports kErrMailSpool, and it or any later rendering failure clears the
 * spool's open path, so that message is never sent.
 */
#include "engine/mail/email_header.h"

#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/log.h"

namespace kivora {
namespace {

bool render_field(MailHeaderHost& host, const std::optional<std::string>& raw, std::size_t capacity,
                  std::string& out) {
    out.clear();
    if (!raw) return true;
    if (!host.render(*raw, capacity, out)) return false;
    // The host promises capacity - 1 characters; this cut keeps that limit whichever host is used.
    if (out.size() >= capacity) out.resize(capacity - 1);
    return true;
}

// Gives the message up; its temporary file is never sent.
bool abandon(SpoolState& spool) {
    spool.open_path.clear();
    return false;
}

// A spool write failed: the page says so.
bool spool_failed(Engine& engine, SpoolState& spool) {
    report_error(engine, kErrMailSpool);
    return abandon(spool);
}

}  // namespace

bool email_header(Engine& engine, SpoolState& spool, const MailHeader& header, MailHeaderHost& host) {
    std::string from, to, subject, cc;
    if (!render_field(host, header.from, kMailFromCapacity, from) ||
        !render_field(host, header.to, kMailToCapacity, to) ||
        !render_field(host, header.subject, kMailSubjectCapacity, subject) ||
        !render_field(host, header.cc, kMailCcCapacity, cc))
        return false;
    if (!spool_begin(spool, from, to, cc, subject)) return spool_failed(engine, spool);

    std::string attach;
    if (!render_field(host, header.attach, kMailAttachCapacity, attach)) return abandon(spool);
    std::string physical;
    // A name that does not resolve leaves physical empty, which goes to the spool exactly like no
    // attachment at all.
    if (!attach.empty()) physical = host.resolve_for_reading(attach).value_or(std::string());
    if (!spool_attach(spool, physical)) return spool_failed(engine, spool);

    std::string send_mode;
    if (!render_field(host, header.send_mode, kMailSendModeCapacity, send_mode)) return abandon(spool);
    if (!spool_send_mode(spool, send_mode)) return spool_failed(engine, spool);

    log(kLogTrace, "out email_header\n");
    return true;
}

}  // namespace kivora
