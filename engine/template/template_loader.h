#pragma once
// Reading a template into one text without its comments.
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/core/engine.h"

namespace kivora {

// Reads the template file at `path` into `text` (cut to capacity - 1
// characters) with its HTML comments removed; see prepare_template_text.
// False when the file cannot be read or its comments are not closed.
bool load_template(Engine& engine, const std::string& path, std::string& text,
                   std::size_t capacity = std::string::npos);

// Builds the text of a template from the file's content: the tokens with the
// white space before each (cut at the scanner's limits), every comment
// "<!--" ... "-->" removed with what it holds. Switches response buffering on
// when the template holds a kivInclude, kivLocation or kivCookie tag, as
// those decide the header after page text may have been produced. A NUL
// character ends the content. False when the content ends right after "<",
// "<!" or "<!-", or inside a comment.
bool prepare_template_text(Engine& engine, std::string_view content, std::string& text);

// Reads a whole file. False when it cannot be opened as a regular file.
bool read_template_file(const std::string& path, std::string& content);

}  // namespace kivora
