// kivPrintTable: the tag, the table markup and padding, and tables read from
// delimited text files.
#include "engine/db/table.h"

#include <cstdio>
#include <memory>

#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/log.h"
#include "engine/db/db_text.h"
#include "engine/db/print.h"
#include "engine/db/query.h"
#include "engine/db/tag_attributes.h"
#include "engine/expr/char_class.h"
#include "engine/sys/paths.h"
#include "engine/expr/scanner.h"
#include "engine/template/evaluation.h"
#include "engine/template/substitution.h"

namespace kivora {
namespace {

// Stored in engine.output_mode when kivPrintTable starts. It is not restored when the tag ends.
constexpr std::int32_t kOutputModeTable = 2;
// Attribute values are read at up to 1023 characters and then expanded within a capacity of 1024.
constexpr std::size_t kAttributeChars = 1023;
constexpr std::size_t kAttributeCapacity = 1024;
// A query name is cut to 99 characters before its references are expanded.
constexpr std::size_t kQueryNameCapacity = 100;
constexpr std::size_t kFileNameChars = 255;
constexpr std::size_t kPasswordChars = 255;
constexpr std::size_t kDelimiterChars = 511;
// Strings built with append_limited stop one short of these capacities: a header row at 8191
// characters, a query row at 2047 and a file row at 32767. A single file field grows to at most
// 32768 characters.
constexpr std::size_t kHeaderCapacity = 8192;
constexpr std::size_t kRowCapacity = 2048;
constexpr std::size_t kFileRowCapacity = 32768;
constexpr std::size_t kExpressionCapacity = 8192;
// The padding width of a text-table cell whose column has no width attribute.
constexpr std::int32_t kDefaultTextWidth = 20;

// Lets the unique_ptr in TablefileOut close the file on every return path.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

const TableSettings& settings(const Engine& engine) { return engine.db.table; }
bool html(const Engine& engine) { return settings(engine).style == TableStyle::Html; }

// A width of 30 becomes "WIDTH=30%" unless the widthstyle attribute asked for pixels.
std::string width_suffix(const Engine& engine) { return settings(engine).pixel_widths ? "" : "%"; }

// "<TD WIDTH=30% ALIGN=LEFT>" and its kin; `cell` is "TD" or "TH".
std::string cell_opening(const Engine& engine, const TableColumn& column, std::string_view cell) {
    // Any align value other than left or right, or no align at all, gives MIDDLE.
    const std::int32_t align = column.align.value_or(kAlignCenter);
    const std::string_view word = align == kAlignLeft ? "LEFT" : align == kAlignRight ? "RIGHT" : "MIDDLE";
    std::string out = "<";
    out += cell;
    if (column.width) {
        out += " WIDTH=" + std::to_string(*column.width) + width_suffix(engine);
    }
    out += " ALIGN=";
    out += word;
    out += ">";
    return out;
}

// Characters of a text-table cell as the reader sees them: anchor tags take no room.
std::size_t display_length(std::string_view text) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<') {
            std::size_t j = i + 1;
            if (j < text.size() && text[j] == '/') ++j;
            const bool anchor_end = j > i + 1 && j < text.size() && (text[j] == 'a' || text[j] == 'A') &&
                                    j + 1 < text.size() && text[j + 1] == '>';
            const bool anchor_start = j == i + 1 && j < text.size() && (text[j] == 'a' || text[j] == 'A') &&
                                      j + 1 < text.size() && (text[j + 1] == ' ' || text[j + 1] == '\t') &&
                                      contains_nocase(text.substr(j + 1, 8), "href");
            if (anchor_end || anchor_start) {
                const std::size_t close = text.find('>', i);
                // An anchor tag with no closing '>' ends the count at its '<'.
                if (close == std::string_view::npos) break;
                i = close;
                continue;
            }
        }
        ++length;
    }
    return length;
}

