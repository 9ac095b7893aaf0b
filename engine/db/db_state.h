#pragma once
// What the database tags keep in the Engine for one request: the defined
// queries, the print group levels of the running print tag, the settings of
// the running table tag and the connections enlisted in a transaction.
//
// Plain standard types only: live ODBC handles are kept apart, in the
// process-wide connection table (engine/db/connections.h).
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora {

struct Engine;
class ExprScanner;
struct PrintRow;
struct PrintGroup;

inline constexpr std::size_t kMaxColumns = 512;        // result, table and key columns
inline constexpr std::size_t kMaxColumnNameChars = 127;  // of a described result column

// One kivDbQuery of the request.
struct QueryDefinition {
    std::string name;        // looked up without case, first match wins
    std::string datasource;  // ODBC datasource name
    std::string sql;         // after substitution; kivDbQueryMore appends to it
    std::int32_t maxrows = -1;
    std::int32_t debug = -1;

    // Columns, filled when the statement is first described and reused after.
    std::vector<std::string> column_names;
    std::vector<std::int16_t> column_types;
    std::vector<std::uint32_t> column_sizes;  // bound buffer length, or last long value + 1
    std::vector<bool> bound;                  // false: read with SQLGetData per row
    std::vector<std::string> saved_values;    // the last row fetched
    std::vector<std::string> current_values;  // the row being printed

    bool fetching = false;  // rows are being fetched and printed
    bool described = false;
    std::int32_t row_count = -1;  // -1 until executed and after a fetch error
};

// A kivMail level's header fields, kept raw until a message starts.
struct MailHeader {
    std::optional<std::string> from, to, subject, cc, type, attach, send_mode;
};

// One level of a kivPrint (or kivMail) tag; levels run outermost first.
struct PrintGroup {
    std::optional<std::string> group_field;  // "group": a new value starts a new group
    std::optional<std::string> head;         // text before the nested level
    std::optional<std::string> tail;         // text after the nested level's close tag
    std::optional<std::string> previous_value;
    std::optional<std::string> file;  // "File", substituted per row when copied
    std::optional<std::string> file_password;
    std::optional<std::string> preformat;
    std::optional<std::string> htmlformat;
    bool open = false;  // head written, tail not yet
    bool same = false;  // result of the last SAME_VALUE
    bool mail = false;  // a kivMail level
    MailHeader mail_header;
};

enum class TableStyle : std::int32_t { Text = 2, Html = 3 };

// Column alignments of kivPrintTableCol.
inline constexpr std::int32_t kAlignLeft = -1;
inline constexpr std::int32_t kAlignCenter = 0;
inline constexpr std::int32_t kAlignRight = 1;

struct TableColumn {
    std::optional<std::int32_t> width;
    std::optional<std::int32_t> align;
    std::optional<std::string> header;
    std::optional<std::string> text;
};

// Settings of the running kivPrintTable; back to these defaults after every print tag.
struct TableSettings {
    TableStyle style = TableStyle::Text;
    std::int32_t column_spacing = 2;
    std::int32_t header_lines = 2;
    bool column_headers = false;  // kept; nothing depends on it
    bool border = false;
    bool pixel_widths = false;
    std::vector<TableColumn> columns;  // at most kMaxColumns
};

// Services of other subsystems that print levels call. Their owners fill them
// in; an empty entry is logged and skipped.
using RowTagHandler = bool (*)(Engine& engine, ExprScanner& scanner, const PrintRow& row);
// The mail side of kivMail levels.
struct MailHooks {
    bool (*start)(Engine& engine, PrintGroup& level, const PrintRow& row) = nullptr;
    bool (*append)(Engine& engine, std::string_view text) = nullptr;
    void (*finish)(Engine& engine, PrintGroup& level) = nullptr;
};

struct DbHooks {
    RowTagHandler get_profile_tag = nullptr;  // kivGetProfile inside a print body, with the row
    RowTagHandler put_profile_tag = nullptr;  // kivPutProfile inside a print body, with the row
    MailHooks mail;
};

struct DbState {
    std::deque<QueryDefinition> queries;     // definition order; references stay valid
    std::vector<PrintGroup> print_groups;    // levels of the running print tag
    TableSettings table;
    std::vector<std::size_t> enlisted;       // datasource indexes in the running transaction
    std::optional<std::size_t> current;      // datasource whose connection is current
    DbHooks hooks;
};

}  // namespace kivora
