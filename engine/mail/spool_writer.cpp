/*
 * Writes a message into the spool in steps. spool_begin claims a free tmp name and writes the
 * first four fields, spool_attach and spool_send_mode append the fifth and sixth,
 * spool_append_body adds body bytes, and spool_commit renames the file to a free mail name. The
 * calls must come in that order for the reader to find six fields before the body.
 * SpoolState::open_path is the only state carried between calls. It is cleared on commit and when
 * a write fails, in which case the file is removed. Two process-wide counters set where each
 * search for a free number starts.
 */
#include "engine/mail/spool_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "engine/core/config.h"
#include "engine/mail/spool_format.h"
#include "engine/platform/unique_file.h"

namespace kivora {
namespace {

constexpr mode_t kSpoolFileMode = 0644;

// Process-wide: where the search for the next free name starts.
long g_next_temp_number = 1;
long g_next_final_number = 1;

std::string in_directory(const std::string& directory, const std::string& name) {
    return directory + "/" + name;
}

// Marks the numbers of the files kept in `directory` ("*NNNNNN.txt"). A
// directory that is not configured or cannot be read holds none.
void mark_numbers_in(const std::string& directory, std::vector<bool>& used) {
    if (directory.empty()) return;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get())) {
        const long number = spool_number_of(entry->d_name);
        // Numbers outside 1..kSpoolNumberMax are ignored, so used needs kSpoolNumberMax + 1 slots,
        // with index 0 unused.
        if (number >= 1 && number <= kSpoolNumberMax) used[static_cast<std::size_t>(number)] = true;
    }
}

// Gives up the open message after a failed write: an incomplete message must
// never be committed.
bool discard(SpoolState& spool, platform::UniqueFd& file) {
    file.close();
    ::unlink(spool.open_path.c_str());
    // Clearing the path makes later appends and spool_commit return false instead of touching a
    // removed name.
    spool.open_path.clear();
    return false;
}

bool write_or_discard(SpoolState& spool, platform::UniqueFd& file, std::string_view bytes) {
    // A failed close is treated like a failed write.
    if (!platform::write_all(file.get(), bytes) || !file.close()) return discard(spool, file);
    return true;
}

bool append_to_open_message(SpoolState& spool, std::string_view bytes) {
    if (spool.open_path.empty()) return false;
    // The file is reopened for each piece, and O_APPEND puts every write at the current end; a
    // failed open returns false but keeps both the file and open_path.
    platform::UniqueFd file(::open(spool.open_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!file.valid()) return false;
    return write_or_discard(spool, file, bytes);
}

bool append_field_to_open_message(SpoolState& spool, std::string_view value) {
    std::string bytes;
    if (!append_spool_field(bytes, value)) return false;
    return append_to_open_message(spool, bytes);
}

}  // namespace

bool spool_begin(SpoolState& spool, std::string_view from, std::string_view to, std::string_view cc,
                 std::string_view subject) {
    // Cleared first, so after any failure below no earlier path remains to append to or commit; an
    // earlier file is not removed.
    spool.open_path.clear();
    const std::string& directory = config().mail_spool_path;
    if (directory.empty()) return false;
    std::string header;
    // The header is built in full before a name is claimed, so an overlong field fails without
    // creating a file.
    for (std::string_view field : {from, to, cc, subject}) {
        if (!append_spool_field(header, field)) return false;
    }
    for (long tries = 0; tries < kSpoolNumberMax; ++tries) {
        const long number = g_next_temp_number;
        // The counter advances before the claim: with the counter at 5 and tmp000005.txt present,
        // the loop moves on to 6, and the next message starts its search there.
        g_next_temp_number = next_spool_number(number);
        const std::string path = in_directory(directory, spool_file_name(kSpoolTempPrefix, number));
        platform::UniqueFd file;
        switch (platform::claim_file(path, file, kSpoolFileMode)) {
        case platform::ClaimResult::Taken:
            continue;
        case platform::ClaimResult::Failed:
            return false;
        case platform::ClaimResult::Claimed:
            spool.open_path = path;
            // If writing the header fails, the claimed file is removed and open_path cleared.
            return write_or_discard(spool, file, header);
        }
    }
    return false;
}

// Each value goes in as a length-prefixed field, like the header fields.
bool spool_attach(SpoolState& spool, std::string_view path) { return append_field_to_open_message(spool, path); }

bool spool_send_mode(SpoolState& spool, std::string_view mode) { return append_field_to_open_message(spool, mode); }

bool spool_append_body(SpoolState& spool, std::string_view text) { return append_to_open_message(spool, text); }

// Both searches restart at 1; names already in use are still skipped by the claim and rename
// checks.
void restart_spool_numbering() {
    g_next_temp_number = 1;
    g_next_final_number = 1;
}

bool spool_commit(SpoolState& spool) {
    const ServerConfig& settings = config();
    if (spool.open_path.empty() || settings.mail_spool_path.empty()) return false;
    // Numbers still carried by sent or failed messages are not given out again,
    // so that filing a message never replaces an older one of the same number.
    std::vector<bool> kept(static_cast<std::size_t>(kSpoolNumberMax) + 1, false);
    mark_numbers_in(settings.mail_log_path, kept);
    mark_numbers_in(settings.mail_error_path, kept);
    // With the counter at 7 and mail000007.txt in the log directory, 7 is skipped and 8 tried; a
    // rename refused as Taken also moves on.
    for (long tries = 0; tries < kSpoolNumberMax; ++tries) {
        const long number = g_next_final_number;
        g_next_final_number = next_spool_number(number);
        if (kept[static_cast<std::size_t>(number)]) continue;
        const std::string path =
            in_directory(settings.mail_spool_path, spool_file_name(kSpoolFinalPrefix, number));
        switch (platform::rename_no_replace(spool.open_path, path)) {
        case platform::ClaimResult::Taken:
            continue;
        case platform::ClaimResult::Failed:
            return false;
        case platform::ClaimResult::Claimed:
            spool.open_path.clear();
            return true;
        }
    }
    // When every number is kept or taken, the message stays under its tmp name and open_path stays
    // set.
    return false;
}

}  // namespace kivora
