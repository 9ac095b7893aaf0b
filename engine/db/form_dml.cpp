// Inserting or updating a table row straight from the submitted fields, and
// the tags kivDbInsert and kivDbUpdate that do the same from a template.
#include "engine/db/form_dml.h"

#include <cstdio>
#include <memory>

#include "engine/core/clock.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/log.h"
#include "engine/core/served_files.h"
#include "engine/db/connections.h"
#include "engine/db/db_tags.h"
#include "engine/db/db_text.h"
#include "engine/db/odbc.h"
#include "engine/db/query.h"
#include "engine/db/tag_attributes.h"
#include "engine/expr/char_class.h"
#include "engine/expr/scanner.h"

namespace kivora {
namespace {

// Statement parts are capped at one character less than kStatementPartCapacity by append_limited.
// kSettingChars and the two setting capacities are handed to read_substituted_value for each tag
// attribute.
constexpr std::size_t kStatementPartCapacity = 8192;  // column list, value list, SET and WHERE texts
constexpr std::size_t kSettingChars = 2047;
constexpr std::size_t kSettingCapacity = 1024;
constexpr std::size_t kFormFieldsCapacity = 2048;
constexpr std::string_view kSuccessSentence = "<B>What you submitted has been executed successfully</B><BR>";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The first submitted variable of that name (URL variables come first).
const std::string* submitted_value(const Engine& engine, std::string_view name) {
    for (const NameValue& pair : engine.request.submitted)
        if (iequals(pair.name, name)) return &pair.value;
    return nullptr;
}

bool is_key(const std::vector<std::string>& keys, std::string_view column) {
    for (const std::string& key : keys)
        if (iequals(key, column)) return true;
    return false;
}

// A literal that holds the whole value; a value it would cut is refused, so
// that no row is written with part of what was submitted.
bool whole_literal(Engine& engine, std::string_view column, std::int16_t type, std::string_view value,
                   std::string& literal) {
    // The literal is formatted without a length limit and then measured. One of
    // kSqlLiteralCapacity characters or more is refused: the error is logged and reported, the
    // column name is written to the page escaped, and the statement is abandoned.
    literal = format_sql_literal(type, value, std::string::npos);
    if (literal.size() < kSqlLiteralCapacity) return true;
    log_parts(kLogError, {"Error: the value for column ", column, " is too long\n"});
    report_error(engine, kErrExecuteSql);
    engine.request.write("The value for column ");
    engine.request.write(escape_markup(column));
    engine.request.write(" is too long<BR>");
    return false;
}

void add_elapsed(Engine& engine, std::int64_t start) {
    // Milliseconds since `start` are added to the request's SQL time, narrowed to 32 bits.
    engine.sql_time_ms += static_cast<std::int32_t>(process_clock_ms() - start);
}

// Runs the finished statement; its outcome does not change Form_DML's result.
bool run_form_statement(Engine& engine, const std::string& statement, StatementKind kind, std::int64_t start) {
    log_parts(kLogTrace, {"DML=", statement, "\n"});
    engine.sql_echo.push_back(statement);
    // The statement is pushed to sql_echo before the permission check, so a refused statement is
    // still echoed. Once the check passes, the result is true whatever execute_data_statement
    // returns.
    if (!check_statement_permission(engine, *engine.datasource, kind)) return false;
    execute_data_statement(engine, statement);
    add_elapsed(engine, start);
    return true;
}

bool form_insert(Engine& engine, const TableColumns& columns, std::int64_t start) {
    log(kLogTrace, "Is SQL_Insert\n");
    const std::string& table = *engine.tablename;
    std::string names = "INSERT INTO " + table + " (";
    std::string values = " VALUES (";
    bool any = false;
    std::string literal;
    for (std::size_t i = 0; i < columns.names.size(); ++i) {
        const std::string* value = submitted_value(engine, columns.names[i]);
        // Absent and empty values are both left out, so the column takes no value from this
        // statement; form_update keeps empty values instead.
        if (!value || value->empty()) continue;
        if (!whole_literal(engine, columns.names[i], columns.types[i], *value, literal)) return false;
        // A comma goes before every column but the first, in both lists, so the lists stay
        // aligned. For example, fields a=1, b empty and c=x give "(a,c)" and the literals of 1 and
        // x in that order.
        if (any) {
            append_limited(names, ",", kStatementPartCapacity - 1);
            append_limited(values, ",", kStatementPartCapacity - 1);
        }
        any = true;
        append_limited(names, columns.names[i], kStatementPartCapacity - 1);
        append_limited(values, literal, kStatementPartCapacity - 1);
    }
    append_limited(names, ")\n", kStatementPartCapacity - 1);
    append_limited(values, ")\n", kStatementPartCapacity - 1);
    const std::string statement = names + values;
    // When no column had a value, the statement is only logged and its time counted; it never
    // runs, and false is returned.
    if (!any) {
        log_parts(kLogTrace, {"DML=", statement, "\n"});
        add_elapsed(engine, start);
        return false;
    }
    return run_form_statement(engine, statement, StatementKind::Insert, start);
}

// The SQL type of a key column; a key left out by the form fields filter is
// looked up among all the table's columns, and taken as text when unknown.
std::int16_t key_type(Engine& engine, const TableColumns& columns, std::string_view key) {
    for (std::size_t i = 0; i < columns.names.size(); ++i)
        if (iequals(columns.names[i], key)) return columns.types[i];
    // A second catalogue read, without the form fields filter, happens only when the key is not
    // among the filtered columns.
    TableColumns all;
    if (column_names(engine, *engine.tablename, std::nullopt, all))
        for (std::size_t i = 0; i < all.names.size(); ++i)
            if (iequals(all.names[i], key)) return all.types[i];
    return SQL_VARCHAR;
}

// Every key must have a non-empty submitted value. The WHERE loop of form_update dereferences
// submitted_value for each key on that guarantee.
bool keys_have_values(Engine& engine, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        const std::string* value = submitted_value(engine, key);
        if (value && !value->empty()) continue;
        log(kLogError, "Error: Not All Primary_keys have valued\n");
        engine.request.write("Not all primary keys with value<BR>");
        return false;
    }
    log(kLogTrace, "All Primary_keys have valued\n");
    return true;
}

bool form_update(Engine& engine, const TableColumns& columns, std::int64_t start) {
    log(kLogTrace, "Is SQL_Update\n");
    const std::string table = *engine.tablename;
    std::vector<std::string> keys;
    // primary_keys falls back to the best row identifier, so only a table with neither is refused
    // here.
    if (!primary_keys(engine, table, keys)) {
        log(kLogError, "Error: No Primary keys\n");
        engine.request.write("No primary keys<BR>");
        return false;
    }
    if (!keys_have_values(engine, keys)) return false;
    std::string statement = "UPDATE " + table + " SET ";
    bool any = false;
    std::string literal;
    for (std::size_t i = 0; i < columns.names.size(); ++i) {
        // Key columns never go into SET. Unlike insert, a submitted but empty value is still
        // formatted into the SET list.
        if (is_key(keys, columns.names[i])) continue;
        const std::string* value = submitted_value(engine, columns.names[i]);
        if (!value) continue;
        if (!whole_literal(engine, columns.names[i], columns.types[i], *value, literal)) return false;
        if (any) append_limited(statement, ",", kStatementPartCapacity - 1);
        any = true;
        append_limited(statement, columns.names[i] + "=" + literal, kStatementPartCapacity - 1);
    }
    log_parts(kLogTrace, {"UPDATE SET FINISHED: ", statement, "\n"});
    // With no non-key column to set, nothing runs and false is returned.
    if (!any) {
        log_parts(kLogTrace, {"Error DML Statement: ", statement, "\n"});
        return false;
    }
    std::string condition = " WHERE ";
    for (std::size_t k = 0; k < keys.size(); ++k) {
        // Each key is qualified with the table name. For example, keys ID and NO of table T give
        // "WHERE T.ID=" followed by ID's literal, then " AND T.NO=" followed by NO's literal.
        if (!whole_literal(engine, keys[k], key_type(engine, columns, keys[k]), *submitted_value(engine, keys[k]),
                           literal))
            return false;
        if (k > 0) append_limited(condition, " AND ", kStatementPartCapacity - 1);
        append_limited(condition, table + "." + keys[k] + "=" + literal, kStatementPartCapacity - 1);
    }
    log_parts(kLogTrace, {"UPDATE WHERE FINISHED = ", condition, "\n"});
    // The WHERE text goes on its own line after SET, and the whole statement then passes through
    // the permission check of run_form_statement.
    statement += "\n" + condition + "\n";
    return run_form_statement(engine, statement, StatementKind::Update, start);
}

using Setting = std::optional<std::string> Engine::*;

// kivDbInsert / kivDbUpdate: the attributes overwrite the request settings.
bool dml_tag(Engine& engine, ExprScanner& scanner, RequestAction action) {
    log(kLogTrace, "Into Kiv_Dml\n");
    // hash_mode is 0 while the attributes are read and is set to -1 once '>' has been reached,
    // before Form_DML runs.
    scanner.hash_mode = 0;
    struct Attribute {
        std::string_view name;
        Setting setting;
        std::size_t capacity;
    };
    static constexpr Attribute kAttributes[] = {
        {"datasource", &Engine::datasource, kSettingCapacity},
        {"tablename", &Engine::tablename, kSettingCapacity},
        {"tableowner", &Engine::tableowner, kSettingCapacity},
        {"tablequalifier", &Engine::tablequalifier, kSettingCapacity},
        {"formfields", &Engine::formfields, kFormFieldsCapacity},
    };
    std::string word, value;
    while (true) {
        // Reaching the end of the text before '>' fails the tag.
        if (scanner.next_token(word) == TokenCode::End) return false;
        if (word == ">") break;
        // Words that name no attribute are passed over. A repeated attribute overwrites the
        // earlier value through the member pointer.
        for (const Attribute& attribute : kAttributes) {
            if (!iequals(word, attribute.name)) continue;
            if (!read_substituted_value(engine, scanner, value, kSettingChars, attribute.capacity)) return false;
            engine.*attribute.setting = value;
        }
    }
    scanner.hash_mode = -1;
    log(kLogTrace, "Call Form_DML\n");
    return Form_DML(engine, action);
}

}  // namespace

