// Built-in function timings: every string function on a text of about 1 KB,
// and the number and date functions on typical values, called the way value
// lookup calls them. The log is off (LogLevel 0), as on a production server.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/core/engine.h"
#include "engine/expr/functions.h"
#include "engine/template/print_row.h"
#include "engine/template/variables.h"

namespace kivora {
namespace {

constexpr std::size_t kReferenceCapacity = 8192;  // the evaluator's reference buffer

// About 1 KB of ordinary page text: words, markup, line ends, a few Latin-1 letters.
std::string kilobyte_text() {
    const std::string line = "Caf\xE9 <b>menu</b> & \"specials\" for 12.50 today\r\n";
    std::string text = "  ";
    while (text.size() + line.size() < 1000) text += line;
    return text + "  ";
}

struct Request {
    Request() {
        set_variable(engine, "text", kilobyte_text(), 0);
        set_variable(engine, "amount", "1234567.891", 0);
    }
    Engine engine;
    PrintRow row;
};

Request& request() {
    static Request shared;
    return shared;
}

void run_function(benchmark::State& state, const std::string& reference) {
    Request& r = request();
    std::string text;
    bool ok = true;
    for (auto _ : state) {
        text = reference;
        ok = call_builtin_function(r.engine, text, kReferenceCapacity, r.row) && ok;
        benchmark::DoNotOptimize(text.data());
    }
    if (!ok) state.SkipWithError(("the call failed: " + reference).c_str());
}

struct FunctionCase {
    const char* name;
    const char* reference;
};

constexpr FunctionCase kCases[] = {
    // String functions on the 1 KB text held in a variable.
    {"Len", "Len(text)"},
    {"Left", "Left(text, 500)"},
    {"Right", "Right(text, 500)"},
    {"Mid", "Mid(text, 200, 500)"},
    {"InStr", "InStr(text, \"not there\")"},
    {"InStr_ignore_case", "InStr(1, text, \"NOT THERE\", 1)"},
    {"StrCat", "StrCat(text, \"-\", text)"},
    {"StrReplace", "StrReplace(text, \"menu\", \"card\")"},
    {"StrReplace_ignore_case", "StrReplace(text, \"MENU\", \"card\", 1)"},
    {"LCase", "LCase(text)"},
    {"UCase", "UCase(text)"},
    {"LTrim", "LTrim(text)"},
    {"RTrim", "RTrim(text)"},
    {"Trim", "Trim(text)"},
    {"StripCR", "StripCR(text)"},
    {"Asc", "Asc(text)"},
    {"Abs", "Abs(text)"},
    {"IsNumeric", "IsNumeric(text)"},
    {"URLEncodedFormat", "URLEncodedFormat(text)"},
    {"HTMLEditFormat", "HTMLEditFormat(text)"},
    {"HTMLCodeFormat", "HTMLCodeFormat(text)"},
    {"ParagraphFormat", "ParagraphFormat(text)"},
    {"preservesinglequotes", "preservesinglequotes(text)"},
    {"Escape", "Escape(\"a literal text with # and \"\"quotes\"\" in it\")"},
    // Numbers.
    {"NumberFormat", "NumberFormat(amount)"},
    {"DecimalFormat", "DecimalFormat(amount)"},
    {"DollarFormat", "DollarFormat(amount)"},
    {"Format_picture", "Format(amount, \"$?,???,??0.00\")"},
    {"Format_scientific", "Format(amount, \"Scientific\")"},
    {"Rnd", "Rnd(4)"},
    // Dates.
    {"DateFormat", "DateFormat(\"1996-12-25\")"},
    {"TimeFormat", "TimeFormat(\"1996-12-25 14:05:00\")"},
    {"IsDate", "IsDate(\"December 25, 1996 10:30 PM\")"},
    {"DateDiff", "DateDiff(\"d\", \"1996-02-01\", \"1996-03-01\")"},
    {"WeekDay", "WeekDay(\"December 25, 1996\")"},
    {"CurrentDateTime", "CurrentDateTime"},
};

const bool registered = [] {
    for (const FunctionCase& c : kCases) benchmark::RegisterBenchmark(c.name, run_function, std::string(c.reference));
    // The same text written as a literal argument instead of a variable.
    benchmark::RegisterBenchmark("Len_literal", run_function, "Len(\"" + kilobyte_text() + "\")");
    return true;
}();

}  // namespace
}  // namespace kivora
