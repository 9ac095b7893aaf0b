/*
 * Carries out KivIniGet, KivIniPut and KivIniRefresh on the server configuration file. Get and Put
 * both read their arguments, then check the administrator password, then check the engine's read
 * or write permission, in that order. Each failed step logs an error when error logging is on and
 * reports an error code to the engine. configuration_value answers the version keys from build
 * constants, and every other key from the searched sections through profile_get.
 */
#include "engine/sys/config_functions.h"

#include <array>
#include <optional>

#include "engine/core/config.h"
#include "engine/core/engine.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/log.h"
#include "engine/expr/char_class.h"
#include "engine/platform/profile.h"

namespace kivora {
namespace {

// Passed to call.require as the greatest length of each argument that is read.
constexpr std::size_t kKeyCapacity = 1024;       // section, key and password arguments
constexpr std::size_t kPutValueCapacity = 8192;  // the value KivIniPut writes
// A result of 150 characters is returned as its first 99.
constexpr std::size_t kGetValueCapacity = 100;   // the value KivIniGet returns, cut to capacity - 1
constexpr std::string_view kConfigFileName = "kvrsvr.ini";

struct BuildKey {
    std::string_view key;  // compared without regard to case
    std::string_view value;
};

// Checked before any file is read, so the file cannot override these keys.
constexpr std::array kBuildKeys{
    BuildKey{"KvrClientVersion", kProductVersion},   BuildKey{"KvrServerVersion", kProductVersion},
    BuildKey{"KvrClientCompileNbr", kProductCompileNumber},
    BuildKey{"KvrServerCompileNbr", kProductCompileNumber},
    BuildKey{"KvrServerOS", kProductOs},             BuildKey{"KvrClientOS", kProductOs},
};

// The sections searched for any other key, in this order.
constexpr std::array<std::string_view, 8> kSearchedSections{
    "Admin", "Main", "Template", "Log", "SMTP", "ODBC", "FILE IO", "KIVRUN",
};

// Logs only when error logging is enabled.
void log_error(std::string_view text) {
    if (log_enabled(kLogError)) log(kLogError, text);
}

// Fails the call with "10720" when the configuration asks for the
// administrator password and `given` is not it.
bool admin_password_accepted(Engine& engine, std::string_view given, std::string_view log_text) {
    // Reads from the file on every call, so a changed password applies at once.
    const std::string expected = platform::profile_get(config_file_path(), "Admin", "AdminPassword").value_or("");
    // When admin_ini_password_required is 0, any given password is accepted.
    if (config().admin_ini_password_required == 0 || given == expected) return true;
    if (!log_text.empty()) log_error(log_text);
    report_error(engine, kErrAdminPassword);
    return false;
}

// `code` is the error reported when `permission` is false; the log line names the operation and
// the configuration file.
bool permitted(Engine& engine, bool permission, std::string_view what, std::string_view code) {
    if (permission) return true;
    if (log_enabled(kLogError)) {
        std::string line = "Error: ";
        line.append(what).append(" permission denied on ").append(kConfigFileName).append("\n");
        log(kLogError, line);
    }
    report_error(engine, code);
    return false;
}

// Reads an argument that another one must follow: false when it could not be
// read, or (after logging `missing_next` and reporting `code`) when the list
// ended with it.
bool read_leading_argument(FunctionCall& call, std::string& argument, std::size_t capacity,
                           std::string_view code, std::string_view missing_next) {
    // Returns false at once when require fails, without logging or reporting anything here.
    if (!call.require(argument, capacity)) return false;
    // This argument must not be the last one, because the password still has to follow it.
    if (!call.list_ended()) return true;
    log_error(missing_next);
    report_error(call.engine, code);
    return false;
}

}  // namespace

// Build keys are matched without regard to case.
std::string configuration_value(std::string_view key) {
    for (const BuildKey& row : kBuildKeys)
        if (iequals(row.key, key)) return std::string(row.value);
    const std::string path = config_file_path();
    for (std::string_view section : kSearchedSections)
        if (std::optional<std::string> value = platform::profile_get(path, section, key)) return *value;
    return {};
}

namespace builtin {

bool kiv_ini_get(FunctionCall& call) {
    std::string key, password;
    // A key with no password after it is reported as a password error.
    if (!read_leading_argument(call, key, kKeyCapacity, kErrAdminPassword,
                               "Error: Misssing Admin Password, KivIniGet failed\n"))
        return false;
    // The password argument is the last one that is read.
    if (!call.require(password, kKeyCapacity)) return false;
    if (!admin_password_accepted(call.engine, password, "Error: Wrong Admin Password, KivIniGet failed\n"))
        return false;
    // The password is checked before the permission, so a wrong password is reported even where
    // reading is not permitted.
    if (!permitted(call.engine, call.engine.permit_file_read, "Read", kErrReadDenied)) return false;
    call.value = configuration_value(key);
    // The limit applies to build constants as well as file values.
    if (call.value.size() > kGetValueCapacity - 1) call.value.resize(kGetValueCapacity - 1);
    return true;
}

bool kiv_ini_put(FunctionCall& call) {
    std::string section, key, value, password;
    // Stops at the first argument that is missing.
    if (!read_leading_argument(call, section, kKeyCapacity, kErrConfigWriteIncomplete,
                               "Error: Misssing Section, KivIniPut failed\n") ||
        !read_leading_argument(call, key, kKeyCapacity, kErrConfigWriteIncomplete,
                               "Error: Misssing key, KivIniPut failed\n") ||
        !read_leading_argument(call, value, kPutValueCapacity, kErrConfigWriteIncomplete,
                               "Error: Misssing Value, KivIniPut failed\n"))
        return false;
    if (!call.require(password, kKeyCapacity)) return false;
    // An empty log text means a wrong password is reported but not logged.
    if (!admin_password_accepted(call.engine, password, {})) return false;
    if (!permitted(call.engine, call.engine.permit_file_write, "Write", kErrWriteDenied)) return false;
    // The result is "1" or "0". profile_put rejects a bad section, key or value itself.
    call.value = platform::profile_put(config_file_path(), section, key, value) ? "1" : "0";
    return true;
}

bool kiv_ini_refresh(FunctionCall& call) {
    std::string password;
    // Only a failure to read the argument fails the call. The password is read but not compared.
    if (call.next(password, kKeyCapacity) == FunctionCall::Arg::Failed) return false;
    (void)platform::profile_get(config_file_path(), "Admin", "AdminPassword");
    call.value.clear();
    return true;
}

}  // namespace builtin
}  // namespace kivora
