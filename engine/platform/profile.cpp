#include "engine/platform/profile.h"

#include "engine/platform/unique_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kivora::platform {
namespace {

// ---------------------------------------------------------------------------
// Text helpers

constexpr std::string_view kBlanks = " \t";

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// ---------------------------------------------------------------------------
// Lines

// One line of a file: its content and the line end behind it ("\n", "\r\n" or none).
struct Line {
    std::size_t begin;       // offset of the first character of the content
    std::size_t length;      // characters of content, without the line end
    std::size_t end_length;  // 0 for a last line without line end, 1 or 2 otherwise
};

std::vector<Line> split_lines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto nl = text.find('\n', begin);
        if (nl == std::string_view::npos) {
            lines.push_back({begin, text.size() - begin, 0});
            break;
        }
        const bool crlf = nl > begin && text[nl - 1] == '\r';
        const std::size_t content_end = crlf ? nl - 1 : nl;
        lines.push_back({begin, content_end - begin, crlf ? 2u : 1u});
        begin = nl + 1;
    }
    return lines;
}

enum class LineKind {
    Other,    // blank line, comment, or text that is neither header nor entry
    Section,  // [name]
    Entry,    // key=value
};

struct LineInfo {
    LineKind kind = LineKind::Other;
    std::string_view name;         // section name or key, trimmed
    std::string_view value;        // entry value, trimmed
    std::size_t value_offset = 0;  // where the value starts within the line (entries)
};

LineInfo classify(std::string_view content) {
    LineInfo info;
    const auto first = content.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return info;
    const char lead = content[first];
    if (lead == ';' || lead == '#') return info;
    if (lead == '[') {
        auto inner = content.substr(first + 1);
        inner = inner.substr(0, inner.find(']'));
        info.kind = LineKind::Section;
        info.name = trim(inner);
        return info;
    }
    const auto eq = content.find('=');
    if (eq == std::string_view::npos) return info;
    info.name = trim(content.substr(0, eq));
    if (info.name.empty()) return info;
    info.kind = LineKind::Entry;
    const auto rest = content.substr(eq + 1);
    const auto value_start = rest.find_first_not_of(kBlanks);
    info.value_offset = value_start == std::string_view::npos ? content.size() : eq + 1 + value_start;
    info.value = trim(rest);
    return info;
}

std::string_view line_content(std::string_view text, const Line& line) {
    return text.substr(line.begin, line.length);
}

// ---------------------------------------------------------------------------
// Parsed form, as the readers see it

struct ProfileEntry {
    std::string key;    // as spelled in the file
    std::string value;  // trimmed and cut to kProfileValueMax
};

struct ProfileSection {
    std::vector<ProfileEntry> entries;                       // file order, duplicates kept
    std::unordered_map<std::string, std::size_t> first_key;  // lowered key -> first entry
};

struct ParsedProfile {
    std::vector<ProfileSection> sections;                  // first section of each name
    std::unordered_map<std::string, std::size_t> by_name;  // lowered name -> section
};

ParsedProfile parse_profile(std::string_view text) {
    ParsedProfile parsed;
    ProfileSection* current = nullptr;  // null before the first header and in repeated sections
    for (const Line& line : split_lines(text)) {
        const LineInfo info = classify(line_content(text, line));
        if (info.kind == LineKind::Section) {
            const auto [it, added] = parsed.by_name.emplace(lowered(info.name), parsed.sections.size());
            if (added) parsed.sections.emplace_back();
            current = added ? &parsed.sections.back() : nullptr;
        } else if (info.kind == LineKind::Entry && current != nullptr) {
            current->first_key.emplace(lowered(info.name), current->entries.size());
            current->entries.push_back(
                {std::string(info.name), std::string(info.value.substr(0, kProfileValueMax))});
        }
    }
    return parsed;
}

const ProfileSection* find_section(const ParsedProfile& parsed, std::string_view section) {
    const auto it = parsed.by_name.find(lowered(trim(section)));
    return it == parsed.by_name.end() ? nullptr : &parsed.sections[it->second];
}

