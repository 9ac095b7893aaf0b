/*
 * Creates, renames, copies and locks files so that each name is taken by one atomic call, not by a
 * check followed by an action. claim_file and rename_no_replace report whether the name was
 * already taken. move_file renames and falls back to replace_with_copy when the target is on
 * another file system. replace_with_copy writes to a temporary name made by mkostemp, syncs it and
 * renames it over the target. write_all and read_full repeat system calls until every byte is done
 * or an error stops them; the copy routines depend on them.
 */
#include "engine/platform/unique_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kivora::platform {
namespace {

constexpr std::size_t kCopyChunk = 64 * 1024;
// Appended to the target name; mkostemp replaces the six X characters to make a name not yet in
// use.
constexpr char kCopySuffix[] = ".XXXXXX";  // filled in by mkostemp

// EEXIST means another file holds the name; every other errno means trying a different name will
// not help.
ClaimResult claim_result_of(int error) {
    return error == EEXIST ? ClaimResult::Taken : ClaimResult::Failed;
}

// Some file systems cannot rename without replacing; a hard link is exclusive too.
ClaimResult link_then_unlink(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) != 0) return claim_result_of(errno);
    ::unlink(from.c_str());
    return ClaimResult::Claimed;
}

// Copies until read_full returns 0. A short read comes only at end of file, so the next pass sees
// 0.
bool copy_contents(int from, int to) {
    char buffer[kCopyChunk];
    while (true) {
        const long n = read_full(from, buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) return true;
        if (!write_all(to, std::string_view(buffer, static_cast<std::size_t>(n)))) return false;
    }
}

mode_t default_file_mode() {
    // The umask can only be read by setting it, so it is set to 0 and put back at once. With umask
    // 022 the result is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The cross-device move: the copy gets its final name only once it is complete.
bool copy_then_unlink(const std::string& from, const std::string& to) {
    const UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!source.valid() || ::fstat(source.get(), &status) != 0) return false;
    // Keeps the source's permission bits; only the low 12 bits, without the file-type bits, are
    // passed on.
    if (!replace_with_copy(source.get(), to, status.st_mode & 07777)) return false;
    ::unlink(from.c_str());
    return true;
}

// Device and inode together identify a file no matter what name reaches it.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool UniqueFd::close() {
    // fd_ is cleared before closing, so a failed close is never retried and the destructor cannot
    // close the descriptor twice.
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
}

ClaimResult claim_file(const std::string& path, UniqueFd& file, mode_t mode) {
    // O_EXCL makes the create fail with EEXIST when the name exists, and this check and the
    // creation happen in one step.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return claim_result_of(errno);
    file = UniqueFd(fd);
    return ClaimResult::Claimed;
}

ClaimResult rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return ClaimResult::Claimed;
    }
    // These errors mean the system or file system does not support RENAME_NOREPLACE, so a hard
    // link takes its place.
    if (errno == EINVAL || errno == ENOSYS) return link_then_unlink(from, to);
    return claim_result_of(errno);
}

bool replace_with_copy(int source, const std::string& to, std::optional<mode_t> mode) {
    std::string temporary = to + kCopySuffix;
    UniqueFd copy(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!copy.valid()) return false;
    // Runs in order and stops at the first failure: set permissions, copy, fsync, then close so
    // that a late write error is caught, and only then rename over `to`.
    const bool copied = ::fchmod(copy.get(), mode.value_or(default_file_mode())) == 0 &&
                        copy_contents(source, copy.get()) && ::fsync(copy.get()) == 0 && copy.close() &&
                        ::rename(temporary.c_str(), to.c_str()) == 0;
    // Removes the partial temporary file so that `to` keeps its old contents.
    if (!copied) ::unlink(temporary.c_str());
    return copied;
}

bool move_file(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    // Only a cross-device error falls back to copying; any other rename error leaves the file
    // where it was.
    return errno == EXDEV && copy_then_unlink(from, to);
}

UniqueFd lock_existing_file(const std::string& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return {};
    // LOCK_NB returns at once when another process holds the lock, instead of waiting.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return {};
    // Whoever held the lock before may have moved the file away meanwhile.
    struct stat locked {}, named {};
    // If the open file and the file now at `path` differ, the lock is on a file that no longer has
    // this name.
    if (::fstat(file.get(), &locked) != 0 || ::stat(path.c_str(), &named) != 0 || !same_file(locked, named)) {
        return {};
    }
    return file;
}

// Loops over partial writes and retries after EINTR.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Returns the byte count as long; the loop ends early only at end of file.
long read_full(int fd, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

}  // namespace kivora::platform
