#pragma once
// Finding the reference's examples and comparing a response with an
// example's expected output.
//
// NAME.out holds the response body: the text after the blank line that ends
// the HTTP header. A .out that begins the way a response begins
// ("Content-type:" or "Location:") holds the whole response, header
// included; the examples of the tags that write the header use that form.
// In a .out, "{*}" stands for any text within one line (a date, a
// temporary file name): the part of a page that differs from run to run.
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "docs_site.h"

namespace kivora::test {

inline constexpr std::string_view kAnyText = "{*}";

// Every template below docs/examples, in name order.
inline std::vector<Example> all_examples() {
    std::vector<Example> examples;
    const std::filesystem::path root = docs_examples_dir();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".kvt") continue;
        std::filesystem::path relative = entry.path().lexically_relative(root);
        relative.replace_extension();
        examples.push_back({relative.generic_string()});
    }
    std::sort(examples.begin(), examples.end(), [](const Example& a, const Example& b) { return a.name < b.name; });
    return examples;
}

// The files an example is shown with, in the order the Markdown shows them:
// the template, the request's query string and body when it has them, the output.
inline std::vector<std::string> shown_extensions(const Example& example) {
    std::vector<std::string> extensions{".kvt"};
    for (const char* extension : {".query", ".post"})
        if (example.has(extension)) extensions.push_back(extension);
    extensions.push_back(".out");
    return extensions;
}

inline bool holds_whole_response(std::string_view expected) {
    return expected.starts_with("Content-type:") || expected.starts_with("Location:");
}

// The part of a response that an expected output describes.
inline std::string compared_part(std::string_view expected, const std::string& response) {
    if (holds_whole_response(expected)) return response;
    const std::size_t end = response.find("\n\n");
    return end == std::string::npos ? std::string() : response.substr(end + 2);
}

// True when `actual` is `expected` with every "{*}" standing for a run of
// characters other than a line feed.
inline bool matches_expected(std::string_view expected, std::string_view actual) {
    const std::size_t any = expected.find(kAnyText);
    if (any == std::string_view::npos) return expected == actual;
    if (actual.substr(0, any) != expected.substr(0, any)) return false;
    const std::string_view rest = expected.substr(any + kAnyText.size());
    for (std::size_t taken = any; taken <= actual.size(); ++taken) {
        if (matches_expected(rest, actual.substr(taken))) return true;
        if (taken < actual.size() && actual[taken] == '\n') break;
    }
    return false;
}

}  // namespace kivora::test
