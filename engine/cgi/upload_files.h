#pragma once
// Temporary files that hold uploaded files. Each upload is stored under a new
// name beginning with "kvr" in the directory of the "\temp" File IO entry (or
// in $TMP when that names a directory), so that templates reach it through the
// logical path "\Temp\" + name. Names are claimed with O_CREAT|O_EXCL: two
// processes never take the same one. What the browser called the file plays
// no part in where it is stored.
#include <string>
#include <utility>

namespace kivora {

inline constexpr char kUploadFilePrefix[] = "kvr";
inline constexpr char kUploadLogicalDir[] = "\\Temp\\";   // logical path of an upload: this + name
inline constexpr char kTempLogicalPath[] = "\\temp";      // the File IO entry of uploads

// Owns one open file descriptor.
class UploadFd {
public:
    UploadFd() = default;
    explicit UploadFd(int fd) : fd_(fd) {}
    UploadFd(const UploadFd&) = delete;
    UploadFd& operator=(const UploadFd&) = delete;
    UploadFd(UploadFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UploadFd& operator=(UploadFd&& other) noexcept;
    ~UploadFd() { close(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes the descriptor; false when the close reports an error (a late write failure).
    bool close();

private:
    int fd_ = -1;
};

// Claims a new temporary file for an upload, open for writing in `file`:
//  1. the File IO entry whose logical path is "\temp" (without regard to case)
//     must exist; without it: false;
//  2. the directory is $TMP when that names a directory, else the entry's
//     physical path; when no name can be claimed there, the system's
//     temporary directory is tried; when that fails too: false;
//  3. `physical_path` is the file's path, `logical_path` "\Temp\" + its name;
//  4. the entry's physical path becomes the directory the file lies in.
bool make_upload_file_names(std::string& logical_path, std::string& physical_path, UploadFd& file);

}  // namespace kivora
