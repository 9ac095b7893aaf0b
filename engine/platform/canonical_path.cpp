/*
 * Resolves a name to its canonical absolute form with realpath, and tests whether one canonical
 * path lies inside another by a prefix match that must end on a component boundary.
 */
#include "engine/platform/canonical_path.h"

#include <climits>
#include <cstdlib>
#include <memory>

namespace kivora::platform {

std::optional<std::string> canonical_path(const std::string& path) {
    // c_str() would cut the name at an embedded NUL, so realpath would resolve a shorter,
    // different name.
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    struct FreeDeleter {
        void operator()(char* text) const { std::free(text); }
    };
    // With a null buffer realpath allocates the result with malloc, so the deleter hands it back
    // to free.
    const std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

bool path_is_within(const std::string& path, const std::string& directory) {
    if (directory.empty() || path.compare(0, directory.size(), directory) != 0) return false;
    if (path.size() == directory.size()) return true;
    // "/srv/www" contains "/srv/www/a" but not "/srv/wwwx"; "/" already ends in the separator.
    return directory.back() == '/' || path[directory.size()] == '/';
}

}  // namespace kivora::platform
