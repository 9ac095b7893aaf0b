/*
 * Collects one CGI request into tables and serves template lookups and page output from them. init
 * fills submitted with the URL variables of QUERY_STRING and records their count in url_count. It
 * then appends a POST body's variables and finally the cookies of HTTP_COOKIE, so submitted holds
 * URL variables in [0, url_count) and form variables after them. Lookups copy values cut to 1,023
 * characters, and write sends text straight to standard output or gathers it in blocks.
 */
#include "engine/cgi/request.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/cgi/cgi_variables.h"
#include "engine/cgi/multipart.h"
#include "engine/expr/char_class.h"

namespace kivora {
namespace {

const char* env(const char* name) { return std::getenv(name); }

bool contains(const char* haystack, const char* needle) {
    return haystack && std::strstr(haystack, needle) != nullptr;
}

void copy_cut(std::string_view value, std::string& out) {
    // kLookupCapacity counts a terminating slot, so a 1,500-character value comes back as its
    // first 1,023 characters.
    out.assign(value.substr(0, kLookupCapacity - 1));
}

// First slot in [begin, end) whose name matches, or end.
std::size_t find_name(const std::vector<NameValue>& table, std::size_t begin, std::size_t end,
                      std::string_view name) {
    // Matches ignore ASCII case and the first match in the range wins, so of two entries named
    // "Name" only the earlier is ever found.
    for (std::size_t i = begin; i < end; ++i)
        if (iequals(table[i].name, name)) return i;
    return end;
}

std::string_view strip_hashes(std::string_view name) {
    // "#x#" becomes "x" and "##" becomes empty; a lone "#" or "#x" is left as it is.
    if (name.size() >= 2 && name.front() == '#' && name.back() == '#')
        return name.substr(1, name.size() - 2);
    return name;
}

}  // namespace

long read_unsigned_env(const char* name) {
    const char* raw = env(name);
    if (!raw) return 0;
    long value = 0;
    // Only leading digits count, with no blanks or sign skipped: " 12" and "-5" read as 0 and
    // "12abc" as 12.
    for (const char* p = raw; *p >= '0' && *p <= '9'; ++p) {
        // Returns LONG_MAX before a further digit could overflow long.
        if (value > (LONG_MAX - 9) / 10) return LONG_MAX;
        value = value * 10 + (*p - '0');
    }
    return value;
}

bool CgiRequest::init() {
    const char* query = env("QUERY_STRING");
    // A bad query string fails the request before any body is read.
    if (query && !decode_url_encoded(query, submitted, 0)) return false;
    url_count = submitted.size();

    const char* method = env("REQUEST_METHOD");
    // Only a method containing POST has a body read; any content type other than multipart,
    // including none, is decoded as URL-encoded.
    if (contains(method, "POST")) {
        const char* content_type = env("CONTENT_TYPE");
        if (contains(content_type, "multipart/form-data")) {
            if (!decode_multipart(*this, content_type, stdin)) return false;
        } else if (!read_url_encoded_body()) {
            return false;
        }
    }

    // Cookies come last, so a failed query or body leaves the cookie table empty.
    if (const char* cookie_header = env("HTTP_COOKIE")) split_cookies(cookie_header);
    return true;
}

// Reads CONTENT_LENGTH bytes (or what arrives before standard input ends) and
// decodes them as URL-encoded pairs after the URL variables.
bool CgiRequest::read_url_encoded_body() {
    long length = read_unsigned_env("CONTENT_LENGTH");
    // An unset, empty or non-numeric CONTENT_LENGTH means no body and is not an error.
    if (length <= 0) return true;
    if (static_cast<unsigned long>(length) > kMaxUrlEncodedBody) return false;
    std::string body(static_cast<std::size_t>(length), '\0');
    std::size_t got = std::fread(body.data(), 1, body.size(), stdin);
    body.resize(got);
    // The body is a NUL-terminated text: a zero byte ends it.
    body.resize(std::strlen(body.c_str()));
    return decode_url_encoded(body, submitted, url_count);
}

void CgiRequest::split_cookies(std::string_view header) {
    std::size_t i = 0;
    const std::size_t n = header.size();
    while (true) {
        while (i < n && header[i] == ' ') ++i;
        // A piece without '=' becomes a name with an empty value; blanks before the value are
        // skipped but trailing blanks stay.
        std::size_t name_end = header.find('=', i);
        if (name_end == std::string_view::npos) name_end = n;
        std::string_view name = header.substr(i, name_end - i);
        i = name_end;
        if (i < n) ++i;  // the '='
        while (i < n && header[i] == ' ') ++i;
        std::size_t value_end = header.find(';', i);
        if (value_end == std::string_view::npos) value_end = n;
        std::string_view value = header.substr(i, value_end - i);
        i = value_end;
        // Pairs past the 256th are dropped silently rather than failing the request.
        if (cookies.size() >= kMaxCookies) return;
        cookies.push_back({std::string(name.substr(0, kCookieWorkChars)),
                           std::string(value.substr(0, kCookieWorkChars))});
        // For "a=1; b=2" this yields ("a","1") and ("b","2"); a trailing ';' or an empty header
        // still adds one pair with empty name and value.
        if (i >= n) return;
        ++i;  // the ';'
    }
}

bool CgiRequest::get_cgi_variable(std::string_view name, std::string& out) const {
    const CgiVariable* variable = find_cgi_variable(name);
    if (!variable) return false;
    // Unknown names return false; a known but unset variable gives true with an empty or "0"
    // value.
    copy_cut(cgi_variable_value(*variable), out);
    return true;
}

bool CgiRequest::get_url_variable(std::string_view name, std::string& out) const {
    std::size_t slot = find_name(submitted, 0, url_count, name);
    if (slot == url_count) return false;
    copy_cut(submitted[slot].value, out);
    return true;
}

bool CgiRequest::get_form_variable(std::string_view name, std::string& out) const {
    // Form variables are searched before uploads, so an upload field gives its client file name
    // only when no text part used the same name.
    std::size_t slot = find_name(submitted, url_count, submitted.size(), name);
    if (slot < submitted.size()) {
        copy_cut(submitted[slot].value, out);
        return true;
    }
    for (const Upload& upload : uploads) {
        if (iequals(upload.field_name, name)) {
            copy_cut(upload.client_file_name, out);
            return true;
        }
    }
    return false;
}

bool CgiRequest::get_cookie(std::string_view name, std::string& out) const {
    std::size_t slot = find_name(cookies, 0, cookies.size(), name);
    if (slot == cookies.size()) return false;
    copy_cut(cookies[slot].value, out);
    return true;
}

bool CgiRequest::get_upload_path(std::string_view field_name, std::string& out) const {
    for (const Upload& upload : uploads) {
        if (iequals(upload.field_name, field_name)) {
            // Returns the logical path of the first upload under that field, not its physical
            // path.
            copy_cut(upload.temp_logical_path, out);
            return true;
        }
    }
    return false;
}

bool CgiRequest::is_submitted_variable(std::string_view name) const {
    // With the hashes stripped, "#city#" is found as "city" in either the form or the URL range.
    name = strip_hashes(name);
    return find_name(submitted, url_count, submitted.size(), name) < submitted.size() ||
           find_name(submitted, 0, url_count, name) < url_count;
}

bool CgiRequest::set_cookie(std::string_view name, std::string_view value) {
    std::size_t slot = find_name(cookies, 0, cookies.size(), name);
    if (slot < cookies.size()) {
        // Unlike cookies split from the header, values set here are not cut at 1,023 characters.
        cookies[slot].value.assign(value);
        return true;
    }
    // A new name fails once 256 cookies are held; replacing an existing one always succeeds.
    if (cookies.size() >= kMaxCookies) return false;
    cookies.push_back({std::string(name), std::string(value)});
    return true;
}

void CgiRequest::write(std::string_view text) {
    // A zero byte ends a text: what follows it is never part of the page.
    if (const void* zero = std::memchr(text.data(), '\0', text.size()))
        text = text.substr(0, static_cast<std::size_t>(static_cast<const char*>(zero) - text.data()));
    if (!buffering) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return;
    }
    // Text fills the last block up to 1,023 characters before a new one starts: 2,500 characters
    // into no blocks make blocks of 1,023, 1,023 and 454.
    while (!text.empty()) {
        if (blocks_.empty() || blocks_.back().size() >= kOutputBlockChars) {
            blocks_.emplace_back();
            blocks_.back().reserve(kOutputBlockChars);
        }
        std::string& block = blocks_.back();
        std::size_t room = kOutputBlockChars - block.size();
        std::size_t take = std::min(room, text.size());
        block.append(text.substr(0, take));
        text.remove_prefix(take);
    }
}

