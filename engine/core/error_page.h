#pragma once
// Error sections: a five-digit code turned into an HTML section of the page,
// with texts from the message catalogue.
#include <string>
#include <string_view>

#include "engine/core/engine.h"

namespace kivora {

// Writes the error section for `code`. False (and nothing written) when the
// catalogue has no message for the code or one of its expressions fails;
// the error-reported flag is set either way.
bool report_error(Engine& engine, std::string_view code);

// "##" becomes "#" and a doubled double quote one double quote, left to right.
void undouble_markers(std::string& text);

}  // namespace kivora