// A text-table cell padded to its column's width, then the column spacing.
void write_padded_cell(Engine& engine, const TableColumn& column, std::string_view text) {
    // A negative width counts as 0, so the text goes out unpadded.
    const auto width = static_cast<std::size_t>(std::max(column.width.value_or(kDefaultTextWidth), 0));
    const std::size_t length = display_length(text);
    std::string out;
    // Text longer than the width is written whole, not cut.
    if (length >= width) {
        out = text;
    } else {
        const std::size_t gap = width - length;
        switch (column.align.value_or(kAlignCenter)) {
            case kAlignRight: out = std::string(gap, ' ') + std::string(text); break;
            case kAlignLeft: out = std::string(text) + std::string(gap, ' '); break;
            // Centering puts half the gap on each side. Text of 6 characters in a width of 20 gets
            // 7 spaces before and 7 after.
            default: out = std::string(gap / 2, ' ') + std::string(text) + std::string(gap / 2, ' ');
        }
    }
    // The spacing follows every cell, the last one included. A negative spacing adds nothing.
    out.append(static_cast<std::size_t>(std::max(settings(engine).column_spacing, 0)), ' ');
    engine.request.write(out);
}

// A header text: its #...# expressions evaluated against the row, the rest copied.
std::string render_header(Engine& engine, const std::string& text, const PrintRow& row) {
    // The scanner's white space before each token is copied, so the header keeps its spacing.
    // Reference tokens are evaluated against the row, and every other token is copied as it
    // stands.
    std::string out;
    ExprScanner scanner(text);
    std::string token, value;
    TokenCode code;
    while ((code = scanner.next_token(token)) != TokenCode::End) {
        append_limited(out, scanner.white_space(), kHeaderCapacity - 1);
        if (code != TokenCode::Reference) {
            append_limited(out, token, kHeaderCapacity - 1);
            continue;
        }
        // A reference whose evaluation fails vanishes from the header, and the rest of the header
        // is still rendered.
        if (compute_exp(engine, token, value, kExpressionCapacity, row) < 0) continue;
        undouble_markers(value);
        append_limited(out, value, kHeaderCapacity - 1);
    }
    append_limited(out, scanner.white_space(), kHeaderCapacity - 1);
    return out;
}

// The name is cut, then expanded, then stored in engine.current_query_name. It is left unchanged
// if reading or substitution fails.
bool read_table_query(Engine& engine, ExprScanner& scanner) {
    std::string value;
    if (!read_assigned_value(scanner, value, kAttributeChars)) return false;
    if (value.size() > kQueryNameCapacity - 1) value.resize(kQueryNameCapacity - 1);
    if (!substitute_expressions(engine, false, value, kQueryNameCapacity)) return false;
    engine.current_query_name = std::move(value);
    return true;
}

// What kivPrintTable needs, once the attributes are read, to choose where the rows come from. An
// empty delimiter makes FieldReader end fields only at line feeds.
struct TableSource {
    bool has_query = false;
    std::optional<std::string> file;
    std::optional<std::string> password;
    std::string delimiter;
};

// The value is cut to `chars` only after substitution. `out` is untouched when reading fails.
bool read_optional_text(Engine& engine, ExprScanner& scanner, std::optional<std::string>& out, std::size_t chars,
                        bool check_equals) {
    std::string value;
    if (!read_substituted_value(engine, scanner, value, kAttributeChars, kAttributeCapacity, check_equals))
        return false;
    if (value.size() > chars) value.resize(chars);
    out = std::move(value);
    return true;
}

