/*
 * Holds the function names that check mode accepts in a call and answers whether a name is one of
 * them. The answer comes from a linear scan of the table that compares each entry without regard
 * to ASCII case, so the order of the entries affects only how soon a match is found.
 */
#include "engine/expr/function_names.h"

#include "engine/expr/char_class.h"

namespace kivora {

// The array length is fixed by kCheckFunctionNameCount, so adding a name means raising that count
// too; more initializers than the count do not compile.
const std::array<std::string_view, kCheckFunctionNameCount> kCheckFunctionNames{
    "valuelist",        "quotedvaluelist",  "preservesinglequotes",
    "URLEncodedFormat", "DateFormat",       "TimeFormat",
    "NumberFormat",     "DecimalFormat",    "CurrentDateTime",
    "CurrentTime",      "CurrentDate",      "Rnd",
    "DollarFormat",     "YesNoFormat",      "StripCR",
    "StrReplace",       "Format",           "ParagraphFormat",
    "HTMLCodeFormat",   "HTMLEditFormat",   "ParameterExists",
    "IncrementValue",   "DecrementValue",   "DefaultFileName",
    "Len",              "StrCat",           "Left",
    "Right",            "Mid",              "InStr",
    "LCase",            "UCase",            "Asc",
    "Chr",              "Abs",              "Int",
    "DateDiff",         "LTrim",            "RTrim",
    "Trim",             "ArrayCount",       "KivIniRefresh",
    "KivIniGet",        "KivIniPut",        "GetTempFileName",
    "CurrentPath",      "IsDate",           "IsNumeric",
    "NumSubmittedVars", "NumSubmittedUrlVars", "SubmittedName",
    "SubmittedValue",   "ValidateCC",       "DecodeCC",
};

bool is_function_name(std::string_view name) {
  for (std::string_view entry : kCheckFunctionNames) {
    // Stops at the first match, so a name that appears twice in the table is harmless.
    if (iequals(name, entry)) return true;
  }
  return false;
}

}  // namespace kivora
