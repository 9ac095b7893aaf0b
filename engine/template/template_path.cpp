#include "engine/template/template_path.h"

#include <algorithm>

#include "engine/core/config.h"
#include "engine/core/log.h"
#include "engine/expr/char_class.h"
#include "engine/template/substitution.h"

namespace kivora {
namespace {

constexpr std::size_t kNameCapacity = 1024;

// Template names are compared in their logical form: references expanded,
// rooted, and written with '\'.
std::string logical_name(Engine& engine, std::string_view name) {
    std::string work(name.substr(0, kNameCapacity - 1));
    substitute_expressions(engine, false, work, kNameCapacity);
    if (work.empty() || (work.front() != '/' && work.front() != '\\')) work.insert(0, "\\");
    std::replace(work.begin(), work.end(), '/', '\\');
    return work;
}

std::string native(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Index of the longest configured logical path that begins `work` (the first
// configured wins a tie), or -1.
int best_logical_path(const ServerConfig& cfg, std::string_view work) {
    int best = -1;
    std::size_t best_length = 0;
    for (std::size_t i = 0; i < cfg.tmp_logical_paths.size(); ++i) {
        const std::string& logical = cfg.tmp_logical_paths[i];
        if (istarts_with(work, logical) && (best < 0 || logical.size() > best_length)) {
            best = static_cast<int>(i);
            best_length = logical.size();
        }
    }
    return best;
}

void add_default_extension(std::string& path, std::string_view extension) {
    if (path == ".") {
        path += extension;
        return;
    }
    for (std::size_t i = path.size(); i-- > 1;)
        if (path[i] == '.') return;
    path += '.';
    path += extension;
}

}  // namespace

std::string resolve_template_path(Engine& engine, std::string_view name) {
    const ServerConfig& cfg = config();
    if (cfg.tmp_logical_paths.empty()) return std::string(name);

    std::string work = logical_name(engine, name);
    int match = best_logical_path(cfg, work);
    std::string path;
    if (match < 0) {
        path = native(work);
    } else {
        const std::string& logical = cfg.tmp_logical_paths[static_cast<std::size_t>(match)];
        const std::string physical = static_cast<std::size_t>(match) < cfg.tmp_physical_paths.size()
                                         ? cfg.tmp_physical_paths[static_cast<std::size_t>(match)]
                                         : std::string();
        if (log_enabled(1)) {
            log(1, "Found Template Path=");
            log(1, logical);
            log(1, " , ");
            log(1, physical);
            log(1, "\n");
        }
        path = physical + native(work.substr(logical.size()));
        add_default_extension(path, cfg.tmp_extension);
    }
    engine.variables.set("CurTemplateName__", path, 0);
    return path;
}

void apply_script_permissions(Engine& engine, std::string_view name) {
    int mask = 31;
    const auto& entries = config().untrusted_scripts;
    if (!entries.empty()) {
        std::string work = logical_name(engine, name);
        for (const RestrictedTemplate& entry : entries) {
            if (iequals(entry.path, work)) {
                mask = entry.allow_mask;
                break;
            }
        }
    }
    engine.permit_file_read = (mask & 1) != 0;
    engine.permit_file_write = (mask & 2) != 0;
    engine.permit_database = (mask & 4) != 0;
    engine.permit_run = (mask & 8) != 0;
    engine.permit_mail = (mask & 16) != 0;
}

void compute_template_dir(Engine& engine, std::string_view path) {
    std::size_t last = path.find_last_of("/\\");
    if (last == std::string_view::npos) {
        std::size_t colon = path.find(':');
        engine.template_dir = colon == std::string_view::npos ? std::string() : std::string(path.substr(0, colon + 1));
        return;
    }
    engine.template_dir = native(std::string(path.substr(0, last)));
}

}  // namespace kivora