// ---------------------------------------------------------------------------
// Files


// Who a file is, as far as a cached parse is concerned: any change of these means re-read.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    timespec changed;

    static FileIdentity of(const struct stat& st) {
        return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }
    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

bool read_all(int fd, std::string& out) {
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out.append(block, static_cast<std::size_t>(n));
    }
}


enum class ReadStatus { Ok, Missing, Failed };

// Reads a regular file whole; anything else (a directory, a device) is Failed.
ReadStatus read_file(const std::string& path, std::string& text, struct stat& st) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return errno == ENOENT || errno == ENOTDIR ? ReadStatus::Missing : ReadStatus::Failed;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadStatus::Failed;
    text.reserve(static_cast<std::size_t>(st.st_size));
    return read_all(fd.get(), text) ? ReadStatus::Ok : ReadStatus::Failed;
}

// ---------------------------------------------------------------------------
// Process-wide cache of parsed files. Each process reads its configuration many
// times at start-up; the cache makes that one read and one parse per file.

constexpr std::size_t kCacheSlots = 8;
constexpr off_t kCacheFileMax = 4 * 1024 * 1024;  // bigger files are parsed but not kept

struct CacheSlot {
    std::string path;
    FileIdentity identity;
    std::shared_ptr<const ParsedProfile> parsed;
};

std::vector<CacheSlot>& cache() {
    static std::vector<CacheSlot> slots;
    return slots;
}

// The file a live ProfileReading holds to: its path and its parse (null when
// it could not be read), answered without checking the file again.
struct HeldReading {
    bool active = false;
    std::string path;
    std::shared_ptr<const ParsedProfile> parsed;
};

HeldReading& held_reading() {
    static HeldReading held;
    return held;
}

void forget(const std::string& path) {
    if (held_reading().active && held_reading().path == path) held_reading().active = false;
    auto& slots = cache();
    for (auto it = slots.begin(); it != slots.end(); ++it) {
        if (it->path == path) {
            slots.erase(it);
            return;
        }
    }
}

void remember(const std::string& path, const FileIdentity& identity,
              std::shared_ptr<const ParsedProfile> parsed) {
    auto& slots = cache();
    if (slots.size() >= kCacheSlots) slots.erase(slots.begin());
    slots.push_back({path, identity, std::move(parsed)});
}

// The parsed file, or null when it cannot be read.
std::shared_ptr<const ParsedProfile> load_profile(const std::string& path) {
    const HeldReading& held = held_reading();
    if (held.active && held.path == path) return held.parsed;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        forget(path);
        return nullptr;
    }
    for (const CacheSlot& slot : cache()) {
        if (slot.path == path && slot.identity == FileIdentity::of(st)) return slot.parsed;
    }
    forget(path);
    std::string text;
    if (read_file(path, text, st) != ReadStatus::Ok) return nullptr;
    auto parsed = std::make_shared<const ParsedProfile>(parse_profile(text));
    if (st.st_size <= kCacheFileMax) remember(path, FileIdentity::of(st), parsed);
    return parsed;
}

// ---------------------------------------------------------------------------
// Rewriting one key in the raw text

bool has_line_end(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

bool valid_section_name(std::string_view section) {
    return !section.empty() && !has_line_end(section) && section.find(']') == std::string_view::npos;
}

bool valid_key_name(std::string_view key) {
    return !key.empty() && !has_line_end(key) && key.find('=') == std::string_view::npos &&
           key.front() != ';' && key.front() != '#' && key.front() != '[';
}

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// The line end that new lines get: the file's own style, "\n" for a new file.
std::string_view line_end_style(const std::vector<Line>& lines) {
    for (const Line& line : lines) {
        if (line.end_length != 0) return line.end_length == 2 ? "\r\n" : "\n";
    }
    return "\n";
}

// Where a section lies: its header line and one past its last line.
struct SectionSpan {
    std::size_t header;
    std::size_t end;
};

std::optional<SectionSpan> find_section_span(std::string_view text, const std::vector<Line>& lines,
                                             std::string_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LineInfo info = classify(line_content(text, lines[i]));
        if (info.kind != LineKind::Section || !equal_nocase(info.name, section)) continue;
        std::size_t end = i + 1;
        while (end < lines.size() && classify(line_content(text, lines[end])).kind != LineKind::Section) {
            ++end;
        }
        return SectionSpan{i, end};
    }
    return std::nullopt;
}

