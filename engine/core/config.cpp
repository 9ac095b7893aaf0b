/*
 * Loads the server's settings from kvrsvr.ini under $KIVORA_HOME, or /etc/kivora, into one
 * process-wide ServerConfig. load_config reads once until reset_config_loaded_flag clears the
 * flag; it resets the settings, keeping known data sources unless told otherwise, then reads
 * single keys through tables of member pointers and numbered lists through ConfigReader, which
 * asks platform::profile_get for each key. Directories are stored with "/" and logical names with
 * "\". The server's IPv4 address is worked out once and cached.
 */
#include "engine/core/config.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

#include "engine/core/log.h"
#include "engine/platform/profile.h"

namespace kivora {
namespace {

constexpr std::string_view kConfigFileName = "kvrsvr.ini";
constexpr std::string_view kCatalogueFileName = "kvr_msg.ini";
constexpr std::string_view kDefaultHome = "/etc/kivora";
constexpr std::string_view kFallbackAddress = "127.0.0.1";

// A function-local static is built on first use, so config() returns default settings even before
// load_config has run.
ServerConfig& the_config() {
    static ServerConfig config;
    return config;
}

bool& loaded_flag() {
    static bool loaded = false;
    return loaded;
}

std::string home_file(std::string_view name) {
    const char* home = std::getenv("KIVORA_HOME");
    // An empty KIVORA_HOME counts as unset; the chosen directory is never empty, so path.back()
    // always has a character to look at.
    std::string path = (home != nullptr && *home != '\0') ? home : std::string(kDefaultHome);
    if (path.back() != '/') path += '/';
    path += name;
    return path;
}

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only ASCII letters are folded.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Path forms

std::string with_separator(std::string text, char from, char to) {
    for (char& c : text) {
        if (c == from) c = to;
    }
    // Only one trailing separator is dropped: "C:\data\" as a physical path becomes "C:/data", and
    // a lone separator becomes empty.
    if (!text.empty() && text.back() == to) text.pop_back();
    return text;
}

// A directory on this machine: "/" separators, no trailing one.
std::string physical_path(std::string text) {
    return with_separator(std::move(text), '\\', '/');
}

// A logical path or template name as templates write it: "\" separators, no trailing one.
std::string logical_path(std::string text) {
    return with_separator(std::move(text), '/', '\\');
}

// ---------------------------------------------------------------------------
// Reading the file

// Reads values of kvrsvr.ini; absent and empty values alike give std::nullopt.
class ConfigReader {
public:
    explicit ConfigReader(std::string path) : path_(std::move(path)) {}

