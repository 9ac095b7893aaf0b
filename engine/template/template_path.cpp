/*
 * Maps a template name to a file path, a set of rights and a directory. References in the name are
 * expanded and the name is rooted with '\' separators, then matched against the configured logical
 * paths to find its physical prefix. Names that platform::has_parent_component flags are refused
 * with an empty path. The resolved path, or the refused name, is stored in "#CurTemplateName__#".
 */
#include "engine/template/template_path.h"

#include <algorithm>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/log.h"
#include "engine/expr/char_class.h"
#include "engine/platform/path_names.h"
#include "engine/template/substitution.h"
#include "engine/template/variables.h"

namespace kivora {
namespace {

constexpr std::size_t kNameCapacity = 1024;        // template names and resolved paths
constexpr std::size_t kTemplateDirChars = 259;     // Engine::template_dir holds 260 bytes
// Rights granted when a template is not listed among the untrusted scripts.
constexpr std::int32_t kAllRights = kAllowFileRead | kAllowFileWrite | kAllowDatabase | kAllowRun | kAllowMail;

// Template names are compared in their logical form: references expanded,
// rooted, and written with '\'.
std::string logical_name(Engine& engine, std::string_view name) {
    std::string work(name.substr(0, kNameCapacity - 1));
    substitute_expressions(engine, false, work, kNameCapacity);
    // An empty result becomes "\", and "a/b" becomes "\a/b" and then "\a\b".
    if (work.empty() || (work.front() != '/' && work.front() != '\\')) work.insert(0, "\\");
    std::replace(work.begin(), work.end(), '/', '\\');
    return work;
}

std::string native(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The non-empty components of a path, cut at every separator.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    while (begin < path.size()) {
        std::size_t end = begin;
        while (end < path.size() && !is_separator(path[end])) ++end;
        if (end > begin) parts.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    return parts;
}

// Index of the longest configured logical path that begins `work` (the first
// configured wins a tie), or -1.
int best_logical_path(const ServerConfig& cfg, std::string_view work) {
    int best = -1;
    std::size_t best_length = 0;
    for (std::size_t i = 0; i < cfg.tmp_logical_paths.size(); ++i) {
        const std::string& logical = cfg.tmp_logical_paths[i];
        // A longer match is needed to replace the current best, so an equally long later entry
        // never wins.
        if (istarts_with(work, logical) && (best < 0 || logical.size() > best_length)) {
            best = static_cast<int>(i);
            best_length = logical.size();
        }
    }
    return best;
}

// Appends "." and the extension unless a "." stands between the second and
// the last character; a path that is just "." gets the extension alone.
void add_default_extension(std::string& path, std::string_view extension) {
    if (path == ".") {
        path += extension;
        return;
    }
    // Index 0 is never tested, so ".htaccess" becomes ".htaccess.ext" when the extension is "ext".
    // A '.' in a directory part also counts, so "x.y/page" stays unchanged.
    for (std::size_t i = path.size(); i-- > 1;)
        if (path[i] == '.') return;
    path += '.';
    path += extension;
}

void log_found_path(const std::string& logical, const std::string& physical) {
    if (!log_enabled(kLogTrace)) return;
    log(kLogTrace, "Found Template Path=" + logical + " , " + physical + "\n");
}

// Nothing outside the directory a name is meant for is opened: the empty
// path fails like a template that does not exist.
std::string refuse_climbing_name(Engine& engine, const std::string& name) {
    if (log_enabled(kLogError)) log(kLogError, "Error: template name leaves its directory: " + name + "\n");
    set_variable(engine, "#CurTemplateName__#", name, 0);
    return std::string();
}

}  // namespace

std::string resolve_template_path(Engine& engine, std::string_view name) {
    const ServerConfig& cfg = config();
    // With no logical paths configured, the name is used as written: it is not expanded, rooted or
    // given an extension.
    if (cfg.tmp_logical_paths.empty()) {
        if (platform::has_parent_component(name)) return refuse_climbing_name(engine, std::string(name));
        return std::string(name);
    }

    std::string work = logical_name(engine, name);
    const int match = best_logical_path(cfg, work);
    std::string path;
    if (match < 0) {
        if (platform::has_parent_component(work)) return refuse_climbing_name(engine, work);
        // An unmatched name keeps its expanded, rooted form with '/' separators and gets no
        // default extension.
        path = native(work);
    } else {
        const auto index = static_cast<std::size_t>(match);
        const std::string& logical = cfg.tmp_logical_paths[index];
        const std::string& physical = cfg.tmp_physical_paths[index];
        const std::string rest = work.substr(logical.size());
        // Only the part after the configured prefix is tested, because the prefix itself comes
        // from configuration.
        if (platform::has_parent_component(rest)) return refuse_climbing_name(engine, work);
        log_found_path(logical, physical);
        // With logical "\shop", physical "/srv/shop" and name "shop/cart", rest is "\cart", so the
        // path is "/srv/shop/cart" before the extension is added.
        path = physical + native(rest);
        add_default_extension(path, cfg.tmp_extension);
    }
    if (path.size() > kNameCapacity - 1) path.resize(kNameCapacity - 1);
    set_variable(engine, "#CurTemplateName__#", path, 0);
    return path;
}

void apply_script_permissions(Engine& engine, std::string_view name) {
    std::int32_t mask = kAllRights;
    const auto& entries = config().untrusted_scripts;
    if (!entries.empty()) {
        const std::string work = logical_name(engine, name);
        for (const RestrictedTemplate& entry : entries) {
            // The comparison ignores case and uses the name's logical form, so "Admin/x" matches
            // an entry "\admin\x". The first match decides the mask.
            if (iequals(entry.path, work)) {
                mask = entry.allow_mask;
                break;
            }
        }
    }
    engine.permit_file_read = (mask & kAllowFileRead) != 0;
    engine.permit_file_write = (mask & kAllowFileWrite) != 0;
    engine.permit_database = (mask & kAllowDatabase) != 0;
    engine.permit_run = (mask & kAllowRun) != 0;
    engine.permit_mail = (mask & kAllowMail) != 0;
}

void compute_template_dir(Engine& engine, std::string_view path) {
    const std::vector<std::string_view> parts = components(path);
    std::string dir;
    if (!path.empty() && is_separator(path.front())) dir = "/";
    // The last component is treated as the file name and left out, so "/srv/tpl/page.kiv" gives
    // "/srv/tpl" and "\a\b" gives "/a".
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (i > 0) dir += '/';
        dir.append(parts[i]);
    }
    // Only a bare name with no directory reaches this step, so "C:page" gives "C:". A lone "/page"
    // gives "/" and skips it.
    if (dir.empty() && !parts.empty()) {
        const std::string_view last = parts.back();
        const std::size_t colon = last.find(':');
        if (colon != std::string_view::npos) dir.assign(last.substr(0, colon + 1));
    }
    if (dir.size() > kTemplateDirChars) dir.resize(kTemplateDirChars);
    engine.template_dir = std::move(dir);
}

}  // namespace kivora