// Returns true at the tag's ">" and false if the text ends first or any value fails. An unknown
// word is skipped without reading a value. htmltable, border and colheaders are switches that take
// no value. The settings go straight into engine.db.table and stay there until
// reset_table_settings.
bool parse_table_attributes(Engine& engine, ExprScanner& scanner, TableSource& source) {
    TableSettings& table = engine.db.table;
    std::string word, result;
    while (true) {
        if (scanner.next_token(word) == TokenCode::End) return false;
        if (word == ">") return true;
        bool ok = true;
        if (iequals(word, "query")) {
            ok = read_table_query(engine, scanner);
            // has_query is set even when reading the name fails. In that case the function returns
            // false just below.
            source.has_query = true;
        } else if (iequals(word, "maxrows")) {
            // The row limit lives on the engine, not in TableSettings, so reset_table_settings
            // leaves it as set here.
            ok = read_int_expression(engine, scanner, engine.print_row_limit);
        } else if (iequals(word, "colspacing")) {
            ok = read_int_expression(engine, scanner, table.column_spacing);
        } else if (iequals(word, "headerlines")) {
            ok = read_int_expression(engine, scanner, table.header_lines);
        } else if (iequals(word, "htmltable")) {
            table.style = TableStyle::Html;
        } else if (iequals(word, "border")) {
            table.border = true;
        } else if (iequals(word, "colheaders")) {
            table.column_headers = true;
        } else if (iequals(word, "widthstyle")) {
            ok = read_expression(engine, scanner, result);
            // Any result other than "pixel", or a failed expression, selects percent widths.
            table.pixel_widths = ok && iequals(result, "pixel");
        } else if (iequals(word, "file")) {
            // Only file insists on "=". For password and delimiter, the token before the value is
            // taken whatever it is.
            ok = read_optional_text(engine, scanner, source.file, kFileNameChars, true);
        } else if (iequals(word, "password")) {
            ok = read_optional_text(engine, scanner, source.password, kPasswordChars, false);
        } else if (iequals(word, "delimiter")) {
            std::optional<std::string> delimiter;
            ok = read_optional_text(engine, scanner, delimiter, kDelimiterChars, false);
            // A repeated attribute overwrites the earlier value.
            if (ok) source.delimiter = std::move(*delimiter);
        }
        if (!ok) return false;
    }
}

// Reads one kivPrintTableCol tag up to its ">". text and header are stored unexpanded and are
// evaluated later for each row. Any align word other than left or right means center, and a column
// with no align is left-aligned.
bool parse_column(Engine& engine, ExprScanner& scanner) {
    TableColumn column;
    std::string word, value;
    while (true) {
        if (scanner.next_token(word) == TokenCode::End) return false;
        if (word == ">") break;
        if (iequals(word, "width")) {
            std::int32_t width = 0;
            if (!read_int_expression(engine, scanner, width)) return false;
            column.width = width;
        } else if (iequals(word, "text") || iequals(word, "header")) {
            if (!read_assigned_value(scanner, value, kAttributeChars)) return false;
            (iequals(word, "text") ? column.text : column.header) = value;
        } else if (iequals(word, "align")) {
            if (!read_assigned_value(scanner, value, kAttributeChars)) return false;
            column.align = iequals(value, "left") ? kAlignLeft : iequals(value, "right") ? kAlignRight : kAlignCenter;
        }
    }
    if (!column.align) column.align = kAlignLeft;
    std::vector<TableColumn>& columns = engine.db.table.columns;
    // Columns beyond the limit are dropped with a warning, and the tag still runs with those it
    // has.
    if (columns.size() < kMaxColumns) columns.push_back(std::move(column));
    else log(kLogWarning, "Warning: kivPrintTable holds 512 columns; the rest are ignored\n");
    return true;
}

// Columns up to and including the close tag of kivPrintTable.
bool read_columns(Engine& engine, ExprScanner& scanner) {
    std::string token;
    while (true) {
        if (scanner.next_token(token) == TokenCode::End) return false;
        if (token != "<") continue;
        if (scanner.next_token(token) == TokenCode::End) return false;
        if (iequals(token, "kivprinttablecol")) {
            if (!parse_column(engine, scanner)) return false;
        } else if (token == "/") {
            if (scanner.next_token(token) == TokenCode::End) return false;
            if (iequals(token, "kivprinttable")) {
                scanner.next_token(token);  // the ">"
                return true;
            }
        }
    }
}

// write_table_header writes nothing unless at least one column has a header.
bool any_header(const Engine& engine) {
    for (const TableColumn& column : settings(engine).columns)
        if (column.header) return true;
    return false;
}

// In HTML the cell is appended to `row`, which the caller writes once the row is full. In text
// mode the padded cell goes straight to the response and `row` is not used.
void write_field_cell(Engine& engine, const TableColumn& column, std::string_view field, std::string& row) {
    if (html(engine)) {
        append_limited(row, cell_opening(engine, column, "TD"), kFileRowCapacity - 1);
        append_limited(row, field, kFileRowCapacity - 1);
        append_limited(row, "</TD>", kFileRowCapacity - 1);
    } else {
        write_padded_cell(engine, column, field);
    }
}

