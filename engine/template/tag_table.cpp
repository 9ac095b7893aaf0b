#include "engine/template/tag_table.h"

#include <array>

#include "engine/db/tag_handlers.h"
#include "engine/expr/char_class.h"
#include "engine/mail/mail_tag.h"
#include "engine/sys/file_tags.h"
#include "engine/sys/profile_tags.h"
#include "engine/sys/run_tag.h"
#include "engine/sys/socket_tags.h"
#include "engine/template/assignment_tags.h"
#include "engine/template/control_tags.h"
#include "engine/template/eval_tags.h"
#include "engine/template/header_tags.h"

namespace kivora {
namespace {

constexpr int kPrintOutput = 1;  // Engine::output_mode while kivPrint or kivMail runs
constexpr int kTableOutput = 2;  // Engine::output_mode while kivPrintTable runs

// In the order in which names are tested. Rows whose subsystem is not in this
// build hold `unavailable_tag`; each is replaced when its subsystem arrives.
// kivCase, kivCaseElse and kivElse are absent on purpose: only the block that
// owns them looks for them, and met anywhere else they are plain text.
// (kivPrint and kivPrintTable reset the table settings after success: that
// reset becomes their `after_success` when result tables exist.)
constexpr std::array kTags{
    TagEntry{"kivdbquery", kiv_db_query},
    TagEntry{"kivprint", kiv_print, kPrintOutput},
    TagEntry{"kivprinttable", kiv_print_table, kTableOutput},
    TagEntry{"kivdbinsert", kiv_db_insert},
    TagEntry{"kivdbupdate", kiv_db_update},
    TagEntry{"kivset", kiv_set},
    TagEntry{"kivrun", kiv_run},
    TagEntry{"kivfileopen", kiv_file_open},
    TagEntry{"kivfilegetline", kiv_file_get_line},
    TagEntry{"kivfilegetchar", kiv_file_get_char},
    TagEntry{"kivfileputline", kiv_file_put_line},
    TagEntry{"kivfileputchar", kiv_file_put_char},
    TagEntry{"kivfileclose", kiv_file_close},
    TagEntry{"kivFileDelete", kiv_file_delete},
    TagEntry{"kivFileCopy", kiv_file_copy},
    TagEntry{"kivFileRename", kiv_file_rename},
    TagEntry{"kivdbquerymore", kiv_db_query_more},
    TagEntry{"kivinclude", kiv_include},
    TagEntry{"kivmail", simple_tag<kiv_mail>, kPrintOutput},
    TagEntry{"kivlocation", kiv_location, 0, true},
    TagEntry{"kivcookie", kiv_cookie},
    TagEntry{"kivgetprofile", kiv_get_profile},
    TagEntry{"kivputprofile", kiv_put_profile},
    TagEntry{"kivdbtransaction", kiv_db_transaction},
    TagEntry{"kivdbrollback", kiv_db_rollback},
    TagEntry{"kivabort", kiv_abort},
    TagEntry{"kivbeep", kiv_beep},
    TagEntry{"kivexitwhile", kiv_exit_loop},
    TagEntry{"kivexitfor", kiv_exit_loop},
    TagEntry{"kivwhile", kiv_while},
    TagEntry{"kivfor", kiv_for},
    TagEntry{"kivselectcase", kiv_select_case},
    TagEntry{"kivif", kiv_if},
    TagEntry{"kivelseif", kiv_if},
    TagEntry{"kivinirefresh", kiv_ini_refresh},
    TagEntry{"kiveval", kiv_eval},
    TagEntry{"kivcheck", kiv_check},
    TagEntry{"kivvarexistcheck", kiv_var_exist_check},
    TagEntry{"kivsocketopen", kiv_socket_open},
    TagEntry{"kivsocketclose", kiv_socket_close},
    TagEntry{"kivsocketsendtext", kiv_socket_send_text},
    TagEntry{"kivsocketrcvtext", kiv_socket_rcv_text},
};

// Close tags with work of their own. The scanner stands behind the name; the
// handler reads the ">" itself. The close tag of kivDbQuery ends the query
// group (it runs the statement that kivDbQueryMore continued).
constexpr std::array kCloseTags{
    TagEntry{"kivdbquery", kiv_db_query_close},
};

template <std::size_t N>
const TagEntry* find_in(const std::array<TagEntry, N>& table, std::string_view name) {
    for (const TagEntry& entry : table)
        if (iequals(entry.name, name)) return &entry;
    return nullptr;
}

}  // namespace

const TagEntry* find_tag(std::string_view name) { return find_in(kTags, name); }

const TagEntry* find_close_tag(std::string_view name) { return find_in(kCloseTags, name); }

}  // namespace kivora
