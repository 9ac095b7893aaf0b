#include "engine/mail/spool.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/log.h"
#include "engine/mail/spool_format.h"
#include "engine/platform/unique_file.h"

namespace kivora {
namespace {

// Replies that mean "not now": the message is tried again after a pause.
constexpr int kRetryReplyCodes[] = {450, 452, 552};

bool is_retry_code(int code) {
    return std::find(std::begin(kRetryReplyCodes), std::end(kRetryReplyCodes), code) != std::end(kRetryReplyCodes);
}

bool is_regular_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Names of the complete messages in the spool, in name order (which is the
// order they were committed in, as long as the numbers have not wrapped).
std::vector<std::string> complete_messages(const std::string& spool) {
    std::vector<std::string> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(spool.c_str()), ::closedir);
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (is_final_spool_name(name) && is_regular_file(spool + "/" + name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct Attempts {
    SmtpSendResult result = SmtpSendResult::Sent;  // with no attempt, a message counts as sent
    bool made = false;                             // at least one attempt was made
};

Attempts send_with_retries(SmtpConnection& connection, const std::string& name, const FlushTiming& timing) {
    Attempts attempts;
    const std::int32_t allowed = config().nbr_retrial;
    for (std::int32_t attempt = 1; attempt <= allowed; ++attempt) {
        attempts.made = true;
        attempts.result = smtp_send_message(connection, name);
        if (attempts.result == SmtpSendResult::Sent) break;
        smtp_reset(connection);
        const bool again = attempts.result == SmtpSendResult::Failed && !connection.broken &&
                           is_retry_code(connection.last_reply_code) && attempt < allowed;
        if (!again) break;
        std::this_thread::sleep_for(timing.retry_pause);
    }
    return attempts;
}

void log_error(const std::string& text) { log(kLogError, text); }

// Files a message that went out (or counts as sent) in MailLogPath.
void file_sent(const std::string& path, const std::string& name, bool transmitted) {
    const std::string& log_dir = config().mail_log_path;
    if (!log_dir.empty() && platform::move_file(path, log_dir + "/" + name)) return;
    if (!log_dir.empty()) log_error("Error: Can't move sent mail " + name + " to " + log_dir + "\n");
    // Left in the spool it would go out again; but a message never transmitted stays.
    if (transmitted) ::unlink(path.c_str());
}

// Files a message that could not be sent in MailErrorPath; without it, it stays.
void file_unsent(const std::string& path, const std::string& name) {
    const std::string& error_dir = config().mail_error_path;
    if (!error_dir.empty() && platform::move_file(path, error_dir + "/" + name)) return;
    log_error("Error: Mail " + name + " could not be sent and stays in the spool\n");
}

// Sends and files one message; false when the connection is no longer usable.
bool flush_message(SmtpConnection& connection, const std::string& spool, const std::string& name,
                   const FlushTiming& timing) {
    const std::string path = spool + "/" + name;
    // Held until the message is filed: another process flushing now skips it.
    const platform::UniqueFd lock = platform::lock_existing_file(path);
    if (!lock.valid()) return true;
    const Attempts attempts = send_with_retries(connection, name, timing);
    if (attempts.result == SmtpSendResult::Sent) {
        file_sent(path, name, attempts.made);
    } else {
        file_unsent(path, name);
    }
    return !connection.broken;
}

}  // namespace

void flush_mail_spool() { flush_mail_spool(FlushTiming{}); }

void flush_mail_spool(const FlushTiming& timing) {
    const std::string spool = config().mail_spool_path;
    if (spool.empty()) return;
    const std::vector<std::string> names = complete_messages(spool);
    if (names.empty()) return;

    SmtpConnection connection;
    const SmtpConnectResult connected = smtp_connect(connection, timing.smtp_timeout);
    if (connected != SmtpConnectResult::Connected) {
        log_error("Error: TCP/IP initialization fail when trying to connect to SMTP server\n");
        smtp_close(connection);
        return;
    }
    for (const std::string& name : names) {
        if (!flush_message(connection, spool, name, timing)) break;
    }
    if (!connection.broken) smtp_quit(connection);
    smtp_close(connection);
}

}  // namespace kivora
