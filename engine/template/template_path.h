#pragma once
// From a template name to a file path, a directory and the template's rights.
#include <string>
#include <string_view>

#include "engine/core/engine.h"

namespace kivora {

// The file path of a template name through the logical template paths
// (longest match, default extension); sets "CurTemplateName__".
std::string resolve_template_path(Engine& engine, std::string_view name);
// Sets the five permission flags from the untrusted-script list.
void apply_script_permissions(Engine& engine, std::string_view name);
// Sets template_dir to the directory part of `path`.
void compute_template_dir(Engine& engine, std::string_view path);

}  // namespace kivora
