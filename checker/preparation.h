// Preparation of a template's text for the checker: HTML
// comments are removed, everything else is copied token by token with the
// white space before each token.
#pragma once

#include <string>
#include <string_view>

namespace kivora {

// Copies `raw` into `prepared` without its HTML comments. The text is read
// by the token scanner with '#' as plain punctuation, as the engine's
// template loader reads it, so the scanner's limits apply: a run
// of white space keeps at most 199 characters and a token at most 1,023,
// and the white space after the last token is not copied. A "<" followed by
// "!", "-", "-" opens a comment, which runs up to a ">" that follows two
// "-" tokens in a row; it is dropped with its line feeds, so line numbers
// after it are those of the prepared text. "<!" followed by anything else
// is copied unchanged. A NUL byte ends the text.
//
// Returns false, with `prepared` holding what was copied so far, when the
// text ends inside a comment or right after "<!" or "<!-"; nothing is then
// to be checked. A "<" at the very end is copied (the check reports it).
bool prepare_template_text(std::string_view raw, std::string& prepared);

}  // namespace kivora
