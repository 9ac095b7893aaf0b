#pragma once
// The files a template has open. kivFileOpen adds a handle, the read and
// write tags work through it, kivFileClose closes it, and whatever is still
// open when the request ends is closed by the Engine's OpenFiles.
//
// Files are plain file descriptors with a read buffer of their own: a line
// written is one write(2), so lines appended by concurrent requests to one
// file never mix. Only regular files are opened; a directory, a pipe or a
// device is refused without waiting on it. The "lock" attribute of
// kivFileOpen becomes an advisory flock: denying others anything takes the
// lock exclusively, sharing takes it shared, and an open that conflicts
// with a lock held by another request fails at once.
#include <cstddef>
#include <list>
#include <string>
#include <string_view>

#include "engine/platform/unique_file.h"

namespace kivora {

struct Engine;

// How a file is opened: "r", "w" (truncating) and "a+" (reading, and writing
// at the end).
enum class OpenMode {
    Read,    // r
    Write,   // w
    Append,  // a+
};

// What other requests may do with a file while it is open.
enum class Sharing {
    Shared,     // others may read and write (flock shared)
    Exclusive,  // others may not read, write or both (flock exclusive)
};

// Opens an existing or new regular file without following it into a pipe or
// a device; Write truncates it. Invalid when the file cannot be opened or is
// not a regular file.
platform::UniqueFd open_regular_file(const std::string& path, OpenMode mode);

// Reads a whole regular file. False when it cannot be opened or read.
bool read_regular_file(const std::string& path, std::string& content);

// An open file read through a buffer.
class TextFile {
public:
    // Opens `path` in `mode` and takes the flock of `sharing` without
    // waiting; a file opened for writing is truncated only once the lock is
    // held. False (and nothing open) when any step fails.
    bool open(const std::string& path, OpenMode mode, Sharing sharing);
    bool is_open() const { return fd_.valid(); }
    void close();

    // The next byte, or -1 at the end of the file. A read error counts as
    // the end: a file open only for writing reads as empty.
    int get();
    // The next byte without taking it, or -1.
    int peek();

    // Writes all of `text` in one go; false on an error (a file open only
    // for reading, a full disk). Reading goes on at the end of the file.
    bool write(std::string_view text);

private:
    bool fill();

    platform::UniqueFd fd_;
    std::string buffer_;  // bytes read ahead
    std::size_t next_ = 0;  // the next unread byte of buffer_
};

// One file a template opened (or tried to open), in the order of opening.
struct FileHandle {
    std::string file_name;        // as the template gave it
    std::string mode;             // the "mode" attribute
    std::string lock;             // the "lock" attribute
    std::string handle_name;      // the "as" attribute; empty: none
    std::string result_variable;  // the "ret" attribute; empty: none
    TextFile file;                // closed when the open failed
};

// Most handles a request may hold at once; a template that opens files in a
// loop without closing them fails there instead of using up memory.
inline constexpr std::size_t kMaxFileHandles = 1024;

// The Engine's list of open files. Destroying it closes every file still
// open, logging each as close_handle does.
class OpenFiles {
public:
    OpenFiles() = default;
    ~OpenFiles() { close_all(); }
    OpenFiles(const OpenFiles&) = delete;
    OpenFiles& operator=(const OpenFiles&) = delete;

    // Appends a new empty handle; nullptr when kMaxFileHandles are held.
    FileHandle* add();
    // The first handle named `name` (without regard to case). The walk stops
    // at the first handle without a name.
    FileHandle* find(std::string_view name);
    // Closes the handle's file, logs "Close File: " with its name and
    // removes the handle.
    void close(FileHandle& handle);
    void close_all();
    std::size_t size() const { return handles_.size(); }

private:
    std::list<FileHandle> handles_;  // a list, so handles never move
};

// The shared operations of the file tags, on the Engine's open files.
FileHandle* find_handle(Engine& engine, std::string_view name);

// Reads a line (whole_line) or one character from the handle's file into
// the variable `result_variable`; sets the handle's ret variable to "EOF" or
// "NOEOF". False when the handle has no open file or its ret variable says
// "False".
bool read_from_handle(Engine& engine, FileHandle& handle, bool whole_line, std::string_view result_variable);

// Writes `text`, and a line feed when with_line_end. False when the handle
// has no open file or the write fails.
bool write_to_handle(FileHandle& handle, std::string_view text, bool with_line_end);

void close_handle(Engine& engine, FileHandle& handle);

}  // namespace kivora
