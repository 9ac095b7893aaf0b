// Fuzzes the decoding of what a request brings as text: URL-encoded pairs
// (query strings and ordinary POST bodies), single components, and the
// cookie header, followed by the lookups a template makes in the tables,
// which must find every name the tables hold and keep their limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/cgi/limits.h"
#include "engine/cgi/request.h"
#include "engine/cgi/url_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kivora;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)url_decode_component(input);

    CgiRequest request;
    // As a query string, then once more as the body that follows it: a name
    // of both merges into its slot among the form variables only.
    if (decode_url_encoded(input, request.submitted, 0)) {
        request.url_count = request.submitted.size();
        decode_url_encoded(input, request.submitted, request.url_count);
    }
    request.split_cookies(input);

    // The tables and lookups keep the limits that templates can observe.
    if (request.submitted.size() > kMaxSubmittedVariables || request.cookies.size() > kMaxCookies) std::abort();
    std::string value;
    auto check_lookup = [&value](bool found) {
        if (!found || value.size() >= kLookupCapacity) std::abort();
    };
    for (const NameValue& pair : request.submitted) {
        if (request.get_url_variable(pair.name, value)) check_lookup(true);
        if (request.get_form_variable(pair.name, value)) check_lookup(true);
        (void)request.is_submitted_variable(pair.name);
    }
    for (const NameValue& cookie : request.cookies) {
        if (cookie.name.size() > kCookieWorkChars || cookie.value.size() > kCookieWorkChars) std::abort();
        check_lookup(request.get_cookie(cookie.name, value));
    }
    return 0;
}
