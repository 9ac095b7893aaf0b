#pragma once
// The request driver: from the CGI environment to a finished page.
#include <string_view>

#include "engine/core/engine.h"

namespace kivora {

void run_request(Engine& engine);

// Turns every submitted variable into request settings, in slot order.
void instantiate_form_variables(Engine& engine);
// Applies one submitted variable; false when a "cgi." reference names no CGI
// variable (the remaining variables are applied all the same).
bool apply_form_variable(Engine& engine, std::size_t slot);
// True when every name is a submitted variable with a non-empty value.
bool all_fields_present(const Engine& engine, const std::vector<std::string>& names);
// Copies a file to the response unchanged; false when it cannot be opened.
bool send_plain_file(Engine& engine, const std::string& path);
void end_request_cleanup(Engine& engine);

}  // namespace kivora
