#pragma once
// Cutting the bodies of control blocks out of the text being executed.
//
// Every function starts with the scanner standing behind the opening tag's
// ">" (hash mode -1), scans forward to the block's matching close tag, and
// leaves the scanner behind it. Bodies are views into the scanner's input.
// A body longer than a body buffer is refused with a level-3 log line.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/expr/scanner.h"

namespace kivora {

// Characters a control block's body may hold (a 24,576-byte buffer).
inline constexpr std::size_t kMaxBodyChars = 24575;

// Who reads a stretch of plain text: the loader (for which "<!" may open a
// comment) or the executor.
enum class TextReader { Loader, Executor };

// The plain text from `from` on. A "<" is always a token of its own and no
// other token holds one, so plain text runs up to the first "<" that may open
// a tag, a close tag or (for the loader) a comment; a "<" followed by anything
// else is plain text too. The run ends before the white space that precedes
// that "<" (the white space belongs to it), or before the white space at the
// end of the text. `verbatim` says that the scanner would deliver the run
// unchanged: no white space run longer than it keeps, no word longer than it
// keeps. The text must hold no NUL character (its readers cut it at the
// first one, where the scanner's input ends).
struct PlainRun {
    std::size_t end;
    bool verbatim;
};
PlainRun plain_run(std::string_view text, std::size_t from, TextReader reader);

// The part of a conditional block to run: the true part (up to the first
// kivElse or kivElseIf of the same depth), or the false part (behind that
// kivElse, or from that kivElseIf tag through the close tag, so that it runs
// as a conditional block of its own). False when the close tag is missing,
// except for a false part opened by kivElse, which then runs to the end of
// the text; both log "Error: kivIFs and /kivIFs are not balanced".
bool cut_if_part(ExprScanner& scanner, bool condition, std::string_view& part);

// How a loop's close tag ends.
enum class CloseTagEnd {
    OneToken,           // one token behind the name is taken as its ">"
    OneOrTwoTokens,     // and when that token is not ">", one more
};

// The body of a loop up to its matching close tag `</name`, nested loops of the
// same name counted. False when the text ends first.
bool cut_loop_body(ExprScanner& scanner, std::string_view name, CloseTagEnd end, std::string_view& body);

// Whether a case value applies; std::nullopt when it cannot be evaluated.
using CaseTest = std::function<std::optional<bool>(const std::string& case_value)>;

// The first part of a case selection that applies: kivCase values are read
// (hash mode 1) and tested in order, kivCaseElse always applies; the part runs
// up to the next case tag of the same depth or the close tag. Empty when none
// applies. False when the text ends before the close tag or a test fails.
bool cut_case_part(ExprScanner& scanner, const CaseTest& applies, std::string_view& part);

}  // namespace kivora
