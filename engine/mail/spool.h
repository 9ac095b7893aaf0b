#pragma once
// Sending the outgoing mail spool at the end of the process.
//
// Every complete message in MailSpoolPath ("mail*.txt", by name) is sent over
// one SMTP connection, up to NbrRetrial attempts each; a message refused with
// 450, 452 or 552 is tried again after a pause. A sent message is filed in
// MailLogPath, one that could not be sent in MailErrorPath, under its name.
//
// A message that was not sent is never deleted:
//   - without MailErrorPath (or when it cannot be filed there) it stays in the
//     spool, and the next process's flush tries it again;
//   - when the connection breaks (a time-out, the server going away) the
//     message in progress is filed as not sent and the ones after it stay in
//     the spool untouched, so one dead server costs one time-out, not one per
//     message.
// A sent message is removed from the spool even without MailLogPath (or when
// it cannot be filed there), since leaving it would send it again. With
// NbrRetrial 0 or less nothing is sent and every message counts as sent: it is
// filed in MailLogPath, or stays in the spool without one.
//
// Concurrent processes flush the same spool: each message is locked while it
// is sent and filed, and a message locked by another process is left to it,
// so no message goes out twice.
#include <chrono>

#include "engine/mail/smtp_client.h"

namespace kivora {

// Pause before another attempt at a message the server refused for now.
inline constexpr std::chrono::milliseconds kRetryPause{10000};

struct FlushTiming {
    std::chrono::milliseconds smtp_timeout = kSmtpTimeout;
    std::chrono::milliseconds retry_pause = kRetryPause;
};

// Sends every spooled message; called once at the end of the process.
void flush_mail_spool();
// The same with other waits (tests).
void flush_mail_spool(const FlushTiming& timing);

}  // namespace kivora
