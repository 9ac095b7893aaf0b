// The one true name of a file: every symbolic link, "." and ".." resolved.
#pragma once

#include <optional>
#include <string>

namespace kivora::platform {

// The absolute path of an existing file or directory with every link
// resolved, or nothing when it does not exist or cannot be reached.
std::optional<std::string> canonical_path(const std::string& path);

// True when `path` is `directory` itself or lies below it; both must be
// canonical paths.
bool path_is_within(const std::string& path, const std::string& directory);

}  // namespace kivora::platform
