// Fuzzes the profile (INI) reader and writer. The input is written as a file;
// every key of its first sections is read, then one key is written into an
// existing section and one into a new section. A write that reports success
// must read back as written and leave every other key's value as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/platform/profile.h"
#include "tests/support/temp_dir.h"

namespace kivora {
namespace {

constexpr std::size_t kSectionsRead = 8;
constexpr std::size_t kKeysRead = 64;
constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kWrittenKey = "FuzzKey";
constexpr std::string_view kWrittenValue = "fuzz value";

using Snapshot = std::map<std::pair<std::string, std::string>, std::optional<std::string>>;

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The section names of the file's "[name]" lines, in order, at most kSectionsRead.
std::vector<std::string> section_names(std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty() && names.size() < kSectionsRead) {
        const std::size_t end = text.find('\n');
        std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line[0] != '[') continue;
        line.remove_prefix(1);
        const std::string_view name = trimmed(line.substr(0, line.find(']')));
        if (!name.empty()) names.emplace_back(name);
    }
    return names;
}

Snapshot read_keys(const std::string& path, const std::vector<std::string>& sections) {
    Snapshot values;
    for (const std::string& section : sections) {
        std::vector<std::string> keys = platform::profile_keys(path, section);
        if (keys.size() > kKeysRead) keys.resize(kKeysRead);
        for (const std::string& key : keys) values[{section, key}] = platform::profile_get(path, section, key);
    }
    return values;
}

bool same_names(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

void write_and_compare(const std::string& path, const std::string& section, const Snapshot& before) {
    if (!platform::profile_put(path, section, kWrittenKey, kWrittenValue)) return;
    platform::profile_cache_clear();
    if (platform::profile_get(path, section, kWrittenKey) != kWrittenValue) std::abort();
    for (const auto& [where, value] : before) {
        if (same_names(where.first, section) && same_names(where.second, kWrittenKey)) continue;
        if (platform::profile_get(path, where.first, where.second) != value) std::abort();
    }
}

// Every write of the profile writer waits for fsync: on a memory file system
// that costs nothing, on a disk it would slow the target a hundredfold.
const test::TempDir& scratch_dir() {
    static const bool in_memory = std::filesystem::is_directory("/dev/shm") && setenv("TMPDIR", "/dev/shm", 1) == 0;
    static const test::TempDir dir;
    (void)in_memory;
    return dir;
}

}  // namespace
}  // namespace kivora

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kivora;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string path = scratch_dir().write("fuzz.ini", input);
    platform::profile_cache_clear();

    std::vector<std::string> sections = section_names(input);
    const Snapshot before = read_keys(path, sections);
    (void)platform::profile_get(path, "Admin", "AdminPassword");
    if (!sections.empty()) write_and_compare(path, sections.front(), before);
    platform::profile_cache_clear();
    sections.push_back("FuzzSection");
    write_and_compare(path, "FuzzSection", read_keys(path, sections));
    platform::profile_cache_clear();
    return 0;
}
