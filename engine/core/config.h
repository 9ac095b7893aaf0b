// The server configuration: "kvrsvr.ini", read once per process into one ServerConfig.
//
// Paths are stored normalised: physical paths in native form ("/" separators), logical
// paths and template names with "\" separators, each without one trailing separator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora {

inline constexpr std::size_t kTmpExtensionMax = 11;  // characters of TmpExtension that count
inline constexpr std::size_t kLogFilePathMax = 259;  // characters of LogFilePath that count

// Permission bits of an untrusted script's allow mask.
inline constexpr std::int32_t kAllowFileRead = 1;
inline constexpr std::int32_t kAllowFileWrite = 2;
inline constexpr std::int32_t kAllowDatabase = 4;
inline constexpr std::int32_t kAllowRun = 8;
inline constexpr std::int32_t kAllowMail = 16;

// A template that runs with restricted rights ("UntrustedScript%d").
struct RestrictedTemplate {
    std::string path;             // template name, "\" separators
    std::int32_t allow_mask = 0;  // kAllow* bits granted ("UntrustedScriptAllowOnly%d")
};

// A logical file path and what may be done below it ("File IO" section).
struct FileAccessEntry {
    std::int32_t read_allowed = 1;              // "FileRead%d"
    std::int32_t write_allowed = 0;             // "FileWrite%d"
    std::string logical_path;                   // "FileIOLogicalPath%d", "\" separators
    std::string physical_path;                  // "FileIOPhysicalPath%d", native
    std::optional<std::string> read_password;   // "FileReadPassword%d"
    std::optional<std::string> write_password;  // "FileWritePassword%d"
};

// A datasource that templates may use ("ODBC" section). The database layer keeps the
// live connection of each entry apart, by the entry's index in ServerConfig::datasources.
struct DatasourceEntry {
    std::string name;                     // "SQLDataSource%d", compared without case
    std::string user;                     // "SQLUserID%d"; empty: none
    std::optional<std::string> password;  // "SQLPassword%d"
    std::int32_t connection_time = 100;   // "SQLConnectionTime%d"
    std::int32_t allow_select = 1;        // "SQL_Select%d"
    std::int32_t allow_insert = 1;        // "SQL_Insert%d"
    std::int32_t allow_update = 1;        // "SQL_Update%d"
    std::int32_t allow_delete = 1;        // "SQL_Delete%d"
    std::int32_t allow_procedure = 1;     // "SQL_SP%d"
};

struct ServerConfig {
    // [Admin]
    std::int32_t socket_timeout = 20;              // seconds, socket tags without their own
    std::string admin_email;                       // error notifications go here; empty: none
    std::int32_t admin_ini_password_required = 1;  // configuration functions need AdminPassword
    // [Template]
    std::string tmp_extension = "kvt";           // appended to mapped template paths without one
    std::vector<std::string> tmp_logical_paths;  // paired by position with the physical paths
    std::vector<std::string> tmp_physical_paths;
    std::vector<RestrictedTemplate> untrusted_scripts;
    // [KivRun]
    std::int32_t kivrun_enabled = 0;
    std::string kivrun_password;  // empty: none asked
    // [SMTP]
    std::string mail_log_path;     // sent mail records
    std::string mail_spool_path;   // empty: no mail is spooled
    std::string mail_error_path;   // mail that could not be sent
    std::int32_t nbr_retrial = 1;  // sending attempts per spooled mail
    // [File IO]
    std::vector<FileAccessEntry> file_entries;
    // [ODBC]
    std::vector<DatasourceEntry> datasources;
    // [Log]
    std::int32_t log_level = 0;                     // lowest level logged; 0: off
    std::string log_file_path = "/var/log/kivora";  // directory of kivora.log
    std::int32_t echo_cgi = 0;
    std::int32_t echo_form = 0;
    std::int32_t echo_sql = 0;
    std::int32_t echo_time = 0;
    std::int32_t echo_time_sql = 0;
    std::int32_t log_append = 0;      // 0: every process starts the log afresh
    std::int32_t log_send_email = 0;  // mail every error page to admin_email
};

// This host's IPv4 address, dotted (the loopback address when it cannot be
// found). Looked up on first use only: most requests never need it, and a slow
// resolver must not delay every page.
const std::string& server_address();

// Loads the configuration once per process: does nothing while the loaded flag is set.
// The datasource list is emptied only with reset_datasources; otherwise entries of the
// same name are updated in place, so their indexes stay valid.
void load_config(bool reset_datasources);
// Clears the loaded flag, so that the next load_config reads the file again.
void reset_config_loaded_flag();

const ServerConfig& config();
// For the few places that change an entry at run time (the "\temp" path after an upload).
ServerConfig& mutable_config();

// Leading decimal integer of a configuration value, as "%d" reads it: blanks, a sign,
// digits; values beyond int32 are clamped. std::nullopt when no number starts the text.
std::optional<std::int32_t> scan_config_int(std::string_view text);

// "kvrsvr.ini" and "kvr_msg.ini" in $KIVORA_HOME, or in /etc/kivora without it.
std::string config_file_path();
std::string catalogue_file_path();

}  // namespace kivora
