// kivPrint: reading the tag and its nested levels, and writing the levels per
// row with grouping.
#include "engine/db/print.h"

#include "engine/core/config.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/log.h"
#include "engine/db/db_text.h"
#include "engine/db/file_copy.h"
#include "engine/db/query.h"
#include "engine/db/table.h"
#include "engine/db/tag_attributes.h"
#include "engine/expr/char_class.h"
#include "engine/expr/scanner.h"
#include "engine/template/evaluation.h"
#include "engine/template/substitution.h"

namespace kivora {
namespace {

// The collector appends with a limit of one less than this, so one level's head or tail keeps at
// most 16383 characters.
constexpr std::size_t kLevelTextCapacity = 16384;  // one level's collected text
constexpr std::size_t kPrintAttributeChars = 4096;  // query, group, File and mail fields as read
constexpr std::size_t kSubstitutedCapacity = 1024;
// A query attribute is cut to 99 characters before its expressions are substituted, and
// substitution gets this same capacity.
constexpr std::size_t kQueryNameCapacity = 100;
constexpr std::size_t kGroupValueCapacity = 8192;
// Stored in engine.output_mode for the whole print; the query code writes table markup only in its
// table mode, 2, and passes rows to Group_Out in any other mode.
constexpr std::int32_t kOutputModePrint = 1;

// Both names open and close levels alike, so a kivMail may nest in a kivPrint and the reverse; the
// name only decides the new level's mail flag.
bool is_print_tag_name(std::string_view name) { return iequals(name, "kivprint") || iequals(name, "kivmail"); }

// Reads "=value" with expressions substituted; `out` is set only on success, so a failed read
// leaves any earlier value of the attribute in place.
bool read_substituted(Engine& engine, ExprScanner& scanner, std::optional<std::string>& out, bool check_equals) {
    std::string value;
    if (!read_substituted_value(engine, scanner, value, kPrintAttributeChars, kSubstitutedCapacity, check_equals))
        return false;
    out = std::move(value);
    return true;
}

// Keeps the value unsubstituted, for fields whose expressions are evaluated later, when a level is
// opened against a row.
bool read_raw(ExprScanner& scanner, std::optional<std::string>& out) {
    std::string value;
    if (!read_assigned_value(scanner, value, kPrintAttributeChars)) return false;
    out = std::move(value);
    return true;
}

// The mail header fields of a level, read raw and rendered when a message starts.
std::optional<std::string>* mail_field(MailHeader& header, std::string_view name) {
    struct Field {
        std::string_view name;
        std::optional<std::string> MailHeader::*member;
    };
    // Names match case-insensitively; "type" is absent because it is read with substitution, and a
    // name found nowhere yields nullptr, so the caller moves on.
    static constexpr Field kFields[] = {
        {"to", &MailHeader::to}, {"from", &MailHeader::from},     {"subject", &MailHeader::subject},
        {"cc", &MailHeader::cc}, {"attach", &MailHeader::attach}, {"sendmode", &MailHeader::send_mode},
    };
    for (const Field& field : kFields)
        if (iequals(field.name, name)) return &(header.*field.member);
    return nullptr;
}

// Sets the engine-wide query name, so when several levels carry a query attribute the last one
// read is the query HandleSQL runs.
bool read_query_attribute(Engine& engine, ExprScanner& scanner) {
    std::string value;
    if (!read_assigned_value(scanner, value, kPrintAttributeChars)) return false;
    if (value.size() > kQueryNameCapacity - 1) value.resize(kQueryNameCapacity - 1);
    if (!substitute_expressions(engine, false, value, kQueryNameCapacity)) return false;
    engine.current_query_name = std::move(value);
    return true;
}

// Attributes of one level, up to and including its ">".
bool parse_level_attributes(Engine& engine, ExprScanner& scanner, std::size_t index, bool& has_query) {
    std::string word;
    while (true) {
        // Running out of input before ">" fails the whole tag.
        if (scanner.next_token(word) == TokenCode::End) return false;
        if (word == ">") return true;
        PrintGroup& level = engine.db.print_groups[index];
        bool ok = true;
        if (iequals(word, "query")) {
            ok = read_query_attribute(engine, scanner);
            has_query = true;
        } else if (iequals(word, "maxrows")) {
            // maxrows goes to the engine-wide limit rather than to this level; print_rows later
            // combines it with the query's own maxrows.
            ok = read_int_expression(engine, scanner, engine.print_row_limit);
        } else if (iequals(word, "group")) {
            ok = read_substituted(engine, scanner, level.group_field, true);
            if (ok) log_parts(kLogTrace, {"Group Field=", *level.group_field, "\n"});
        } else if (iequals(word, "file")) {
            ok = read_raw(scanner, level.file);
        } else if (iequals(word, "password")) {
            ok = read_substituted(engine, scanner, level.file_password, false);
        } else if (iequals(word, "preformat")) {
            ok = read_substituted(engine, scanner, level.preformat, false);
        } else if (iequals(word, "htmlformat")) {
            ok = read_substituted(engine, scanner, level.htmlformat, false);
        } else if (iequals(word, "type")) {
            ok = read_substituted(engine, scanner, level.mail_header.type, true);
        } else if (std::optional<std::string>* field = mail_field(level.mail_header, word)) {
            ok = read_raw(scanner, *field);
        }
        if (!ok) return false;
    }
}

// Collects the texts of every level up to the outermost close tag.
class LevelCollector {
public:
    LevelCollector(Engine& engine, ExprScanner& scanner) : engine_(engine), scanner_(scanner) {}

