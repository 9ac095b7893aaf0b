#include "engine/sys/paths.h"

#include <algorithm>
#include <string>

#include "engine/core/config.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/log.h"
#include "engine/expr/char_class.h"
#include "engine/platform/path_names.h"
#include "engine/template/variables.h"

namespace kivora {
namespace {

constexpr char kLogicalSeparator = '\\';
constexpr char kNativeSeparator = '/';
constexpr std::string_view kRelativeMarker = ".\\";  // "." stands for the template's directory
constexpr std::string_view kFileNameVariable = "CurFileName__";

// What reading and writing each need, and how each refusal is told.
struct AccessRule {
    std::optional<std::string> FileAccessEntry::*password;  // the entry's password for this access
    std::string_view wrong_password_log;
    std::string_view wrong_password_code;
    std::string_view denied_log;
    std::string_view denied_code;
};

const AccessRule kReadRule{&FileAccessEntry::read_password, "Error: Wrong password for read on file: ",
                           kErrFileReadPassword, "Error: Read permission denied on file: ", kErrReadDenied};
const AccessRule kWriteRule{&FileAccessEntry::write_password, "Error: Wrong password for write on file: ",
                            kErrFileWritePassword, "Error: You should have Read and Write permission on file: ",
                            kErrWriteDenied};

bool is_read_mode(std::string_view mode) { return mode.find('r') != std::string_view::npos; }

const AccessRule& rule_for(std::string_view mode) { return is_read_mode(mode) ? kReadRule : kWriteRule; }

// Writing needs the entry's read permission as well as its write permission.
bool access_allowed(const Engine& engine, const FileAccessEntry& entry, const AccessRule& rule) {
    if (&rule == &kReadRule) return entry.read_allowed != 0 && engine.permit_file_read;
    return entry.read_allowed != 0 && entry.write_allowed != 0 && engine.permit_file_write;
}

// A password is compared only when the caller gave one and the entry has one.
bool password_mismatch(const FileAccessEntry& entry, const AccessRule& rule,
                       std::optional<std::string_view> password) {
    const std::optional<std::string>& expected = entry.*rule.password;
    return password && expected && *password != *expected;
}

void log_with_path(std::string_view message, std::string_view path) {
    if (!log_enabled(kLogError)) return;
    std::string line(message);
    line.append(path);
    line += '\n';
    log(kLogError, line);
}

bool refuse(Engine& engine, std::string_view message, std::string_view path, std::string_view code) {
    log_with_path(message, path);
    report_error(engine, code);
    return false;
}

bool refuse_unmapped(Engine& engine, std::string_view name) {
    return refuse(engine, "Error: No such Logical path defined for ", name, kErrNoLogicalPath);
}

// The rest of a logical name in native form, to be put behind a physical path.
std::string native_form(std::string_view logical) {
    std::string text(logical);
    std::replace(text.begin(), text.end(), kLogicalSeparator, kNativeSeparator);
    return text;
}

bool contains_no_case(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) return false;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
        if (iequals(text.substr(i, part.size()), part)) return true;
    return false;
}

// The entry whose logical path is the longest prefix of the name (compared
// without regard to case, no separator needed behind it); the first of equal
// length wins.
const FileAccessEntry* longest_prefix_entry(std::string_view name) {
    const FileAccessEntry* best = nullptr;
    for (const FileAccessEntry& entry : config().file_entries) {
        if (!istarts_with(name, entry.logical_path)) continue;
        if (best == nullptr || entry.logical_path.size() > best->logical_path.size()) best = &entry;
    }
    return best;
}

void log_found(const FileAccessEntry& entry, std::string_view physical_path) {
    if (!log_enabled(kLogTrace)) return;
    std::string text = "Found File's Logical Path=" + entry.logical_path + "\n";
    text += "Found File's Physical Path=";
    text.append(physical_path);
    text += '\n';
    log(kLogTrace, text);
}

bool resolve_logical(Engine& engine, std::string name, std::string& physical_path, std::string_view mode,
                     std::optional<std::string_view> password) {
    if (name.empty() || config().file_entries.empty()) {
        report_error(engine, kErrNoLogicalPath);
        return false;
    }
    if (name.front() != kLogicalSeparator) name.insert(name.begin(), kLogicalSeparator);
    const FileAccessEntry* entry = longest_prefix_entry(name);
    if (entry == nullptr) return refuse_unmapped(engine, name);

    physical_path = entry->physical_path + native_form(std::string_view(name).substr(entry->logical_path.size()));
    log_found(*entry, physical_path);

    const AccessRule& rule = rule_for(mode);
    if (password_mismatch(*entry, rule, password))
        return refuse(engine, rule.wrong_password_log, physical_path, rule.wrong_password_code);
    if (!access_allowed(engine, *entry, rule)) return refuse(engine, rule.denied_log, physical_path, rule.denied_code);
    return true;
}

// ".\rest" is read in the running template's directory. The access is
// granted by the first entry whose physical path occurs in the computed path
// and allows it; a wrong password on any entry that applies refuses at once.
bool resolve_relative(Engine& engine, std::string_view name, std::size_t marker, std::string& physical_path,
                      std::string_view mode, std::optional<std::string_view> password) {
    const std::string_view before = name.substr(0, marker);
    if (before.find(kLogicalSeparator) != std::string_view::npos) return false;
    // Text glued in front of the template's directory would make the path
    // relative to wherever the process runs, outside every mapped directory.
    if (!before.empty()) return refuse_unmapped(engine, name);

    physical_path = engine.template_dir;
    physical_path += kNativeSeparator;
    physical_path += native_form(name.substr(marker + kRelativeMarker.size()));

    const AccessRule& rule = rule_for(mode);
    for (const FileAccessEntry& entry : config().file_entries) {
        if (!contains_no_case(physical_path, entry.physical_path)) continue;
        if (password_mismatch(entry, rule, password))
            return refuse(engine, rule.wrong_password_log, physical_path, rule.wrong_password_code);
        if (access_allowed(engine, entry, rule)) return true;
    }
    return refuse(engine, rule.denied_log, physical_path, rule.denied_code);
}

}  // namespace

bool resolve_file_path(Engine& engine, std::string_view name, std::string& physical_path, std::string_view mode,
                       std::optional<std::string_view> password) {
    // Names are texts that end at their first NUL character; a name that
    // smuggles one in through a request variable names no more than that.
    name = name.substr(0, name.find('\0'));
    set_variable(engine, kFileNameVariable, name, 0);

    std::string logical(name);
    std::replace(logical.begin(), logical.end(), kNativeSeparator, kLogicalSeparator);
    if (platform::has_parent_component(logical)) return refuse_unmapped(engine, logical);

    const std::size_t marker = logical.find(kRelativeMarker);
    if (marker != std::string::npos) return resolve_relative(engine, logical, marker, physical_path, mode, password);
    return resolve_logical(engine, std::move(logical), physical_path, mode, password);
}

}  // namespace kivora
