#pragma once
// The outgoing mail spool.

namespace kivora {

// Sends every spooled message; called once at the end of the process.
void flush_mail_spool();

}  // namespace kivora