    // Reads tokens into buffer_ until the outermost close tag, then returns true. Example:
    // `A<kivprint group=x>B</kivprint>C</kivprint>` gives level 0 the head "A", level 1 the head
    // "B" and level 0 the tail "C".
    bool collect(bool& has_query) {
        std::string token;
        while (true) {
            if (scanner_.next_token(token) == TokenCode::End) return false;
            if (token == "<") {
                // Taken before the next read, this is the white space in front of "<";
                // white_space() reports only the gap before the last token read.
                const std::string_view space = scanner_.white_space();
                std::string name;
                if (scanner_.next_token(name) == TokenCode::End) return false;
                if (is_print_tag_name(name)) {
                    if (!open_level(name, has_query)) return false;
                    continue;
                }
                if (name == "/") {
                    const std::string_view slash_space = scanner_.white_space();
                    std::string closed;
                    if (scanner_.next_token(closed) == TokenCode::End) return false;
                    if (is_print_tag_name(closed)) {
                        if (close_level()) return true;
                        continue;
                    }
                    // Any other closing tag is rebuilt as "<", "/" and its name; its ">" arrives
                    // later as an ordinary token.
                    append(space, "<");
                    append(slash_space, "/");
                    append(scanner_.white_space(), closed);
                    continue;
                }
                append(space, "<");
                copy_token(name);
                continue;
            }
            copy_token(token);
        }
    }

private:
    void append(std::string_view space, std::string_view token) {
        // Both the gap and the token go through the same limit, so text beyond one level's
        // capacity is not kept.
        append_limited(buffer_, space, kLevelTextCapacity - 1);
        append_limited(buffer_, token, kLevelTextCapacity - 1);
    }

    // Double quotes are copied; inside quotes a doubled one stands for one.
    void copy_token(const std::string& token) {
        append(scanner_.white_space(), token);
        if (token != "\"") return;
        // Inside quotes, a quote directly followed by another takes the second one straight from
        // the input, so the pair is copied as one quote and the quote state does not flip.
        if (in_quotes_ && scanner_.pos < scanner_.input().size() && scanner_.input()[scanner_.pos] == '"') {
            ++scanner_.pos;
            return;
        }
        in_quotes_ = !in_quotes_;
    }

    bool open_level(std::string_view name, bool& has_query) {
        std::vector<PrintGroup>& levels = engine_.db.print_groups;
        // A level already exists at depth_ + 1 once the current level has held a nested tag, so a
        // second nested tag there is refused: after `<kivprint><kivprint></kivprint>`, another
        // `<kivprint>` at depth 0 finds two levels and fails.
        if (levels.size() > depth_ + 1) {
            log(kLogError, "Error: a print level holds one nested print or mail tag only\n");
            return false;
        }
        // The text read so far becomes the current level's head; clearing after the move matters
        // because a moved-from string has no specified contents.
        levels[depth_].head = std::move(buffer_);
        buffer_.clear();
        ++depth_;
        // emplace_back may reallocate the vector, which is why the head was stored through
        // levels[depth_] before it.
        PrintGroup& level = levels.emplace_back();
        level.mail = iequals(name, "kivmail");
        // After the increment, the new level's index equals depth_.
        return parse_level_attributes(engine_, scanner_, levels.size() - 1, has_query);
    }

