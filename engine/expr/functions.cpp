/*
 * Runs a built-in function for value lookup. The first token of the reference picks a row of the
 * function table. Its flags decide whether the '(' must follow the name and how '#' is scanned. A
 * FunctionCall then carries the scanner, row and engine to the row's handler, which reads its own
 * arguments and writes the value that replaces the reference text. The same case-insensitive
 * lookup also answers whether a name is built in and whether its value is secret. rnd_state keeps
 * the one Rnd generator state for the process.
 */
#include "engine/expr/functions.h"

#include <cstdint>

#include "engine/expr/char_class.h"
#include "engine/expr/function_call.h"
#include "engine/sys/config_functions.h"

namespace kivora {
namespace {

// How a function is called.
enum FunctionFlag : std::uint8_t {
    // Zero, so it is the absence of any bit rather than a bit that can be tested; a row that sets
    // neither kNoArgumentList nor anything else gets the '(' check.
    kArgumentList = 0,    // "Name(arguments)": the '(' is required
    // Such a call skips open_call, so kHashIsText would have no effect on it and the handler's
    // scanner still stands at the name.
    kNoArgumentList = 1,  // "Name": the reference text is not scanned
    kHashIsText = 2,      // arguments are scanned with '#' as an ordinary character
    // Flags combine with '|': DecodeCC carries kHashIsText | kSecretValue, that is 6.
    kSecretValue = 4,     // the value must never reach the log
};

struct BuiltinFunction {
    std::string_view name;
    FunctionHandler handler;
    std::uint8_t flags;
};

// Names are matched without regard to case; the first match runs.
constexpr BuiltinFunction kFunctions[] = {
    {"valuelist", builtin::value_list_function, kArgumentList},
    {"quotedvaluelist", builtin::quoted_value_list_function, kArgumentList},
    {"preservesinglequotes", builtin::preserve_single_quotes, kArgumentList},
    {"URLEncodedFormat", builtin::url_encoded_format, kArgumentList},
    {"DateFormat", builtin::date_format, kArgumentList},
    {"TimeFormat", builtin::time_format, kArgumentList},
    {"NumberFormat", builtin::number_format, kArgumentList},
    {"DecimalFormat", builtin::decimal_format, kArgumentList},
    {"CurrentDateTime", builtin::current_date_time, kNoArgumentList},
    {"CurrentTime", builtin::current_time, kNoArgumentList},
    {"CurrentDate", builtin::current_date, kNoArgumentList},
    {"Rnd", builtin::rnd, kArgumentList},
    {"DollarFormat", builtin::dollar_format, kArgumentList},
    {"YesNoFormat", builtin::yes_no_format, kArgumentList},
    {"StripCR", builtin::strip_cr, kArgumentList},
    {"StrReplace", builtin::str_replace, kArgumentList},
    {"Format", builtin::format, kHashIsText},
    {"ParagraphFormat", builtin::paragraph_format, kArgumentList},
    {"HTMLCodeFormat", builtin::html_code_format, kArgumentList},
    {"HTMLEditFormat", builtin::html_edit_format, kArgumentList},
    {"ParameterExists", builtin::parameter_exists, kArgumentList},
    {"IncrementValue", builtin::increment_value, kArgumentList},
    {"DecrementValue", builtin::decrement_value, kArgumentList},
    {"DefaultFileName", builtin::default_file_name, kNoArgumentList},
    {"Len", builtin::len, kArgumentList},
    {"StrCat", builtin::str_cat, kArgumentList},
    {"Left", builtin::left, kArgumentList},
    {"Right", builtin::right, kArgumentList},
    {"Mid", builtin::mid, kArgumentList},
    {"InStr", builtin::in_str, kArgumentList},
    {"LCase", builtin::l_case, kArgumentList},
    {"UCase", builtin::u_case, kArgumentList},
    {"Asc", builtin::asc, kArgumentList},
    {"Chr", builtin::chr, kArgumentList},
    {"Abs", builtin::abs, kArgumentList},
    {"Int", builtin::int_part, kHashIsText},
    {"DateDiff", builtin::date_diff, kArgumentList},
    {"LTrim", builtin::l_trim, kHashIsText},
    {"RTrim", builtin::r_trim, kHashIsText},
    {"Trim", builtin::trim, kHashIsText},
    {"ArrayCount", builtin::array_count, kArgumentList},
    {"KivIniRefresh", builtin::kiv_ini_refresh, kArgumentList},
    {"KivIniGet", builtin::kiv_ini_get, kArgumentList},
    {"KivIniPut", builtin::kiv_ini_put, kArgumentList},
    {"GetTempFileName", builtin::get_temp_file_name, kNoArgumentList},
    {"IsDate", builtin::is_date, kHashIsText},
    {"IsNumeric", builtin::is_numeric, kHashIsText},
    {"NumSubmittedVars", builtin::num_submitted_vars, kNoArgumentList},
    {"NumSubmittedUrlVars", builtin::num_submitted_url_vars, kNoArgumentList},
    {"SubmittedName", builtin::submitted_name, kHashIsText},
    {"SubmittedValue", builtin::submitted_value, kHashIsText},
    {"ValidateCC", builtin::validate_cc, kArgumentList},
    {"DecodeCC", builtin::decode_cc, kHashIsText | kSecretValue},
    {"WeekDay", builtin::week_day, kArgumentList},
    {"Escape", builtin::escape, kHashIsText},
    {"KivGetConnection", builtin::kiv_get_connection, kNoArgumentList},
    {"UploadFile", builtin::upload_file, kArgumentList},
    {"CurrentPath", builtin::current_path, kNoArgumentList},
};

// A linear scan in which the first row whose name matches without regard to case wins, so a name
// listed twice always runs its earlier row.
const BuiltinFunction* find_function(std::string_view name) {
    for (const BuiltinFunction& function : kFunctions)
        if (iequals(function.name, name)) return &function;
    return nullptr;
}

// Reads the name and, for a function with an argument list, the '(' behind it.
bool open_call(FunctionCall& call, const BuiltinFunction& function) {
    // Set before any token is read, so the mode applies to the name as well as to every argument
    // the handler reads later.
    call.scanner.hash_mode = (function.flags & kHashIsText) ? -1 : 0;
    std::string token;
    // The scanner starts at the beginning of the reference, so the name must be consumed before
    // the '(' can be checked.
    call.scanner.next_token(token);  // the name
    // Fails when the text ends after the name or when the next token is anything but "(", as in
    // "Len x".
    return call.scanner.next_token(token) != TokenCode::End && token == "(";
}

}  // namespace

bool is_builtin_function(std::string_view name) { return find_function(name) != nullptr; }

// An unknown name is not secret.
bool builtin_value_is_secret(std::string_view name) {
    const BuiltinFunction* function = find_function(name);
    return function && (function->flags & kSecretValue);
}

bool call_builtin_function(Engine& engine, std::string& text, std::size_t capacity, const PrintRow& row) {
    const std::string reference = text;  // the scanner reads this copy while `text` is rewritten
    ExprScanner name_scanner(reference);
    std::string name;
    // Only the first token decides the function; "Left(name, 3)" looks up "Left".
    name_scanner.next_token(name);
    const BuiltinFunction* function = find_function(name);
    if (!function) return false;

    FunctionCall call(engine, reference, capacity, row);
    if (!(function->flags & kNoArgumentList) && !open_call(call, *function)) return false;
    // A failing handler returns before `text` is assigned, which is what keeps `text` unchanged on
    // failure.
    if (!function->handler(call)) return false;
    // Cuts the value to capacity - 1 characters: with capacity 256, a 300-character value keeps
    // 255. A capacity of 0 disables the cut.
    if (capacity > 0 && call.value.size() > capacity - 1) call.value.resize(capacity - 1);
    text = std::move(call.value);
    return true;
}

RndState& rnd_state() {
    // A function-local static, created on the first call and shared by every caller for the rest
    // of the process.
    static RndState state;  // one generator per process, as the function defines it
    return state;
}

}  // namespace kivora
