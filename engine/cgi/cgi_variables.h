#pragma once
// The 28 CGI variables that templates reach through the "cgi" scope.
#include <string>
#include <string_view>

namespace kivora {

enum class CgiValueForm { Text, SignedInt, UnsignedLong };

struct CgiVariable {
    std::string_view template_name;  // as templates write it (cgi.server_name)
    const char* environment_name;    // where the value comes from
    CgiValueForm form;
};

// Looks a template name up (ASCII case-insensitive); nullptr when unknown.
const CgiVariable* find_cgi_variable(std::string_view template_name);

// The value of a known variable, read from the environment now.
std::string cgi_variable_value(const CgiVariable& variable);

}  // namespace kivora
