// Profile (INI) files: the engine's configuration, its message catalogue and the
// profile files that templates read and write.
//
// A file is a sequence of lines: "[section]" headers, "key=value" entries, comment
// lines starting with ';' or '#', and blank lines; "\n" and "\r\n" line ends both work.
// Sections and keys are compared without regard to ASCII case; the first section of a
// name wins, and the first key of a name within it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora::platform {

// At most this many characters of a value count; the rest is cut.
inline constexpr std::size_t kProfileValueMax = 1023;

// Value of key in section, trimmed of surrounding blanks and cut to kProfileValueMax.
// std::nullopt when the file, the section or the key is absent or the value is empty.
std::optional<std::string> profile_get(const std::string& path, std::string_view section,
                                       std::string_view key);

// Writes key=value into section, keeping every other byte of the file as it was.
// Creates the section (at the end) or the file when missing; an empty value deletes the
// key. The new content replaces the file atomically (temporary file, fsync, rename).
// Returns false on any failure, leaving the original untouched; also for a section or
// key that could not be read back as written (empty, or holding a line end, "]" in a
// section, "=" in a key) and for a value holding a line end.
bool profile_put(const std::string& path, std::string_view section, std::string_view key,
                 std::string_view value);

// Names of the keys of a section in file order, each name once (first spelling wins).
std::vector<std::string> profile_keys(const std::string& path, std::string_view section);

// Forgets every parsed file kept by this process.
void profile_cache_clear();

// While it lives, every lookup in `path` answers from one reading of the
// file, checked once, instead of checking the file again at each lookup
// (loading the configuration reads dozens of keys). A write to the file
// through profile_put ends the hold. Readings do not nest: an inner one
// leaves the outer one in place.
class ProfileReading {
public:
    explicit ProfileReading(const std::string& path);
    ~ProfileReading();
    ProfileReading(const ProfileReading&) = delete;
    ProfileReading& operator=(const ProfileReading&) = delete;

private:
    bool holds_ = false;
};

}  // namespace kivora::platform
