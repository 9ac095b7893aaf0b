#include "engine/cgi/multipart.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/cgi/limits.h"
#include "engine/cgi/request.h"
#include "engine/cgi/upload_files.h"
#include "engine/core/log.h"

namespace kivora {
namespace {

constexpr std::size_t kReadBlockBytes = 128 * 1024;   // one read of the body
constexpr std::size_t kWriteBlockBytes = 128 * 1024;  // one write of an upload

constexpr std::string_view kBoundaryKey = "oundary=";  // "boundary=" and "Boundary=" alike
constexpr std::string_view kDispositionHeader = "Content-Disposition:";
constexpr std::string_view kContentTypeHeader = "Content-Type:";
constexpr std::string_view kTransferEncodingHeader = "Content-Transfer-Encoding";
constexpr std::string_view kFormData = "form-data;";
constexpr std::string_view kAttachment = "attachment;";
constexpr std::string_view kNameKey = "name=";
constexpr std::string_view kFileNameKey = "filename=";
constexpr std::string_view kDashes = "--";
constexpr std::string_view kLineEnd = "\r\n";

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

bool is_blank_line(std::string_view line) { return without_line_end(line).empty(); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The value of a header parameter such as name= or filename=. The key counts
// only where a parameter starts (after ';' or a blank), so "name=" is never
// found inside "filename=". A quoted value ends at the next quote; an unquoted
// one at ';' or the end of the line. std::nullopt without the parameter.
std::optional<std::string> parameter_value(std::string_view line, std::string_view key) {
    line = without_line_end(line);
    std::size_t at = line.find(key);
    while (at != std::string_view::npos && at > 0 && line[at - 1] != ';' && !is_blank(line[at - 1]))
        at = line.find(key, at + 1);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + key.size());
    std::string_view value;
    if (!rest.empty() && rest.front() == '"') {
        rest.remove_prefix(1);
        value = rest.substr(0, rest.find('"'));
    } else {
        value = trim_blanks(rest.substr(0, rest.find(';')));
    }
    return std::string(value.substr(0, kMaxPartNameChars));
}

// Writes all of `bytes` to `fd`.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// --- Where content goes ------------------------------------------------------

class ContentSink {
public:
    virtual ~ContentSink() = default;
    virtual bool put(std::string_view bytes) = 0;
};

// Content of a file part, gathered into large writes.
class FileSink : public ContentSink {
public:
    explicit FileSink(int fd) : fd_(fd) { pending_.reserve(kWriteBlockBytes); }

    bool put(std::string_view bytes) override {
        if (pending_.size() + bytes.size() <= kWriteBlockBytes) {
            pending_.append(bytes);
            return true;
        }
        if (!finish()) return false;
        if (bytes.size() >= kWriteBlockBytes) return write_all(fd_, bytes);
        pending_.append(bytes);
        return true;
    }

    // Writes what is still gathered.
    bool finish() {
        const bool ok = write_all(fd_, pending_);
        pending_.clear();
        return ok;
    }

private:
    int fd_;
    std::string pending_;
};

// Content of a text part; all text parts of a body share one budget.
class TextSink : public ContentSink {
public:
    TextSink(std::string& value, std::size_t& budget) : value_(value), budget_(budget) {}

    bool put(std::string_view bytes) override {
        if (bytes.size() > budget_) return false;
        budget_ -= bytes.size();
        value_.append(bytes);
        return true;
    }

private:
    std::string& value_;
    std::size_t& budget_;
};

// --- Reading the body ----------------------------------------------------------

enum class CopyEnd {
    Pattern,     // the stop pattern was read
    EndOfInput,  // the input ended first
    SinkFailed,  // the content could not be stored
};

// The body, read in large blocks and handed out as lines or as content.
class BodyReader {
public:
    BodyReader(std::FILE* input, std::optional<std::uint64_t> length)
        : input_(input), remaining_(length), buffer_(kReadBlockBytes) {}

    // Reads one line up to and including its '\n', or kMaxBodyLineChars of a
    // longer one (the rest comes with the next calls). False at the end of the
    // input when nothing was read.
    bool read_line(std::string& line) {
        line.clear();
        while (line.size() < kMaxBodyLineChars) {
            if (!fill()) return !line.empty();
            const char* start = buffer_.data() + begin_;
            const std::size_t available = std::min(end_ - begin_, kMaxBodyLineChars - line.size());
            const void* newline = std::memchr(start, '\n', available);
            const std::size_t take =
                newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1 : available;
            line.append(start, take);
            begin_ += take;
            if (newline) return true;
        }
        return true;
    }

