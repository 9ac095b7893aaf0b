// Fuzzes the multipart/form-data decoder. The input's first line is the
// content type when it holds "oundary=", else the boundary itself; a first
// line beginning with "L" and digits and a blank gives CONTENT_LENGTH first
// ("L120 multipart/form-data; boundary=x"). The rest of the input is the body.
//
// Uploaded files go to a directory of the fuzz home (the "\temp" File IO entry
// and TMP name it), which is emptied after every input. Beyond crashes, the
// target checks the decoder's promise about failures: nothing is left behind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/cgi/multipart.h"
#include "engine/cgi/request.h"
#include "tests/fuzz/fuzz_home.h"

namespace kivora {
namespace {

constexpr char kUploadDir[] = "uploads";

std::string upload_config(const std::string& home) {
    const std::string uploads = home + "/" + kUploadDir;
    std::filesystem::create_directories(uploads);
    setenv("TMP", uploads.c_str(), 1);
    return "[File IO]\nFileIOLogicalPath1=\\temp\nFileIOPhysicalPath1=" + uploads + "\n";
}

struct MultipartInput {
    std::string content_type;
    std::optional<std::uint64_t> content_length;
    std::string_view body;
};

MultipartInput split_input(std::string_view input) {
    MultipartInput split;
    const std::size_t line_end = input.find('\n');
    std::string_view line = input.substr(0, line_end);
    split.body = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > 1 && line[0] == 'L') {
        std::size_t digits = 1;
        std::uint64_t length = 0;
        while (digits < line.size() && digits < 12 && line[digits] >= '0' && line[digits] <= '9')
            length = length * 10 + static_cast<std::uint64_t>(line[digits++] - '0');
        if (digits > 1 && digits < line.size() && line[digits] == ' ') {
            split.content_length = length;
            line.remove_prefix(digits + 1);
        }
    }
    split.content_type = line.find("oundary=") != std::string_view::npos
                             ? std::string(line)
                             : "multipart/form-data; boundary=" + std::string(line);
    return split;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The body as a stream; fmemopen refuses an empty buffer.
std::unique_ptr<std::FILE, FileCloser> open_body(std::string_view body) {
    if (body.empty()) return std::unique_ptr<std::FILE, FileCloser>(std::fopen("/dev/null", "rb"));
    return std::unique_ptr<std::FILE, FileCloser>(
        fmemopen(const_cast<char*>(body.data()), body.size(), "rb"));
}

std::size_t count_files(const std::string& dir) {
    std::error_code ignored;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(dir, ignored); it != std::filesystem::directory_iterator(); ++it)
        ++count;
    return count;
}

// What a decoding leaves must match what it says: after a failure neither
// variables, uploads nor files; after success one file for each upload.
void check_outcome(bool decoded, const CgiRequest& request, const std::string& uploads) {
    if (!decoded) {
        if (!request.submitted.empty() || !request.uploads.empty() || count_files(uploads) != 0) std::abort();
        return;
    }
    if (count_files(uploads) != request.uploads.size()) std::abort();
    for (const Upload& upload : request.uploads)
        if (!std::filesystem::exists(upload.temp_physical_path)) std::abort();
}

void empty_directory(const std::string& dir) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

}  // namespace
}  // namespace kivora

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kivora;
    const std::string uploads = fuzz::fuzz_home(upload_config) / kUploadDir;
    fuzz::reset_engine_process_state();
    const MultipartInput input = split_input(std::string_view(reinterpret_cast<const char*>(data), size));
    {
        const auto body = open_body(input.body);
        if (!body) std::abort();
        CgiRequest request;
        const bool decoded = decode_multipart(request, input.content_type, body.get(), input.content_length);
        check_outcome(decoded, request, uploads);
        if (decoded) {
            std::string value;
            for (const NameValue& pair : request.submitted) request.get_form_variable(pair.name, value);
            for (const Upload& upload : request.uploads) request.get_upload_path(upload.field_name, value);
        }
    }
    empty_directory(uploads);
    return 0;
}