    // True when the outermost level has been closed.
    bool close_level() {
        std::string token;
        // The token after the closing name is consumed without being checked.
        scanner_.next_token(token);  // the ">"
        PrintGroup& level = engine_.db.print_groups[depth_];
        // A level that never opened a nested tag has no head yet, so its whole text becomes the
        // head; otherwise the text after the nested close is its tail. An empty head string still
        // counts as set.
        if (!level.head) level.head = std::move(buffer_);
        else level.tail = std::move(buffer_);
        buffer_.clear();
        // A quote left unmatched in one level does not carry into the next.
        in_quotes_ = false;
        if (depth_ == 0) return true;
        --depth_;
        return false;
    }

    Engine& engine_;
    ExprScanner& scanner_;
    std::string buffer_;
    std::size_t depth_ = 0;  // index of the level being collected
    bool in_quotes_ = false;
};

// True when any #...# reference of the text is exactly the name of a column.
bool names_a_column(const std::optional<std::string>& text, const PrintRow& row) {
    if (!text || !row.active()) return false;
    ExprScanner scanner(*text);
    std::string token;
    TokenCode code;
    while ((code = scanner.next_token(token)) != TokenCode::End) {
        // Every # in a reference is dropped before the lookup, so `#name#` is looked up as `name`,
        // while a reference holding an operator is compared as its whole remaining text.
        if (code != TokenCode::Reference) continue;
        std::string inner;
        for (char c : token)
            if (c != '#') inner += c;
        if (row.find(inner)) return true;
    }
    return false;
}

// Of the mail fields, only from, to, subject, cc and attach are checked; type and sendmode never
// make a level change per row.
bool level_names_a_column(const PrintGroup& level, const PrintRow& row) {
    if (names_a_column(level.head, row) || names_a_column(level.tail, row)) return true;
    if (!level.mail) return false;
    const MailHeader& mail = level.mail_header;
    for (const std::optional<std::string>* field : {&mail.from, &mail.to, &mail.subject, &mail.cc, &mail.attach})
        if (names_a_column(*field, row)) return true;
    return false;
}

bool inside_mail(const Engine& engine, std::size_t level) {
    // A level writes into a message when it or any enclosing level is a mail level; the size bound
    // keeps an out-of-range level from reading past the vector.
    for (std::size_t i = 0; i <= level && i < engine.db.print_groups.size(); ++i)
        if (engine.db.print_groups[i].mail) return true;
    return false;
}

void render_and_emit(Engine& engine, std::size_t level, const std::string& text, const PrintRow& row) {
    std::string out;
    // The text is always rendered into a buffer first, and emit_level_text then chooses between
    // the page and the message.
    replace_field_var(engine, true, text, row, out);
    emit_level_text(engine, level, out);
}

void close_level(Engine& engine, std::size_t index, const PrintRow& previous_row) {
    PrintGroup& level = engine.db.print_groups[index];
    // The tail is rendered before the mail finish hook runs, so a mail level's tail still lands in
    // its message.
    if (level.tail) render_and_emit(engine, index, *level.tail, previous_row);
    engine.db.print_groups[index].open = false;
    if (engine.db.print_groups[index].mail && engine.db.hooks.mail.finish)
        engine.db.hooks.mail.finish(engine, engine.db.print_groups[index]);
}

void open_level(Engine& engine, std::size_t index, const PrintRow& row) {
    PrintGroup& level = engine.db.print_groups[index];
    // The mail start hook runs before the file copy and the head, so both go into the newly
    // started message.
    if (level.mail && engine.db.hooks.mail.start) engine.db.hooks.mail.start(engine, level, row);
    if (engine.db.print_groups[index].file) copy_level_file(engine, index, row);
    if (engine.db.print_groups[index].head) render_and_emit(engine, index, *engine.db.print_groups[index].head, row);
    // Only levels marked open are closed later by Group_Out and flush_groups.
    engine.db.print_groups[index].open = true;
}

}  // namespace

bool kivPrint(Engine& engine, ExprScanner& scanner, bool mail_tag) {
    // The tag is read with hash_mode 0; it is set to -1 below whether or not the print succeeded.
    scanner.hash_mode = 0;
    engine.output_mode = kOutputModePrint;
    engine.print_mode = 1;
    // Levels of an earlier print are discarded; level 0 is always the outermost tag.
    engine.db.print_groups.clear();
    engine.db.print_groups.emplace_back().mail = mail_tag;
    bool has_query = false;
    bool ok = parse_level_attributes(engine, scanner, 0, has_query);
    if (ok) {
        log(kLogTrace, "Handled kivPrint HEAD\n");
        ok = LevelCollector(engine, scanner).collect(has_query);
    }
    if (ok) {
        log(kLogTrace, "OUT OF ALL kivPrint\n");
        // Without a query, Group_Out gets no row, so SAME_VALUE reports a change at every level
        // and each head is written once; flush_groups then writes the tails, innermost first.
        if (!has_query) {
            log(kLogTrace, "A Pure kivPrint, Call QuerylessOut\n");
            Group_Out(engine, false, nullptr, PrintRow{});
            flush_groups(engine, PrintRow{});
        } else {
            ok = HandleSQL(engine);
        }
    }
    // The levels are freed whether parsing, collecting or the query failed or not.
    free_group(engine);
    log(kLogTrace, "End free_group\n");
    scanner.hash_mode = -1;
    // Table settings are reset only after a successful kivPrint, never after kivMail.
    if (ok && !mail_tag) reset_table_settings(engine);
    return ok;
}

bool SAME_VALUE(Engine& engine, std::size_t index, const PrintRow* row, bool not_first_row) {
    PrintGroup& level = engine.db.print_groups[index];
    // A level with no group field and no column reference counts as unchanged for every row but
    // the first.
    bool answer = not_first_row;
    if (level.group_field && row) {
        std::string value;
        // The group field is evaluated as `#field#` against the row, a failed evaluation counting
        // as empty. Example: rows with dept A, A, B give false, true, false, and previous_value
        // ends as B.
        if (compute_exp(engine, "#" + *level.group_field + "#", value, kGroupValueCapacity, *row) < 0) value.clear();
        if (!level.previous_value || *level.previous_value != value) {
            level.previous_value = std::move(value);
            return false;
        }
        answer = true;
    } else if (row && level_names_a_column(level, *row)) {
        return false;
    }
    // A nested level is unchanged only if its own test passes and the enclosing level was
    // unchanged for this row; Group_Out walks outermost first, so that flag is already set.
    if (index == 0) return answer;
    return engine.db.print_groups[index - 1].same;
}

void Group_Out(Engine& engine, bool not_first_row, const PrintRow* row, const PrintRow& previous_row) {
    log(kLogTrace, "In Group_Out\n");
    // Copied so that a missing row still gives an empty row to render heads against.
    const PrintRow current = row ? *row : PrintRow{};
    for (std::size_t i = 0; i < engine.db.print_groups.size(); ++i) {
        log(kLogTrace, "CALL SAME_VALUE\n");
        if (SAME_VALUE(engine, i, row, not_first_row)) {
            engine.db.print_groups[i].same = true;
            log(kLogTrace, "SAME VALUE\n");
            continue;
        }
        engine.db.print_groups[i].same = false;
        log(kLogTrace, "NOT SAME VALUE\n");
        // The closing tail uses the previous row, whose values produced the group being closed.
        if (engine.db.print_groups[i].open) close_level(engine, i, previous_row);
        open_level(engine, i, current);
    }
}

void flush_groups(Engine& engine, const PrintRow& last_row) {
    log(kLogTrace, "CLEAR GROUP_OUT\n");
    // Walks from the last index down so inner tails are written before outer ones.
    for (std::size_t i = engine.db.print_groups.size(); i-- > 0;)
        if (engine.db.print_groups[i].open) close_level(engine, i, last_row);
}

void free_group(Engine& engine) { engine.db.print_groups.clear(); }

void emit_level_text(Engine& engine, std::size_t level, std::string_view text) {
    if (!inside_mail(engine, level)) {
        engine.request.write(text);
        return;
    }
    const MailHooks& mail = engine.db.hooks.mail;
    // A missing or failing append hook is reported as a spool error; the text is not written to
    // the page instead.
    if (!mail.append || !mail.append(engine, text)) report_error(engine, kErrMailSpool);
}

}  // namespace kivora