    // Copies the body into `sink` up to `pattern`, whose first byte is "\r"
    // and occurs nowhere else in it. The pattern is consumed but not copied.
    // Bytes that begin to match are held back; when a byte breaks the match
    // they are copied out, and the breaking byte either starts a new match
    // (a carriage return) or is copied too. Held-back bytes at the end of the
    // input are dropped.
    CopyEnd copy_until(std::string_view pattern, ContentSink& sink) {
        std::size_t matched = 0;
        while (matched < pattern.size()) {
            if (!fill()) return CopyEnd::EndOfInput;
            if (matched == 0) {
                // Outside a match everything up to the next candidate is content.
                const char* start = buffer_.data() + begin_;
                const std::size_t available = end_ - begin_;
                const void* candidate = std::memchr(start, pattern[0], available);
                const std::size_t take =
                    candidate ? static_cast<std::size_t>(static_cast<const char*>(candidate) - start) : available;
                if (take > 0 && !sink.put({start, take})) return CopyEnd::SinkFailed;
                begin_ += take;
                if (candidate) {
                    ++begin_;
                    matched = 1;
                }
                continue;
            }
            const char c = buffer_[begin_++];
            if (c == pattern[matched]) {
                ++matched;
                continue;
            }
            if (!sink.put(pattern.substr(0, matched))) return CopyEnd::SinkFailed;
            matched = 0;
            if (c == pattern[0]) matched = 1;
            else if (!sink.put({&c, 1})) return CopyEnd::SinkFailed;
        }
        return CopyEnd::Pattern;
    }

    // The input ended before the declared length, or could not be read.
    bool truncated() const { return truncated_; }

private:
    // Makes sure unread bytes are buffered; false at the end of the body.
    bool fill() {
        if (begin_ < end_) return true;
        if (ended_) return false;
        std::size_t want = buffer_.size();
        if (remaining_ && *remaining_ < want) want = static_cast<std::size_t>(*remaining_);
        const std::size_t got = want > 0 ? std::fread(buffer_.data(), 1, want, input_) : 0;
        if (got == 0) {
            ended_ = true;
            truncated_ = (remaining_ && *remaining_ > 0) || std::ferror(input_);
            return false;
        }
        if (remaining_) *remaining_ -= got;
        begin_ = 0;
        end_ = got;
        return true;
    }

    std::FILE* input_;
    std::optional<std::uint64_t> remaining_;  // bytes of the declared length not yet read
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // next unread byte of buffer_
    std::size_t end_ = 0;    // end of the bytes in buffer_
    bool ended_ = false;
    bool truncated_ = false;
};

// A temporary file being written: removed again unless kept.
class PendingFile {
public:
    explicit PendingFile(std::string path) : path_(std::move(path)) {}
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile() {
        if (!kept_) ::unlink(path_.c_str());
    }
    void keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

// --- The parts ---------------------------------------------------------------

enum class PartKind {
    None,
    Text,  // the next content is a form variable
    File,  // the next content is an uploaded file
};

class MultipartDecoder {
public:
    MultipartDecoder(CgiRequest& request, BodyReader& body, std::string_view boundary)
        : request_(request), body_(body) {
        boundary_line_ = std::string(kDashes) + std::string(boundary);
        closing_line_ = boundary_line_ + std::string(kDashes);
    }

    bool run() {
        std::string line;
        while (body_.read_line(line)) {
            switch (apply_rules(line)) {
                case Step::Next: break;
                case Step::Done: return true;
                case Step::Fail: return false;
            }
        }
        if (!body_.truncated()) return true;
        fail("multipart body shorter than its Content-Length");
        return false;
    }

private:
    enum class Step { Next, Done, Fail };

    struct LineRule {
        bool (MultipartDecoder::*applies)(std::string_view) const;
        Step (MultipartDecoder::*apply)(std::string_view);
    };

