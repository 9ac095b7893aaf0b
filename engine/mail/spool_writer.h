// Writing mail messages into the spool directory (MailSpoolPath).
//
// A message is begun (its header fields), given an attachment and a send mode,
// filled with body text piece by piece, and committed. Until the commit its
// file has a temporary name that the spool flush never picks up; the commit
// renames it to its final name, and from then on any process's flush sends it.
//
//   SpoolState spool;
//   spool_begin(spool, from, to, cc, subject) && spool_attach(spool, "") &&
//   spool_send_mode(spool, "") && spool_append_body(spool, text) && spool_commit(spool);
//
// Each call opens the file, writes and closes it again; nothing stays open
// between calls. A write that fails deletes the unfinished message.
#pragma once

#include <string>
#include <string_view>

namespace kivora {

// The message being written: the path of its temporary spool file, empty when
// no message is open.
struct SpoolState {
    std::string open_path;
};

// Claims a new temporary spool file and writes the four header fields. False
// without MailSpoolPath, when the directory cannot take a file, or when every
// temporary number is in use. A message still open in `spool` is abandoned
// (its temporary file stays).
bool spool_begin(SpoolState& spool, std::string_view from, std::string_view to, std::string_view cc,
                 std::string_view subject);

// Writes the attachment field: the physical path of the file to attach, or
// the empty text for none.
bool spool_attach(SpoolState& spool, std::string_view path);

// Writes the send mode field: "Text" or empty for a text attachment, any other
// text for a binary one.
bool spool_send_mode(SpoolState& spool, std::string_view mode);

// Appends text to the body as it stands.
bool spool_append_body(SpoolState& spool, std::string_view text);

// Gives the message its final name: the first number, counting on from the
// last one this process took, that no file in the spool directory, in
// MailLogPath or in MailErrorPath carries. False (the temporary file stays)
// when there is no open message or no free number.
bool spool_commit(SpoolState& spool);

// Starts both name searches at number 1 again, as in a new process.
void restart_spool_numbering();

}  // namespace kivora