void CgiRequest::write_header(bool with_blank_line) {
    write("Content-type: text/html\n");
    if (with_blank_line) write("\n");
}

void CgiRequest::write_html_end() { write("</HTML>"); }

// Each block passes through write, which sends it straight to standard output only while buffering
// is false.
void CgiRequest::flush() {
    // Flushing writes the blocks but keeps them: they are freed with the request.
    for (const std::string& block : blocks_) write(block);
}

void CgiRequest::flush_stdout() { std::fflush(stdout); }

void CgiRequest::echo_cgi_variables() {
    // Holds 27 names in display order; HTTP_REFERER, though reachable from templates, is not
    // listed.
    static constexpr std::array<const char*, 27> kEchoOrder{
        "SERVER_SOFTWARE", "SERVER_NAME",     "GATEWAY_INTERFACE", "SERVER_PROTOCOL",
        "SERVER_PORT",     "REQUEST_METHOD",  "HTTP_ACCEPT",       "HTTP_USER_AGENT",
        "PATH_INFO",       "PATH_TRANSLATED", "NUMBER_OF_PROCESSORS", "SCRIPT_NAME",
        "QUERY_STRING",    "REMOTE_HOST",     "REMOTE_ADDR",       "REMOTE_IDENT",
        "REMOTE_USER",     "HTTP_FROM",       "HTTP_PRAGMA",       "CONTENT_TYPE",
        "CONTENT_LENGTH",  "AUTH_TYPE",       "AUTH_USER",         "HTTP_CONNECTION",
        "HTTP_HOST",       "SERVER_PORT_SECURE", "USERPROFILE"};
    write("<BR><B>The CGI Variables:</B><BR>");
    for (const char* name : kEchoOrder) {
        std::string value;
        if (std::strcmp(name, "SERVER_PORT") == 0) {
            const char* raw = env(name);
            // SERVER_PORT and the two numeric variables below are always printed, as 0 when unset;
            // other variables are skipped when unset.
            value = std::to_string(raw ? static_cast<int>(std::strtol(raw, nullptr, 10)) : 0);
        } else if (std::strcmp(name, "NUMBER_OF_PROCESSORS") == 0 || std::strcmp(name, "CONTENT_LENGTH") == 0) {
            // Uses the same digit reading as cgi_variable_value, then narrows the result to int
            // before printing.
            value = std::to_string(static_cast<int>(read_unsigned_env(name)));
        } else if (const char* raw = env(name)) {
            value = raw;
        } else {
            continue;
        }
        write(name);
        write("=");
        write(value);
        write("<BR>");
    }
}

void CgiRequest::echo_submitted_variables() {
    write("<BR><B>The URL and Form Variables:</B><BR>");
    // URL variables print before form variables, each in decoding order; uploads are not listed.
    for (const NameValue& pair : submitted) {
        write(pair.name);
        write("=");
        write(pair.value);
        write("<BR>");
    }
}

// Prints cookies in table order, including any added by set_cookie.
void CgiRequest::echo_cookies() {
    write("<BR><B>The Cookie Variables:</B><BR>");
    for (const NameValue& pair : cookies) {
        write(pair.name);
        write("=");
        write(pair.value);
        write("<BR>");
    }
}

}  // namespace kivora
