/*
 * Creates the temporary files that receive uploaded files. make_upload_file_names finds the
 * "\temp" File IO entry in the shared configuration, picks $TMP or that entry's directory, and
 * claims a fresh name there through claim_in, falling back to the system temporary directory. The
 * open descriptor reaches the caller inside an UploadFd, which closes it once.
 */
#include "engine/cgi/upload_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "engine/core/config.h"
#include "engine/expr/char_class.h"

namespace kivora {
namespace {

constexpr char kUniqueSuffix[] = "XXXXXX";  // filled in by mkostemp
constexpr std::size_t kMaxTempPathChars = 255;

// Returns a pointer into the shared configuration, so a change made through it is seen by every
// later lookup.
FileAccessEntry* find_temp_entry() {
    for (FileAccessEntry& entry : mutable_config().file_entries)
        if (iequals(entry.logical_path, kTempLogicalPath)) return &entry;
    return nullptr;
}

bool is_directory(const char* path) {
    struct stat info {};
    // A null or empty path counts as no directory, and stat is not called for it.
    return path && *path && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Claims dir/kvrXXXXXX (O_CREAT|O_EXCL, mode 0600). Empty on failure.
std::string claim_in(const std::string& dir, UploadFd& file) {
    if (dir.empty()) return {};
    std::string name = dir;
    if (name.back() != '/') name += '/';
    name += kUploadFilePrefix;
    name += kUniqueSuffix;
    if (name.size() > kMaxTempPathChars) return {};
    // mkostemp fills in the six trailing X characters in the string's own buffer, so name holds
    // the real path afterwards; O_CLOEXEC keeps the descriptor from surviving an exec.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return {};
    file = UploadFd(fd);
    return name;
}

std::string system_temp_dir() {
    std::error_code error;
    std::filesystem::path dir = std::filesystem::temp_directory_path(error);
    return error ? std::string("/tmp") : dir.string();
}

}  // namespace

UploadFd& UploadFd::operator=(UploadFd&& other) noexcept {
    if (this != &other) {
        close();
        // The self-check keeps a self-move from closing the descriptor it holds.
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool UploadFd::close() {
    // The descriptor is taken out before closing, so a second close, or the destructor after an
    // explicit close, does nothing.
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
}

bool make_upload_file_names(std::string& logical_path, std::string& physical_path, UploadFd& file) {
    FileAccessEntry* entry = find_temp_entry();
    if (!entry) return false;
    const char* tmp = std::getenv("TMP");
    const std::string dir = is_directory(tmp) ? std::string(tmp) : entry->physical_path;
    std::string name = claim_in(dir, file);
    if (name.empty()) name = claim_in(system_temp_dir(), file);
    if (name.empty()) return false;

    const std::size_t slash = name.rfind('/');
    physical_path = name;
    logical_path = std::string(kUploadLogicalDir) + name.substr(slash + 1);
    // After a fallback the entry points at the system temporary directory, so later uploads
    // without a $TMP directory start there.
    entry->physical_path = name.substr(0, slash);
    return true;
}

}  // namespace kivora
