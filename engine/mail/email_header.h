#pragma once
// Starting a message of a kivMail level: its header fields rendered against
// the current row and written into a new spool file.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/engine.h"
#include "engine/db/db_state.h"
#include "engine/mail/spool_writer.h"

namespace kivora {

// Room for each rendered field, terminator included.
inline constexpr std::size_t kMailFromCapacity = 1024;
inline constexpr std::size_t kMailToCapacity = 1024;
inline constexpr std::size_t kMailSubjectCapacity = 1024;
inline constexpr std::size_t kMailCcCapacity = 4096;
inline constexpr std::size_t kMailAttachCapacity = 256;
inline constexpr std::size_t kMailSendModeCapacity = 512;

// What starting a message needs from the print machinery and the file paths.
class MailHeaderHost {
public:
    virtual ~MailHeaderHost() = default;
    // Renders a raw attribute text against the current row into `out`, cut to
    // capacity - 1 characters. False when rendering fails (already reported).
    virtual bool render(std::string_view raw, std::size_t capacity, std::string& out) = 0;
    // The physical path of a logical path opened for reading without a
    // password; std::nullopt when it does not resolve.
    virtual std::optional<std::string> resolve_for_reading(std::string_view logical_path) = 0;
};

// The level's MailHeader holds the attributes as written in the tag; an
// absent one renders as "". Renders from, to, subject and cc and begins a
// message with them; then the
// attachment (a name that does not resolve is no attachment) and the send
// mode. A spool write that fails reports "10230". False on any failure; the
// message is then not open.
bool email_header(Engine& engine, SpoolState& spool, const MailHeader& header, MailHeaderHost& host);

}  // namespace kivora
