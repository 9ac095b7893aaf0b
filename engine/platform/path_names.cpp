/*
 * Resolves names with realpath, checks that a canonical path lies under a directory by a prefix
 * match on a component boundary, and scans a name for ".." components.
 */
#include "engine/platform/path_names.h"

#include <climits>
#include <cstdlib>
#include <memory>

namespace kivora::platform {

std::optional<std::string> canonical_path(const std::string& path) {
    // An embedded NUL would make c_str() hand realpath a shorter name than the one checked.
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    struct FreeDeleter {
        void operator()(char* text) const { std::free(text); }
    };
    const std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

bool path_is_within(const std::string& path, const std::string& directory) {
    if (directory.empty() || path.compare(0, directory.size(), directory) != 0) return false;
    if (path.size() == directory.size()) return true;
    // "/srv/www" contains "/srv/www/a" but not "/srv/wwwx".
    return directory.back() == '/' || path[directory.size()] == '/';
}

bool has_parent_component(std::string_view name) {
    std::size_t begin = 0;
    // "<=" also visits the empty component after a trailing separator; begin passes the size only
    // after the last one. "a/.." and "a\..\b" match, "a..b" does not.
    while (begin <= name.size()) {
        std::size_t end = name.find_first_of("/\\", begin);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(begin, end - begin) == "..") return true;
        begin = end + 1;
    }
    return false;
}

}  // namespace kivora::platform