    // The first rule that applies to a line decides; the order matters.
    Step apply_rules(std::string_view line) {
        static constexpr LineRule kLineRules[] = {
            {&MultipartDecoder::is_disposition, &MultipartDecoder::on_disposition},
            {&MultipartDecoder::is_content_type, &MultipartDecoder::on_content_type},
            {&MultipartDecoder::is_transfer_encoding, &MultipartDecoder::ignore},
            {&MultipartDecoder::is_rest_of_closing_line, &MultipartDecoder::on_rest_of_closing_line},
            {&MultipartDecoder::is_nested_boundary, &MultipartDecoder::on_nested_boundary},
            {&MultipartDecoder::is_boundary, &MultipartDecoder::on_boundary},
            {&MultipartDecoder::any_line, &MultipartDecoder::on_other_line},
        };
        for (const LineRule& rule : kLineRules)
            if ((this->*rule.applies)(line)) return (this->*rule.apply)(line);
        return Step::Next;
    }

    Step fail(std::string_view reason) {
        log(kLogError, "Error: ");
        log(kLogError, reason);
        log(kLogError, "\n");
        return Step::Fail;
    }

    bool is_disposition(std::string_view line) const { return starts_with(line, kDispositionHeader); }
    bool is_content_type(std::string_view line) const { return starts_with(line, kContentTypeHeader); }
    bool is_transfer_encoding(std::string_view line) const { return starts_with(line, kTransferEncodingHeader); }
    // What is left of a boundary line after the content reader took "\r\n--" and the boundary.
    bool is_rest_of_closing_line(std::string_view line) const {
        return content_just_read_ && starts_with(line, kDashes);
    }
    bool is_nested_boundary(std::string_view line) const {
        return !nested_line_.empty() && starts_with(line, nested_line_);
    }
    bool is_boundary(std::string_view line) const { return starts_with(line, boundary_line_); }
    bool any_line(std::string_view) const { return true; }

    Step on_disposition(std::string_view line) {
        if (contains(line, kFormData)) {
            std::optional<std::string> name = parameter_value(line, kNameKey);
            if (!name) return fail("multipart part header without name=");
            field_name_ = std::move(*name);
            std::optional<std::string> file_name = parameter_value(line, kFileNameKey);
            client_file_name_ = file_name.value_or(std::string());
            part_ = file_name ? PartKind::File : PartKind::Text;
            return Step::Next;
        }
        // A file inside a nested multipart keeps the enclosing part's field name.
        std::optional<std::string> file_name = parameter_value(line, kFileNameKey);
        if (!contains(line, kAttachment) || !file_name) return fail("malformed multipart Content-Disposition");
        client_file_name_ = std::move(*file_name);
        part_ = PartKind::File;
        return Step::Next;
    }

    // A part whose content type names a boundary holds nested parts: it is
    // neither a text nor a file itself.
    Step on_content_type(std::string_view line) {
        std::optional<std::string> nested = boundary_of(without_line_end(line));
        if (!nested) return Step::Next;
        if (nested->empty() || nested->size() > kMaxBoundaryChars) return fail("bad nested multipart boundary");
        nested_line_ = std::string(kDashes) + *nested;
        nested_closing_ = nested_line_ + std::string(kDashes);
        part_ = PartKind::None;
        return Step::Next;
    }

    Step ignore(std::string_view) { return Step::Next; }

    Step on_rest_of_closing_line(std::string_view) {
        if (nested_line_.empty()) return Step::Done;
        clear_nested();
        content_just_read_ = false;
        return Step::Next;
    }

    Step on_nested_boundary(std::string_view line) {
        part_ = PartKind::None;
        if (starts_with(line, nested_closing_)) clear_nested();
        return Step::Next;
    }

    Step on_boundary(std::string_view line) {
        part_ = PartKind::None;
        return starts_with(line, closing_line_) ? Step::Done : Step::Next;
    }

    // Preamble text, an unknown part header, or the blank line behind which a
    // part's content begins.
    Step on_other_line(std::string_view line) {
        switch (part_) {
            case PartKind::None:
                content_just_read_ = false;
                return Step::Next;
            case PartKind::Text:
                return is_blank_line(line) ? store_text() : Step::Next;
            case PartKind::File:
                return is_blank_line(line) ? store_file() : Step::Next;
        }
        return Step::Next;
    }

