/*
 * Builds a plain-text notification about one error section and hands it to the mail spool. After
 * the configuration check, the spool calls run in a fixed order: begin, attach, send mode, one
 * append per body piece, then commit. A failing step returns early, so the message is never
 * committed.
 */
#include "engine/core/notification.h"

#include <string>

#include "engine/core/config.h"
#include "engine/mail/spool_writer.h"

namespace kivora {

void notify_administrator(Engine&, std::string_view code, std::string_view explanation,
                          std::string_view troubleshooting) {
    const ServerConfig& settings = config();
    // Both the LogSendEmail switch and a non-empty AdminEmail are needed, or nothing is spooled.
    if (settings.log_send_email == 0 || settings.admin_email.empty()) return;

    const std::string& address = server_address();
    // The server address appears in the sender name, the subject and the first body line.
    const std::string sender = "KivoraServer at IP: " + address;
    const std::string subject =
        " Kivora Auto Notification: Error " + std::string(code) + " occured at Server IP: " + address;
    // The pieces are appended in this order with no separators added, so the line ends must be
    // inside the pieces.
    const std::string_view body[] = {
        "This is an automatic email sent by Kivora Server at IP ",
        address,
        ", as\nspecified by your Kivora Server configuration file (kvrsvr.ini).\n\n",
        "The following Kivora Error has occurred:\n\n",
        "Error Code = ",
        code,
        "\nExplanation = ",
        explanation,
        "\nTroubleshooting Information = ",
        troubleshooting,
    };

    // A message of its own: a kivMail message being written at the same time is not disturbed.
    SpoolState spool;
    if (!spool_begin(spool, sender, settings.admin_email, "", subject) || !spool_attach(spool, "") ||
        !spool_send_mode(spool, ""))
        return;
    for (std::string_view text : body) {
        if (!spool_append_body(spool, text)) return;
    }
    // The commit result is ignored; the error section has been written already.
    spool_commit(spool);
}

}  // namespace kivora
