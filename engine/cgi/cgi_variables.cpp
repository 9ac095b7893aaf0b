/*
 * Maps the names templates use in the "cgi" scope to environment variables and reads their values
 * on demand. find_cgi_variable resolves a name to an entry of a fixed table. cgi_variable_value
 * then reads that entry's environment variable on every call and formats it by the entry's form.
 * Nothing is cached, so a changed environment shows in the next read.
 */
#include "engine/cgi/cgi_variables.h"

#include <array>
#include <cstdlib>

#include "engine/cgi/request.h"
#include "engine/expr/char_class.h"

namespace kivora {
namespace {

using F = CgiValueForm;

// Each entry pairs a template name with its environment name and form; lookup scans in this order
// and stops at the first match.
constexpr std::array<CgiVariable, 28> kCgiVariables{{
    {"server_software", "SERVER_SOFTWARE", F::Text},
    {"server_name", "SERVER_NAME", F::Text},
    {"server_port", "SERVER_PORT", F::SignedInt},
    {"server_protocol", "SERVER_PROTOCOL", F::Text},
    {"request_method", "REQUEST_METHOD", F::Text},
    {"http_user_agent", "HTTP_USER_AGENT", F::Text},
    {"http_from", "HTTP_FROM", F::Text},
    {"query_string", "QUERY_STRING", F::Text},
    {"referer", "HTTP_REFERER", F::Text},
    {"remote_host", "REMOTE_HOST", F::Text},
    {"http_host", "HTTP_HOST", F::Text},
    {"remote_addr", "REMOTE_ADDR", F::Text},
    {"remote_ident", "REMOTE_IDENT", F::Text},
    {"remote_user", "REMOTE_USER", F::Text},
    {"content_type", "CONTENT_TYPE", F::Text},
    {"content_length", "CONTENT_LENGTH", F::UnsignedLong},
    {"gateway_interface", "GATEWAY_INTERFACE", F::Text},
    {"http_accept", "HTTP_ACCEPT", F::Text},
    {"path_info", "PATH_INFO", F::Text},
    {"path_translated", "PATH_TRANSLATED", F::Text},
    {"script_name", "SCRIPT_NAME", F::Text},
    {"http_pragma", "HTTP_PRAGMA", F::Text},
    {"auth_type", "AUTH_TYPE", F::Text},
    {"auth_user", "AUTH_USER", F::Text},
    {"http_connection", "HTTP_CONNECTION", F::Text},
    {"server_port_secure", "SERVER_PORT_SECURE", F::Text},
    {"userprofile", "USERPROFILE", F::Text},
    {"number_of_processors", "NUMBER_OF_PROCESSORS", F::UnsignedLong},
}};

// "%d" of the variable read as a signed decimal number (leading blanks, a
// sign, digits; anything else stops the reading).
std::string signed_value(const char* raw) {
    // An unset variable reads as 0, and so does text that strtoll cannot start a number from.
    long long value = raw ? std::strtoll(raw, nullptr, 10) : 0;
    // Converting through unsigned int reduces the value modulo 2^32 where int is 32 bits, so
    // "3000000000" prints as "-1294967296".
    return std::to_string(static_cast<int>(static_cast<unsigned int>(value)));
}

}  // namespace

const CgiVariable* find_cgi_variable(std::string_view template_name) {
    for (const CgiVariable& variable : kCgiVariables)
        if (iequals(variable.template_name, template_name)) return &variable;
    return nullptr;
}

std::string cgi_variable_value(const CgiVariable& variable) {
    const char* raw = std::getenv(variable.environment_name);
    switch (variable.form) {
        case F::SignedInt: return signed_value(raw);
        // Reads the variable again by name, counting only leading digits: "12abc" gives "12",
        // while "-5" or an unset variable gives "0".
        case F::UnsignedLong: return std::to_string(read_unsigned_env(variable.environment_name));
        case F::Text: break;
    }
    // Text variables pass through unchanged; an unset one gives an empty string rather than a
    // failure.
    return raw ? std::string(raw) : std::string();
}

}  // namespace kivora