    std::optional<std::string> text(std::string_view section, std::string_view key) const {
        return platform::profile_get(path_, section, key);
    }
    std::optional<std::string> text(std::string_view section, std::string_view key, int n) const {
        // Example: key "TmpLogicalPath" with n 3 reads "TmpLogicalPath3".
        return text(section, numbered(key, n));
    }
    // Present but not a number gives std::nullopt too: the caller keeps its value.
    std::optional<std::int32_t> number(std::string_view section, std::string_view key) const {
        const auto value = text(section, key);
        // scan_config_int reads only the leading integer, so "30s" gives 30.
        return value ? scan_config_int(*value) : std::nullopt;
    }
    std::optional<std::int32_t> number(std::string_view section, std::string_view key, int n) const {
        return number(section, numbered(key, n));
    }

private:
    static std::string numbered(std::string_view key, int n) { return std::string(key) + std::to_string(n); }
    std::string path_;
};

// How a single (unnumbered) key is stored.
enum class Form {
    Number,        // leading decimal integer
    Text,          // as it stands, cut to the limit
    PhysicalPath,  // native directory
};

struct SingleKey {
    std::string_view section;
    std::string_view key;
    Form form;
    std::int32_t ServerConfig::*number;  // for Form::Number
    std::string ServerConfig::*text;     // for the other forms
    std::size_t limit;                   // characters that count (0: the profile's own limit)
};

constexpr SingleKey number_key(std::string_view section, std::string_view key,
                               std::int32_t ServerConfig::*member) {
    return {section, key, Form::Number, member, nullptr, 0};
}
constexpr SingleKey text_key(std::string_view section, std::string_view key,
                             std::string ServerConfig::*member, std::size_t limit = 0) {
    return {section, key, Form::Text, nullptr, member, limit};
}
constexpr SingleKey path_key(std::string_view section, std::string_view key,
                             std::string ServerConfig::*member) {
    return {section, key, Form::PhysicalPath, nullptr, member, 0};
}

// Keys read before the lists, in reading order.
const SingleKey kLeadingKeys[] = {
    number_key("Admin", "SocketTimeout", &ServerConfig::socket_timeout),
    text_key("Admin", "AdminEmail", &ServerConfig::admin_email),
    text_key("Template", "TmpExtension", &ServerConfig::tmp_extension, kTmpExtensionMax),
    number_key("Admin", "AdminIniPasswordRequired", &ServerConfig::admin_ini_password_required),
    number_key("KivRun", "KivRunEnabled", &ServerConfig::kivrun_enabled),
    text_key("KivRun", "KivRunPassword", &ServerConfig::kivrun_password),
    path_key("SMTP", "MailLogPath", &ServerConfig::mail_log_path),
    path_key("SMTP", "MailSpoolPath", &ServerConfig::mail_spool_path),
    path_key("SMTP", "MailErrorPath", &ServerConfig::mail_error_path),
    number_key("SMTP", "NbrRetrial", &ServerConfig::nbr_retrial),
};

// Keys read after the lists, in reading order.
const SingleKey kLogKeys[] = {
    number_key("Log", "LogLevel", &ServerConfig::log_level),
    text_key("Log", "LogFilePath", &ServerConfig::log_file_path, kLogFilePathMax),
    number_key("Log", "EchoCGI", &ServerConfig::echo_cgi),
    number_key("Log", "EchoForm", &ServerConfig::echo_form),
    number_key("Log", "EchoSQL", &ServerConfig::echo_sql),
    number_key("Log", "EchoTime", &ServerConfig::echo_time),
    number_key("Log", "EchoTimeSQL", &ServerConfig::echo_time_sql),
    number_key("Log", "LogAppend", &ServerConfig::log_append),
    number_key("Log", "LogSendEmail", &ServerConfig::log_send_email),
};

template <std::size_t N>
void read_single_keys(const ConfigReader& file, const SingleKey (&keys)[N], ServerConfig& out) {
    for (const SingleKey& k : keys) {
        if (k.form == Form::Number) {
            // An absent or unreadable number leaves the member at its ServerConfig{} default.
            if (const auto value = file.number(k.section, k.key)) out.*k.number = *value;
            continue;
        }
        auto value = file.text(k.section, k.key);
        if (!value) continue;
        // Only text keys are given a limit; the cut counts bytes.
        if (k.limit != 0 && value->size() > k.limit) value->resize(k.limit);
        // Path keys get '/' for every backslash and lose one trailing separator.
        out.*k.text = k.form == Form::PhysicalPath ? physical_path(std::move(*value)) : std::move(*value);
    }
}

constexpr std::string_view kTemplate = "Template";
constexpr std::string_view kFileIo = "File IO";
constexpr std::string_view kOdbc = "ODBC";

// TmpLogicalPath%d / TmpPhysicalPath%d. A logical path without its physical path ends
// the list there, so that the two lists always pair up by position.
void read_template_paths(const ConfigReader& file, ServerConfig& out) {
    // Numbering starts at 1 and stops at the first gap: without TmpLogicalPath2, TmpLogicalPath3
    // is never read.
    for (int n = 1;; ++n) {
        auto logical = file.text(kTemplate, "TmpLogicalPath", n);
        if (!logical) return;
        auto physical = file.text(kTemplate, "TmpPhysicalPath", n);
        if (!physical) return;
        out.tmp_logical_paths.push_back(logical_path(std::move(*logical)));
        out.tmp_physical_paths.push_back(physical_path(std::move(*physical)));
    }
}

// UntrustedScript%d / UntrustedScriptAllowOnly%d; a missing or unreadable mask grants nothing.
void read_restricted_templates(const ConfigReader& file, ServerConfig& out) {
    for (int n = 1;; ++n) {
        auto name = file.text(kTemplate, "UntrustedScript", n);
        if (!name) return;
        // A name whose mask is missing or not a number is stored with mask 0.
        const std::int32_t mask = file.number(kTemplate, "UntrustedScriptAllowOnly", n).value_or(0);
        out.untrusted_scripts.push_back({logical_path(std::move(*name)), mask});
    }
}

// One File IO round. The entry exists as soon as its logical path is read; the round
// (and the list) ends at the first of the four required keys that is absent.
bool read_file_entry(const ConfigReader& file, int n, std::vector<FileAccessEntry>& entries) {
    auto logical = file.text(kFileIo, "FileIOLogicalPath", n);
    if (!logical) return false;
    // The entry is appended before the other keys are checked, so a round that stops early still
    // leaves an entry with its logical path and default values.
    FileAccessEntry& entry = entries.emplace_back();
    entry.logical_path = logical_path(std::move(*logical));
    auto physical = file.text(kFileIo, "FileIOPhysicalPath", n);
    if (!physical) return false;
    entry.physical_path = physical_path(std::move(*physical));
    const auto read = file.text(kFileIo, "FileRead", n);
    if (!read) return false;
    // A value that is not a number keeps the default.
    entry.read_allowed = scan_config_int(*read).value_or(entry.read_allowed);
    const auto write = file.text(kFileIo, "FileWrite", n);
    if (!write) return false;
    entry.write_allowed = scan_config_int(*write).value_or(entry.write_allowed);
    // The passwords are optional and do not end the list; an absent one is stored as std::nullopt.
    entry.read_password = file.text(kFileIo, "FileReadPassword", n);
    entry.write_password = file.text(kFileIo, "FileWritePassword", n);
    return true;
}

void read_file_entries(const ConfigReader& file, ServerConfig& out) {
    // read_file_entry does all the work, and its result ends the loop.
    for (int n = 1; read_file_entry(file, n, out.file_entries); ++n) {
    }
}

DatasourceEntry& datasource_named(std::vector<DatasourceEntry>& list, std::string name) {
    for (DatasourceEntry& entry : list) {
        // Matching ignores case, and the first spelling of the name is the one kept.
        if (equal_nocase(entry.name, name)) return entry;
    }
    DatasourceEntry& added = list.emplace_back();
    added.name = std::move(name);
    return added;
}

struct DatasourceFlag {
    std::string_view key;
    std::int32_t DatasourceEntry::*member;
};

const DatasourceFlag kDatasourceNumbers[] = {
    {"SQLConnectionTime", &DatasourceEntry::connection_time}, {"SQL_Select", &DatasourceEntry::allow_select},
    {"SQL_Insert", &DatasourceEntry::allow_insert},           {"SQL_Update", &DatasourceEntry::allow_update},
    {"SQL_Delete", &DatasourceEntry::allow_delete},           {"SQL_SP", &DatasourceEntry::allow_procedure},
};

// SQLDataSource%d and its optional keys. A name seen before (in any case) updates the
// earlier entry with the keys this round gives; keys it lacks keep the entry's values.
void read_datasources(const ConfigReader& file, ServerConfig& out) {
    for (int n = 1;; ++n) {
        auto name = file.text(kOdbc, "SQLDataSource", n);
        if (!name) return;
        // The list may hold entries kept from an earlier load, so a reload updates them instead of
        // adding duplicates.
        DatasourceEntry& entry = datasource_named(out.datasources, std::move(*name));
        if (auto user = file.text(kOdbc, "SQLUserID", n)) entry.user = std::move(*user);
        if (auto password = file.text(kOdbc, "SQLPassword", n)) entry.password = std::move(*password);
        for (const DatasourceFlag& flag : kDatasourceNumbers) {
            if (const auto value = file.number(kOdbc, flag.key, n)) entry.*flag.member = *value;
        }
    }
}

// ---------------------------------------------------------------------------
// Server address

struct AddrinfoFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// This host's first IPv4 address, dotted; the loopback address when it cannot be found.
std::string determine_server_address() {
    char host[256] = {};
    // The buffer is zeroed and one byte is held back, so the name stays terminated even if
    // gethostname truncates it.
    if (::gethostname(host, sizeof host - 1) != 0) return std::string(kFallbackAddress);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::string(kFallbackAddress);
    }
    // From here on the list is freed on every return.
    const std::unique_ptr<addrinfo, AddrinfoFree> owner(found);
    // With AF_INET in the hints every result is an IPv4 sockaddr_in; only the first is used.
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    char dotted[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof dotted) == nullptr) {
        return std::string(kFallbackAddress);
    }
    return dotted;
}

}  // namespace