    std::string stop_pattern() const {
        return std::string(kLineEnd) + (nested_line_.empty() ? boundary_line_ : nested_line_);
    }

    Step store_file() {
        if (request_.uploads.size() >= kMaxUploads) return fail("more than 64 uploaded files");
        std::string logical_path, physical_path;
        UploadFd fd;
        if (!make_upload_file_names(logical_path, physical_path, fd))
            return fail("no temporary file for an upload (is there a \\temp File IO entry?)");
        PendingFile pending(physical_path);
        FileSink sink(fd.get());
        const CopyEnd end = body_.copy_until(stop_pattern(), sink);
        const bool written = end != CopyEnd::SinkFailed && sink.finish() && fd.close();
        if (end == CopyEnd::EndOfInput) return fail("multipart body ends inside a file part");
        if (!written) return fail("cannot write the temporary file of an upload");
        request_.uploads.push_back({field_name_, client_file_name_, logical_path, physical_path});
        pending.keep();
        part_ = PartKind::None;
        content_just_read_ = true;
        return Step::Next;
    }

    Step store_text() {
        if (request_.submitted.size() >= kMaxSubmittedVariables) return fail("more than 512 submitted variables");
        std::string value;
        TextSink sink(value, text_budget_);
        const CopyEnd end = body_.copy_until(stop_pattern(), sink);
        if (end == CopyEnd::EndOfInput) return fail("multipart body ends inside a text part");
        if (end == CopyEnd::SinkFailed) return fail("multipart text parts too large");
        request_.submitted.push_back({field_name_, std::move(value)});
        part_ = PartKind::None;
        content_just_read_ = true;
        return Step::Next;
    }

    void clear_nested() {
        nested_line_.clear();
        nested_closing_.clear();
    }

    CgiRequest& request_;
    BodyReader& body_;
    std::string boundary_line_;   // "--" + boundary
    std::string closing_line_;    // boundary_line_ + "--"
    std::string nested_line_;     // "--" + nested boundary; empty outside a nested multipart
    std::string nested_closing_;  // nested_line_ + "--"
    std::string field_name_;
    std::string client_file_name_;
    PartKind part_ = PartKind::None;
    bool content_just_read_ = false;  // the last thing read was a part's content
    std::size_t text_budget_ = kMaxMultipartText;
};

// Takes back what a failed decoding added: its uploads' files and table slots.
void discard_from(CgiRequest& request, std::size_t first_variable, std::size_t first_upload) {
    for (std::size_t i = first_upload; i < request.uploads.size(); ++i)
        ::unlink(request.uploads[i].temp_physical_path.c_str());
    request.uploads.resize(first_upload);
    request.submitted.resize(first_variable);
}

std::optional<std::uint64_t> declared_content_length() {
    const char* raw = std::getenv("CONTENT_LENGTH");
    if (!raw || !*raw) return std::nullopt;
    return static_cast<std::uint64_t>(read_unsigned_env("CONTENT_LENGTH"));
}

}  // namespace

std::optional<std::string> boundary_of(std::string_view content_type) {
    const std::size_t at = content_type.find(kBoundaryKey);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = trim_blanks(without_line_end(content_type.substr(at + kBoundaryKey.size())));
    if (!rest.empty() && rest.front() == '"') {
        rest.remove_prefix(1);
        return std::string(rest.substr(0, rest.find('"')));
    }
    return std::string(trim_blanks(rest.substr(0, rest.find(';'))));
}

bool decode_multipart(CgiRequest& request, std::string_view content_type, std::FILE* input,
                      std::optional<std::uint64_t> content_length) {
    const std::optional<std::string> boundary = boundary_of(content_type);
    if (!boundary || boundary->empty() || boundary->size() > kMaxBoundaryChars) {
        log(kLogError, "Error: multipart body without a usable boundary\n");
        return false;
    }
    const std::size_t first_variable = request.submitted.size();
    const std::size_t first_upload = request.uploads.size();
    BodyReader body(input, content_length);
    MultipartDecoder decoder(request, body, *boundary);
    if (decoder.run()) return true;
    discard_from(request, first_variable, first_upload);
    return false;
}

bool decode_multipart(CgiRequest& request, std::string_view content_type, std::FILE* input) {
    return decode_multipart(request, content_type, input, declared_content_length());
}

}  // namespace kivora
