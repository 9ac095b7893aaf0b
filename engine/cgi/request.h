#pragma once
// The engine's side of CGI/1.1: the request's variables, cookies and uploads,
// and the one channel through which every byte of the response leaves.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cgi/limits.h"
#include "engine/cgi/url_decode.h"

namespace kivora {

struct Upload {
    std::string field_name;
    std::string client_file_name;
    std::string temp_logical_path;  // "\Temp\" + the temporary file's name
    std::string temp_physical_path; // where the file lies, removed if the request fails
};

class CgiRequest {
public:
    CgiRequest() = default;
    CgiRequest(const CgiRequest&) = delete;
    CgiRequest& operator=(const CgiRequest&) = delete;

    // Collects the query string, the body and the cookies. False when a table
    // overflows or the body cannot be decoded.
    bool init();

    // Lookups copy at most kLookupCapacity - 1 characters into `out`.
    bool get_cgi_variable(std::string_view name, std::string& out) const;
    bool get_url_variable(std::string_view name, std::string& out) const;
    bool get_form_variable(std::string_view name, std::string& out) const;
    bool get_cookie(std::string_view name, std::string& out) const;
    bool get_upload_path(std::string_view field_name, std::string& out) const;
    bool is_submitted_variable(std::string_view name) const;
    // Adds a cookie or replaces the value of one of the same name; false when
    // the table is full.
    bool set_cookie(std::string_view name, std::string_view value);

    // Output.
    void write(std::string_view text);
    void write_header(bool with_blank_line);
    void write_html_end();
    void flush();  // writes the buffered blocks (callers switch buffering off first)
    void echo_cgi_variables();
    void echo_submitted_variables();
    void echo_cookies();
    // Pushes everything written unbuffered so far to standard output.
    static void flush_stdout();

    bool buffering = false;
    bool header_sent = false;

    std::vector<NameValue> submitted;  // URL variables first, then form variables
    std::size_t url_count = 0;
    std::vector<NameValue> cookies;
    std::vector<Upload> uploads;

    std::size_t submitted_count() const { return submitted.size(); }
    const std::vector<std::string>& output_blocks() const { return blocks_; }

    // Splits an HTTP_COOKIE header into the cookie table.
    void split_cookies(std::string_view header);

private:
    bool read_url_encoded_body();
    std::vector<std::string> blocks_;  // buffered output, each block at most kOutputBlockChars
};

// Reads a CGI numeric variable digit by digit up to the first non-digit
// (absent or empty is 0); saturates instead of overflowing.
long read_unsigned_env(const char* name);

}  // namespace kivora
