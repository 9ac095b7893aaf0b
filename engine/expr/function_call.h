#pragma once
// The calling convention of the built-in functions.
//
// A function receives the whole reference text ("Left(name, 3)"), scans it
// with its own ExprScanner and reads its arguments one at a time with
// read_argument: the tokens of an argument are joined without the white space
// between them, a literal (integer, decimal or quoted text) is taken as
// written, anything else is evaluated as an expression. The value the
// function computes replaces the reference.
//
// The handlers of the function table are declared at the end, by family; the
// table itself is in functions.cpp.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/expr/scanner.h"

namespace kivora {

struct Engine;
struct PrintRow;

// Argument buffers by the argument's role. An argument is cut to its buffer
// size - 1 characters.
inline constexpr std::size_t kMainTextArgument = 8192;  // the text a function works on
inline constexpr std::size_t kTextArgument = 4096;      // further texts (find, replacement ...)
inline constexpr std::size_t kNumberArgument = 1024;    // counts, positions, numbers
inline constexpr std::size_t kFlagArgument = 512;       // switches such as "ignore case"

// What read_argument found.
enum class ArgumentRead : int {
    Failed = 0,  // end of the text, or the argument could not be evaluated
    More = 1,    // an argument followed by ','
    Last = 2,    // the argument before the closing ')'
};

// Reads and evaluates the next argument of a call from `scanner` into
// `argument` (cut to capacity - 1). '(' and ')' inside the argument nest; a
// ',' at depth 0 ends it (More), a ')' at depth 0 ends the list (Last).
ArgumentRead read_argument(Engine& engine, ExprScanner& scanner, std::string& argument, std::size_t capacity,
                           const PrintRow& row);

// One call of a built-in function, as its handler sees it. The dispatcher has
// read the name and the opening '(' (except for functions without an argument
// list); the handler reads its arguments and writes `value`.
class FunctionCall {
public:
    FunctionCall(Engine& engine, std::string_view reference, std::size_t capacity, const PrintRow& row)
        : engine(engine), scanner(reference), reference(reference), capacity(capacity), row(row) {}
    FunctionCall(const FunctionCall&) = delete;
    FunctionCall& operator=(const FunctionCall&) = delete;

    enum class Arg {
        Read,     // the argument is in the buffer
        Missing,  // the list ended before it
        Failed,   // it could not be read or evaluated
    };

    // The next argument, or Missing once the list has ended.
    Arg next(std::string& argument, std::size_t capacity);
    // The next argument when it must be there: false when Missing or Failed.
    bool require(std::string& argument, std::size_t capacity) { return next(argument, capacity) == Arg::Read; }
    // A bare argument: the next raw token as written (a string literal counts
    // as its text without quotes). False at the end of the text or at a ')'.
    bool bare_token(std::string& token);
    // True once the argument before the closing ')' has been read.
    bool list_ended() const { return ended_; }

    Engine& engine;
    ExprScanner scanner;         // over the reference text
    std::string_view reference;  // the whole reference text, for the log
    std::size_t capacity;        // of the caller's reference buffer
    const PrintRow& row;         // the row being printed, empty outside a print loop
    std::string value;           // the function's value

private:
    bool ended_ = false;
};

// --- Numbers as the functions read and write them --------------------------

// Reads a whole number as "%d" / "%ld" do: leading white space, an optional
// sign, decimal digits up to the first other character. Values beyond the
// 32-bit range saturate. nullopt when no digit follows.
std::optional<std::int32_t> scan_long(std::string_view text);
// An integer text (optional sign, digits only), saturating at the 32-bit range.
std::optional<std::int32_t> integer_value(std::string_view text);
// "%ld".
std::string long_text(std::int64_t number);
// "%.*f": the double with `decimals` places, any length.
std::string fixed_text(double number, int decimals);

// The first position at or after `from` where `find` occurs in `text`,
// optionally without regard to ASCII letter case; npos when it does not.
std::size_t find_text(std::string_view text, std::string_view find, std::size_t from, bool ignore_case);

// --- The handlers of the function table -------------------------------------

using FunctionHandler = bool (*)(FunctionCall&);

namespace builtin {

// Strings (functions_string.cpp)
bool len(FunctionCall&);
bool left(FunctionCall&);
bool right(FunctionCall&);
bool mid(FunctionCall&);
bool in_str(FunctionCall&);
bool str_cat(FunctionCall&);
bool str_replace(FunctionCall&);
bool l_case(FunctionCall&);
bool u_case(FunctionCall&);
bool l_trim(FunctionCall&);
bool r_trim(FunctionCall&);
bool trim(FunctionCall&);
bool strip_cr(FunctionCall&);
bool asc(FunctionCall&);
bool chr(FunctionCall&);
bool abs(FunctionCall&);
bool int_part(FunctionCall&);
bool is_numeric(FunctionCall&);
bool url_encoded_format(FunctionCall&);
bool html_edit_format(FunctionCall&);
bool html_code_format(FunctionCall&);
bool paragraph_format(FunctionCall&);
bool escape(FunctionCall&);
bool preserve_single_quotes(FunctionCall&);

// Numbers (functions_number.cpp)
bool number_format(FunctionCall&);
bool decimal_format(FunctionCall&);
bool dollar_format(FunctionCall&);
bool yes_no_format(FunctionCall&);
bool format(FunctionCall&);

// Dates and times (functions_date.cpp)
bool current_date_time(FunctionCall&);
bool current_date(FunctionCall&);
bool current_time(FunctionCall&);
bool date_format(FunctionCall&);
bool time_format(FunctionCall&);
bool is_date(FunctionCall&);
bool date_diff(FunctionCall&);
bool week_day(FunctionCall&);

// Request, files, numbers and cards (functions_misc.cpp)
bool parameter_exists(FunctionCall&);
bool increment_value(FunctionCall&);
bool decrement_value(FunctionCall&);
bool array_count(FunctionCall&);
bool num_submitted_vars(FunctionCall&);
bool num_submitted_url_vars(FunctionCall&);
bool submitted_name(FunctionCall&);
bool submitted_value(FunctionCall&);
bool upload_file(FunctionCall&);
bool default_file_name(FunctionCall&);
bool get_temp_file_name(FunctionCall&);
bool current_path(FunctionCall&);
bool rnd(FunctionCall&);
bool validate_cc(FunctionCall&);
bool decode_cc(FunctionCall&);
bool kiv_get_connection(FunctionCall&);
// Functions whose service is not part of this build: they log and fail.
bool value_list_function(FunctionCall&);
bool quoted_value_list_function(FunctionCall&);
bool unavailable(FunctionCall&);

}  // namespace builtin
}  // namespace kivora
