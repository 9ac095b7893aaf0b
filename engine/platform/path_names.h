// File names on the machine: their canonical form, and the checks that keep a
// name inside the directory it is meant for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivora::platform {

// The absolute path of an existing file or directory with every link
// resolved, or nothing when it does not exist or cannot be reached.
std::optional<std::string> canonical_path(const std::string& path);

// True when `path` is `directory` itself or lies below it; both must be
// canonical paths.
bool path_is_within(const std::string& path, const std::string& directory);

// True when a component of the name, cut at "/" and "\\", is "..": such a
// name could leave the directory it is put under. A symbolic link below that
// directory makes even "link/../x" leave it, so every ".." counts, not only
// those that climb above the top.
bool has_parent_component(std::string_view name);

}  // namespace kivora::platform
