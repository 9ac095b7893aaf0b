// Files under names that no other process can take at the same moment.
//
// Several engine processes write into the same directories (the mail spool,
// temporary files). A name is never chosen by looking first and creating
// afterwards: the creation itself (O_CREAT|O_EXCL) or the renaming itself
// (RENAME_NOREPLACE) is the test, so two processes never end up sharing one.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include <optional>

#include <string>
#include <string_view>
#include <utility>

namespace kivora::platform {

// Owns one open file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd() { close(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes the descriptor; false when the close reports an error (a late write failure).
    bool close();

private:
    int fd_ = -1;
};

// Outcome of trying to take a name.
enum class ClaimResult {
    Claimed,  // the name is ours now
    Taken,    // a file of that name exists: try another name
    Failed,   // any other error (missing directory, no permission, ...): other names fail too
};

// Creates `path` if no file of that name exists, open for writing.
ClaimResult claim_file(const std::string& path, UniqueFd& file, mode_t mode = 0644);

// Renames `from` to `to` unless a file named `to` exists; never replaces one.
ClaimResult rename_no_replace(const std::string& from, const std::string& to);

// Moves `from` to `to`, replacing a file of that name, also across file systems
// (copy to a claimed temporary name beside `to`, then rename). False when the
// file could not be moved; it is then still at `from`.
bool move_file(const std::string& from, const std::string& to);

// Copies everything readable from `source` into a new file beside `to` and
// then renames it over `to`, so that `to` is at every moment either the old
// file or the complete copy, even when the process dies half-way. The copy
// gets `mode` (an existing target's permissions, say), or 0666 narrowed by
// the umask. False when the copy failed; `to` is then unchanged.
bool replace_with_copy(int source, const std::string& to, std::optional<mode_t> mode = std::nullopt);

// Opens an existing file and takes an exclusive advisory lock on it without
// waiting. Invalid when the file is missing, is locked by another process, or
// was moved away before the lock was taken: a holder of the lock knows that
// `path` still names the file it locked.
UniqueFd lock_existing_file(const std::string& path);

// Writes every byte; false on an error (a full disk).
bool write_all(int fd, std::string_view data);

// Reads up to `size` bytes, retrying interrupted and short reads; the count
// read (less than `size` only at the end of the file), or -1 on an error.
long read_full(int fd, char* buffer, std::size_t size);

}  // namespace kivora::platform
