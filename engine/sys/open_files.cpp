#include "engine/sys/open_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/expr/char_class.h"
#include "engine/template/evaluation.h"
#include "engine/template/variables.h"

namespace kivora {
namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kMaxLineChars = 16384;  // a longer line is continued by the next read
constexpr mode_t kNewFileMode = 0666;         // narrowed by the process's umask
constexpr int kLineFeed = '\n';
constexpr int kCarriageReturn = '\r';
constexpr int kEndOfFile = -1;

constexpr std::string_view kAtEnd = "EOF";
constexpr std::string_view kNotAtEnd = "NOEOF";
constexpr std::string_view kNotOpenedState = "False";  // a ret variable that says the open failed

int open_flags(OpenMode mode) {
    // O_NONBLOCK only keeps the open itself from waiting on a pipe; it is
    // taken off again once the file is known to be a regular file.
    constexpr int kCommon = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (mode) {
        case OpenMode::Read: return O_RDONLY | kCommon;
        case OpenMode::Write: return O_WRONLY | O_CREAT | kCommon;
        case OpenMode::Append: return O_RDWR | O_APPEND | O_CREAT | kCommon;
    }
    return O_RDONLY | kCommon;
}

// Opens without truncating: a file must not lose its contents before it is
// known to be a regular file and, for the file tags, before its lock is held.
platform::UniqueFd open_untruncated(const std::string& path, OpenMode mode) {
    platform::UniqueFd fd(::open(path.c_str(), open_flags(mode), kNewFileMode));
    if (!fd.valid()) return fd;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
    return fd;
}

bool truncate_if_writing(int fd, OpenMode mode) { return mode != OpenMode::Write || ::ftruncate(fd, 0) == 0; }

bool take_lock(int fd, Sharing sharing) {
    const int kind = sharing == Sharing::Exclusive ? LOCK_EX : LOCK_SH;
    return ::flock(fd, kind | LOCK_NB) == 0;
}

// A line ends at a line feed, a carriage return or a carriage return with a
// line feed (files are text files); the terminator is consumed, not kept.
void consume_line_end(TextFile& file, int c) {
    if (c == kCarriageReturn && file.peek() == kLineFeed) file.get();
}

bool is_line_end(int c) { return c == kLineFeed || c == kCarriageReturn; }

// Reads up to a line end or kMaxLineChars characters; true when the read
// ended at the end of the file.
bool read_line(TextFile& file, std::string& text) {
    while (text.size() < kMaxLineChars) {
        const int c = file.get();
        if (c == kEndOfFile) return true;
        if (is_line_end(c)) {
            consume_line_end(file, c);
            return false;
        }
        text += static_cast<char>(c);
    }
    return false;
}

// Reads one character; a line end gives the empty text.
bool read_char(TextFile& file, std::string& text) {
    const int c = file.get();
    if (c == kEndOfFile) return true;
    if (is_line_end(c)) {
        consume_line_end(file, c);
    } else {
        text += static_cast<char>(c);
    }
    return false;
}

// The ret variable's value, evaluated as its name is written; a template
// that set it to "False" declares the file unreadable.
bool handle_state_allows_reading(Engine& engine, const FileHandle& handle) {
    if (handle.result_variable.empty()) return true;
    std::string state;
    if (compute_exp(engine, handle.result_variable, state, kValueCapacity) < 0) return false;
    if (!iequals(state, kNotOpenedState)) return true;
    log(kLogError, "Error: File can not be read as it is not opened\n");
    return false;
}

void log_trace(std::string_view label, std::string_view text) {
    if (!log_enabled(kLogTrace)) return;
    std::string line(label);
    line.append(text);
    line += '\n';
    log(kLogTrace, line);
}

}  // namespace

platform::UniqueFd open_regular_file(const std::string& path, OpenMode mode) {
    platform::UniqueFd fd = open_untruncated(path, mode);
    if (fd.valid() && !truncate_if_writing(fd.get(), mode)) return {};
    return fd;
}