// The line end that closes a last line which has none. Behind a '\r' a lone
// "\n" would join it into one "\r\n" line end and so take the '\r' out of the
// line's content (changing that entry's value): "\r\n" keeps it content.
std::string_view closing_line_end(std::string_view text, std::string_view eol) {
    return !text.empty() && text.back() == '\r' ? "\r\n" : eol;
}

std::string append_section(std::string_view text, std::string_view eol, std::string_view section,
                           std::string_view key, std::string_view value) {
    std::string out(text);
    if (!out.empty() && out.back() != '\n') out += closing_line_end(out, eol);
    out.append("[").append(section).append("]").append(eol);
    out.append(key).append("=").append(value).append(eol);
    return out;
}

// The lines of the section that hold the key, in file order.
std::vector<std::size_t> key_lines(std::string_view text, const std::vector<Line>& lines,
                                   const SectionSpan& span, std::string_view key) {
    std::vector<std::size_t> found;
    for (std::size_t i = span.header + 1; i < span.end; ++i) {
        const LineInfo info = classify(line_content(text, lines[i]));
        if (info.kind == LineKind::Entry && equal_nocase(info.name, key)) found.push_back(i);
    }
    return found;
}

std::string delete_lines(std::string_view text, const std::vector<Line>& lines,
                         const std::vector<std::size_t>& doomed) {
    std::string out;
    std::size_t kept_from = 0;
    for (const std::size_t i : doomed) {
        out.append(text.substr(kept_from, lines[i].begin - kept_from));
        kept_from = lines[i].begin + lines[i].length + lines[i].end_length;
    }
    out.append(text.substr(kept_from));
    return out;
}

// Replaces the value of an entry line, keeping everything before the value and the line end.
std::string replace_value(std::string_view text, const Line& line, std::string_view value) {
    const LineInfo info = classify(line_content(text, line));
    std::string out(text.substr(0, line.begin + info.value_offset));
    out.append(value);
    out.append(text.substr(line.begin + line.length));
    return out;
}

// Inserts key=value behind the last entry of the section (behind its header when it has none).
std::string insert_entry(std::string_view text, const std::vector<Line>& lines, const SectionSpan& span,
                         std::string_view eol, std::string_view key, std::string_view value) {
    std::size_t anchor = span.header;
    for (std::size_t i = span.header + 1; i < span.end; ++i) {
        if (classify(line_content(text, lines[i])).kind == LineKind::Entry) anchor = i;
    }
    const Line& line = lines[anchor];
    const std::size_t at = line.begin + line.length + line.end_length;
    std::string out(text.substr(0, at));
    if (line.end_length == 0) out.append(closing_line_end(out, eol));  // the anchor was the last line, without line end
    out.append(key).append("=").append(value);
    if (line.end_length != 0) out.append(eol);
    out.append(text.substr(at));
    return out;
}

// New content of the file, or nullopt when nothing changes (deleting a missing key).
std::optional<std::string> rewrite(std::string_view text, std::string_view section, std::string_view key,
                                   std::string_view value) {
    const std::vector<Line> lines = split_lines(text);
    const std::string_view eol = line_end_style(lines);
    const auto span = find_section_span(text, lines, section);
    if (!span) {
        if (value.empty()) return std::nullopt;
        return append_section(text, eol, section, key, value);
    }
    const std::vector<std::size_t> found = key_lines(text, lines, *span, key);
    if (value.empty()) {
        if (found.empty()) return std::nullopt;
        return delete_lines(text, lines, found);
    }
    // Later duplicates of the key stay where they are: readers see the first one only.
    if (!found.empty()) return replace_value(text, lines[found.front()], value);
    return insert_entry(text, lines, *span, eol, key, value);
}