// Reads the fields of a delimited file one at a time: a field ends at the
// delimiter, at a line feed or at the end of the file; carriage returns are
// dropped. A delimiter that breaks off half matched stays in the field.
class FieldReader {
public:
    // Only a view of the delimiter is kept, so the delimiter string must outlive the reader. In
    // TablefileOut it is the caller's argument, which does.
    FieldReader(std::FILE* file, std::string_view delimiter) : file_(file), delimiter_(delimiter) {}

    // False when the file ended with nothing read for this field.
    bool next(std::string& field) {
        field.clear();
        // Counts how many delimiter characters have matched so far. With delimiter "||", the input
        // a|b||c yields "a|b". The lone '|' is put back when 'b' breaks the match, and then "||"
        // ends the field.
        std::size_t matched = 0;
        bool read_any = false;
        int c;
        while ((c = std::fgetc(file_)) != EOF) {
            read_any = true;
            if (c == '\r') continue;
            if (c == '\n') {
                // A line feed ends the field even in the middle of a delimiter, and the partial
                // match is kept in the field. An empty line gives an empty field and true.
                field.append(delimiter_.substr(0, matched));
                return true;
            }
            if (!delimiter_.empty()) {
                if (static_cast<char>(c) == delimiter_[matched]) {
                    if (++matched == delimiter_.size()) return true;
                    continue;
                }
                field.append(delimiter_.substr(0, matched));
                matched = 0;
                // After a broken match, only the current character is tried as a new start of the
                // delimiter.
                if (static_cast<char>(c) == delimiter_[0]) {
                    if (++matched == delimiter_.size()) return true;
                    continue;
                }
            }
            // Characters beyond the cap are dropped, but reading goes on to the end of the field.
            if (field.size() < kFileRowCapacity) field += static_cast<char>(c);
        }
        field.append(delimiter_.substr(0, matched));
        // A field that is empty at the end of the file counts as no field. This covers text
        // holding only a carriage return.
        return read_any && !field.empty();
    }

private:
    std::FILE* file_;
    std::string_view delimiter_;
};

}  // namespace

// Runs in order: attributes, then columns up to the close tag, then the rows. A query takes
// precedence over a file when both are given. On every path, including failure, hash_mode is set
// to -1 and the settings are reset, so the next print tag starts from the defaults.
bool kivPrintTable(Engine& engine, ExprScanner& scanner) {
    scanner.hash_mode = 0;
    engine.output_mode = kOutputModeTable;
    engine.print_mode = 0;
    TableSource source;
    // The columns are not read if the attributes fail.
    bool ok = parse_table_attributes(engine, scanner, source) && read_columns(engine, scanner);
    if (ok) {
        if (source.has_query) {
            ok = HandleSQL(engine);
        } else if (source.file) {
            log(kLogTrace, "A File kivPrintTable, Call TablefileOut\n");
            ok = TablefileOut(engine, *source.file, source.password, source.delimiter);
        } else {
            log(kLogError, "Error: kivPrintTable names neither a query nor a file\n");
            ok = false;
        }
    }
    scanner.hash_mode = -1;
    reset_table_settings(engine);
    return ok;
}

// In text mode the table is a <PRE><TT> block. In HTML a total width is given only for pixel
// widths with at least one width set. With widths of 100 and 200 and a spacing of 5, the total is
// 5+100+5+200-5 = 305.
void write_table_start(Engine& engine) {
    const TableSettings& table = settings(engine);
    if (!html(engine)) {
        engine.request.write("<PRE><TT>\n");
        return;
    }
    bool any_width = false;
    std::int64_t total = 0;
    for (const TableColumn& column : table.columns) {
        total += table.column_spacing + column.width.value_or(0);
        any_width = any_width || column.width.has_value();
    }
    // Spacing counts only between columns, so the one added for the first column is taken back.
    total -= table.column_spacing;
    char text[96];
    if (table.pixel_widths && any_width)
        std::snprintf(text, sizeof text, "<TABLE WIDTH=\"%lld\" CELLSPACING=\"%d\" ", static_cast<long long>(total),
                      table.column_spacing);
    else
        std::snprintf(text, sizeof text, "<TABLE CELLSPACING=\"%d\" ", table.column_spacing);
    std::string out = text;
    if (table.border) out += " BORDER";
    out += ">";
    engine.request.write(out);
}