bool read_regular_file(const std::string& path, std::string& content) {
    const platform::UniqueFd fd = open_regular_file(path, OpenMode::Read);
    if (!fd.valid()) return false;
    content.clear();
    char chunk[kReadChunk];
    for (;;) {
        const long got = platform::read_full(fd.get(), chunk, sizeof chunk);
        if (got < 0) return false;
        if (got == 0) return true;
        content.append(chunk, static_cast<std::size_t>(got));
    }
}

// ---------------------------------------------------------------------------
// TextFile

bool TextFile::open(const std::string& path, OpenMode mode, Sharing sharing) {
    close();
    platform::UniqueFd fd = open_untruncated(path, mode);
    if (!fd.valid() || !take_lock(fd.get(), sharing) || !truncate_if_writing(fd.get(), mode)) return false;
    fd_ = std::move(fd);
    return true;
}

void TextFile::close() {
    fd_.close();
    buffer_.clear();
    next_ = 0;
}

bool TextFile::fill() {
    buffer_.resize(kReadChunk);
    next_ = 0;
    ssize_t got;
    do {
        got = ::read(fd_.get(), buffer_.data(), buffer_.size());
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        buffer_.clear();
        return false;
    }
    buffer_.resize(static_cast<std::size_t>(got));
    return true;
}

int TextFile::peek() {
    if (!fd_.valid()) return kEndOfFile;
    if (next_ >= buffer_.size() && !fill()) return kEndOfFile;
    return static_cast<unsigned char>(buffer_[next_]);
}

int TextFile::get() {
    const int c = peek();
    if (c != kEndOfFile) ++next_;
    return c;
}

bool TextFile::write(std::string_view text) {
    if (!fd_.valid()) return false;
    // A write goes to the end of the file (or the write position); what was
    // read ahead no longer follows the position.
    buffer_.clear();
    next_ = 0;
    return platform::write_all(fd_.get(), text);
}

// ---------------------------------------------------------------------------
// OpenFiles

FileHandle* OpenFiles::add() {
    if (handles_.size() >= kMaxFileHandles) return nullptr;
    return &handles_.emplace_back();
}

FileHandle* OpenFiles::find(std::string_view name) {
    for (FileHandle& handle : handles_) {
        if (handle.handle_name.empty()) return nullptr;
        if (iequals(handle.handle_name, name)) return &handle;
    }
    return nullptr;
}

void OpenFiles::close(FileHandle& handle) {
    const auto it = std::find_if(handles_.begin(), handles_.end(),
                                 [&handle](const FileHandle& held) { return &held == &handle; });
    if (it == handles_.end()) return;
    it->file.close();
    log_trace("Close File: ", it->file_name);
    handles_.erase(it);
}

void OpenFiles::close_all() {
    while (!handles_.empty()) close(handles_.front());
}

// ---------------------------------------------------------------------------
// The file tags' shared operations

FileHandle* find_handle(Engine& engine, std::string_view name) { return engine.files.find(name); }

bool read_from_handle(Engine& engine, FileHandle& handle, bool whole_line, std::string_view result_variable) {
    if (!handle.file.is_open()) return false;
    if (!handle_state_allows_reading(engine, handle)) return false;
    std::string text;
    const bool at_end = whole_line ? read_line(handle.file, text) : read_char(handle.file, text);
    if (!set_variable_ref(engine, result_variable, text)) return false;
    if (!handle.result_variable.empty() &&
        !set_variable_ref(engine, handle.result_variable, at_end ? kAtEnd : kNotAtEnd))
        return false;
    log_trace("File Read Result=", text);
    return true;
}

bool write_to_handle(FileHandle& handle, std::string_view text, bool with_line_end) {
    if (!handle.file.is_open()) return false;
    if (!with_line_end) return handle.file.write(text);
    std::string line(text);
    line += static_cast<char>(kLineFeed);
    return handle.file.write(line);
}

void close_handle(Engine& engine, FileHandle& handle) { engine.files.close(handle); }

}  // namespace kivora