// ---------------------------------------------------------------------------
// Atomic replacement

struct MallocFree {
    void operator()(char* p) const { std::free(p); }
};

// The file that a write really replaces: through a symbolic link to its target.
std::string write_target(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::unique_ptr<char, MallocFree> resolved(::realpath(path.c_str(), nullptr));
    return resolved ? std::string(resolved.get()) : path;
}

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Claims a new temporary file in dir; O_EXCL makes sure no other process holds the name.
UniqueFd claim_temp_file(const std::string& dir, mode_t mode, std::string& name) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = dir + "/.kvr" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".tmp";
        UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd.valid() || errno != EEXIST) return fd;
    }
    return UniqueFd();
}

void sync_directory(const std::string& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

// Writes content to a fresh file beside the target and renames it over the target.
bool replace_file(const std::string& target, const struct stat* existing, std::string_view content) {
    const std::string dir = directory_of(target);
    const mode_t mode = existing ? (existing->st_mode & 07777) : 0666;
    std::string temp;
    UniqueFd fd = claim_temp_file(dir, mode, temp);
    if (!fd.valid()) return false;
    bool ok = true;
    if (existing) {
        // Keep owner and permissions of the file being replaced (the owner only where allowed).
        if (::fchown(fd.get(), existing->st_uid, existing->st_gid) != 0) { /* not ours to give */
        }
        ok = ::fchmod(fd.get(), mode) == 0;
    }
    ok = ok && write_all(fd.get(), content) && ::fsync(fd.get()) == 0;
    ok = fd.close() && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    sync_directory(dir);
    return true;
}

}  // namespace

std::optional<std::string> profile_get(const std::string& path, std::string_view section,
                                       std::string_view key) {
    const auto parsed = load_profile(path);
    if (!parsed) return std::nullopt;
    const ProfileSection* found = find_section(*parsed, section);
    if (!found) return std::nullopt;
    const auto it = found->first_key.find(lowered(trim(key)));
    if (it == found->first_key.end()) return std::nullopt;
    const std::string& value = found->entries[it->second].value;
    if (value.empty()) return std::nullopt;
    return value;
}

std::vector<std::string> profile_keys(const std::string& path, std::string_view section) {
    std::vector<std::string> keys;
    const auto parsed = load_profile(path);
    if (!parsed) return keys;
    const ProfileSection* found = find_section(*parsed, section);
    if (!found) return keys;
    std::unordered_set<std::string> seen;
    for (const ProfileEntry& entry : found->entries) {
        if (seen.insert(lowered(entry.key)).second) keys.push_back(entry.key);
    }
    return keys;
}

bool profile_put(const std::string& path, std::string_view section, std::string_view key,
                 std::string_view value) {
    section = trim(section);
    key = trim(key);
    if (!valid_section_name(section) || !valid_key_name(key) || has_line_end(value)) return false;
    if (trim(value).empty()) value = {};

    const std::string target = write_target(path);
    std::string text;
    struct stat st {};
    const ReadStatus status = read_file(target, text, st);
    if (status == ReadStatus::Failed) return false;
    const bool exists = status == ReadStatus::Ok;

    const auto content = rewrite(text, section, key, value);
    if (!content) return true;
    const bool ok = replace_file(target, exists ? &st : nullptr, *content);
    forget(path);
    return ok;
}

void profile_cache_clear() {
    held_reading().active = false;
    cache().clear();
}

ProfileReading::ProfileReading(const std::string& path) {
    HeldReading& held = held_reading();
    if (held.active) return;  // an outer reading already holds a file
    held.parsed = load_profile(path);
    held.path = path;
    held.active = holds_ = true;
}

ProfileReading::~ProfileReading() {
    if (!holds_) return;
    HeldReading& held = held_reading();
    held.active = false;
    held.parsed.reset();
}

}  // namespace kivora::platform