std::optional<std::int32_t> scan_config_int(std::string_view text) {
    std::size_t i = 0;
    // Whitespace is space and '\t' through '\r', the same set isspace accepts in the C locale.
    auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // No digit after the optional sign gives nullopt, so "abc" and "-" leave the caller's value
    // alone.
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    // Accumulate as a magnitude no larger than 2^31, so nothing overflows however long.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Capping at 2^31 at each step keeps the product within int64: "99999999999" stops growing
        // at 2147483648.
        magnitude = std::min(kLimit, magnitude * 10 + (text[i] - '0'));
    }
    // The positive side clamps to 2147483647 while the negative side reaches -2147483648, so
    // "-99999999999" gives the smallest int32.
    const std::int64_t value = negative ? -magnitude : std::min(magnitude, kLimit - 1);
    return static_cast<std::int32_t>(value);
}

std::string config_file_path() {
    return home_file(kConfigFileName);
}
std::string catalogue_file_path() {
    return home_file(kCatalogueFileName);
}

const ServerConfig& config() {
    return the_config();
}
ServerConfig& mutable_config() {
    return the_config();
}

void reset_config_loaded_flag() {
    loaded_flag() = false;
}

void load_config(bool reset_datasources) {
    // The flag is set before reading, so a call during the load, or any later one, returns at once
    // until reset_config_loaded_flag.
    if (loaded_flag()) return;
    loaded_flag() = true;

    ServerConfig& current = the_config();
    // Data sources are moved out before the reset so they can be put back; with reset_datasources
    // true they are dropped with the old settings.
    std::vector<DatasourceEntry> datasources = std::move(current.datasources);
    current = ServerConfig{};
    if (!reset_datasources) current.datasources = std::move(datasources);

    const std::string path = config_file_path();
    // one_reading stays alive until the function returns, so it spans every read below.
    const platform::ProfileReading one_reading(path);
    const ConfigReader file(path);
    // Reading order: the leading keys, the four numbered lists, then the Log keys; open_log runs
    // only after all of them are read.
    read_single_keys(file, kLeadingKeys, current);
    read_template_paths(file, current);
    read_restricted_templates(file, current);
    read_file_entries(file, current);
    read_datasources(file, current);
    read_single_keys(file, kLogKeys, current);

    open_log();
    log(kLogTrace, "Finish reading ");
    log(kLogTrace, kConfigFileName);
    log(kLogTrace, "\n");
}

const std::string& server_address() {
    // Computed on the first call only; a later change of host name or address is not seen.
    static const std::string address = determine_server_address();
    return address;
}

}  // namespace kivora