bool Form_DML(Engine& engine, RequestAction action) {
    // Only Insert and Update are handled; any other action returns false at once.
    if (action != RequestAction::Insert && action != RequestAction::Update) return false;
    const std::int64_t start = process_clock_ms();
    if (!engine.datasource || engine.datasource->empty()) {
        log(kLogError, "Error: No Data Source Name\n");
        engine.request.write("No Data Source Name<BR>");
        return false;
    }
    // The checks run in order: datasource name, database permission, connection, then catalogue.
    // Each failure returns false before any statement is built.
    if (!require_database_permission(engine)) return false;
    if (!connect_datasource(engine, *engine.datasource, engine.user_name, "")) return false;
    // An absent table name becomes an empty one, so the later dereferences of tablename always
    // have a value; column_names then fails when it finds no column.
    if (!engine.tablename) engine.tablename = std::string();
    TableColumns columns;
    // With formfields set, only columns whose names occur in it, without case, take part. For
    // example, "NAME,CITY" keeps NAME and CITY and drops the rest.
    if (!column_names(engine, *engine.tablename, engine.formfields, columns)) return false;
    return action == RequestAction::Insert ? form_insert(engine, columns, start) : form_update(engine, columns, start);
}

bool show_next_page(Engine& engine) {
    // With no next page, the success sentence is written instead.
    if (!engine.nextpage || engine.nextpage->empty()) {
        engine.request.write(kSuccessSentence);
        return true;
    }
    // The name comes from the form: only a page of the site's template
    // directories is shown, never any other file the engine could read.
    if (!inside_template_directories(*engine.nextpage)) {
        if (log_enabled(kLogError))
            log(kLogError, "Error: next page outside the template directories: " + *engine.nextpage + "\n");
        // A page outside the template directories is not shown, yet the result stays true; only
        // the log records the refusal.
        return true;
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(engine.nextpage->c_str(), "rb"));
    // A page that cannot be opened is skipped silently, again with a true result.
    if (!file) return true;
    std::string text;
    char block[4096];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) text.append(block, got);
    ExprScanner scanner(text);
    scanner.hash_mode = -1;
    std::string token, page;
    // The page is written as the scanner returns it, with hash_mode -1: the white space before
    // each token, then the token itself.
    while (scanner.next_token(token) != TokenCode::End) {
        page += scanner.white_space();
        page += token;
    }
    engine.request.write(page);
    return true;
}

// Both tags share dml_tag and differ only in the action handed to Form_DML.
bool kivDbInsert(Engine& engine, ExprScanner& scanner) { return dml_tag(engine, scanner, RequestAction::Insert); }
bool kivDbUpdate(Engine& engine, ExprScanner& scanner) { return dml_tag(engine, scanner, RequestAction::Update); }

}  // namespace kivora