// In HTML the whole header row is built and written at once. In text mode each cell is written as
// it is padded, followed by header_lines line feeds.
void write_table_header(Engine& engine, const PrintRow& first_row) {
    if (!any_header(engine)) return;
    // In HTML every column gets a TH opening, even one without a header.
    std::string row = html(engine) ? "<TR>" : "";
    for (const TableColumn& column : settings(engine).columns) {
        if (html(engine)) append_limited(row, cell_opening(engine, column, "TH"), kHeaderCapacity - 1);
        if (!column.header) continue;
        const std::string text = render_header(engine, *column.header, first_row);
        if (html(engine)) {
            append_limited(row, text, kHeaderCapacity - 1);
            append_limited(row, "</TH>", kHeaderCapacity - 1);
        } else {
            write_padded_cell(engine, column, text);
        }
    }
    if (html(engine)) {
        append_limited(row, "</TR>\n", kHeaderCapacity - 1);
        engine.request.write(row);
    } else {
        // A negative header_lines value writes no line feeds.
        engine.request.write(std::string(static_cast<std::size_t>(std::max(settings(engine).header_lines, 0)), '\n'));
    }
}

// Each column's text template is filled from the row's fields by replace_field_var into `cell`,
// within 2048 characters. A column without text contributes only its TD opening in HTML.
void write_table_row(Engine& engine, const PrintRow& row) {
    log(kLogTrace, "DO replace_field_var\n");
    std::string out = html(engine) ? "<TR>" : "";
    std::string cell;
    for (const TableColumn& column : settings(engine).columns) {
        if (html(engine)) append_limited(out, cell_opening(engine, column, "TD"), kRowCapacity - 1);
        if (!column.text) continue;
        replace_field_var(engine, true, *column.text, row, cell, kRowCapacity);
        if (html(engine)) {
            append_limited(out, cell, kRowCapacity - 1);
            append_limited(out, "</TD>", kRowCapacity - 1);
        } else {
            write_padded_cell(engine, column, cell);
        }
    }
    if (html(engine)) {
        append_limited(out, "</TR>\n", kRowCapacity - 1);
        engine.request.write(out);
    } else {
        engine.request.write("\n");
    }
}

void write_table_end(Engine& engine) { engine.request.write(html(engine) ? "</TABLE>" : "</TT></PRE>"); }

// The path is resolved for reading, with an empty password when none is given. A file that cannot
// be opened reports kErrTagAttribute. Headers are rendered against an empty row, so their
// references see no fields.
bool TablefileOut(Engine& engine, const std::string& file_name, const std::optional<std::string>& password,
                  const std::string& delimiter) {
    std::string path;
    if (!resolve_file_path(engine, file_name, path, kReadMode, std::string_view(password.value_or(std::string()))))
        return false;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    if (!file) {
        report_error(engine, kErrTagAttribute);
        return false;
    }
    write_table_start(engine);
    write_table_header(engine, PrintRow{});
    const std::vector<TableColumn>& columns = settings(engine).columns;
    FieldReader reader(file.get(), delimiter);
    std::string field, row;
    std::size_t column = 0;
    // Fields fill the columns left to right, and a row ends after columns.size() fields regardless
    // of line ends. With 3 columns, the delimiter "," and the file "a,b\nc,d\n", the rows are [a b
    // c] and [d]. When there are no columns, nothing is read.
    while (!columns.empty() && reader.next(field)) {
        if (column == 0) row = html(engine) ? "<TR>" : "";
        write_field_cell(engine, columns[column], field, row);
        if (++column == columns.size()) {
            column = 0;
            if (html(engine)) engine.request.write(row + "</TR>\n");
            else engine.request.write("\n");
        }
    }
    // A last row with fewer fields than columns is still closed.
    if (column != 0) {
        if (html(engine)) engine.request.write(row + "</TR>\n");
        else engine.request.write("\n");
    }
    write_table_end(engine);
    return true;
}

// Assigns a default TableSettings, which clears the columns, the style, border, headers and
// spacing together.
void reset_table_settings(Engine& engine) { engine.db.table = TableSettings{}; }

}  // namespace kivora
