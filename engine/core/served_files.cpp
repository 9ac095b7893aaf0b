/*
 * Confines request-named files to the configured template directories, comparing canonical paths
 * with links resolved.
 */
#include "engine/core/served_files.h"

#include "engine/core/config.h"
#include "engine/platform/path_names.h"

namespace kivora {

bool inside_template_directories(const std::string& path) {
    // A path that cannot be canonicalized qualifies for no directory.
    const std::optional<std::string> file = platform::canonical_path(path);
    if (!file) return false;
    for (const std::string& directory : config().tmp_physical_paths) {
        // Directories that fail to resolve are skipped, not treated as errors.
        const std::optional<std::string> root = platform::canonical_path(directory);
        if (root && platform::path_is_within(*file, *root)) return true;
    }
    return false;
}

}  // namespace kivora
