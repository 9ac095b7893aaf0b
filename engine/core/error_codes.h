// Error codes that the engine reports. Each names the texts of its error page in the
// message catalogue ("kvr_msg.ini", section "ErrorMsg": code + "c", "e", "t").
#pragma once

#include <string_view>

namespace kivora {

// Form fields fail their rules (fixed page).
inline constexpr std::string_view kErrFormValidation = "10010";
// Datasource not configured, or connecting fails.
inline constexpr std::string_view kErrDatasourceConnect = "10020";
// Reading table columns or fetching rows fails.
inline constexpr std::string_view kErrFetchColumns = "10021";
// Primary keys or result columns cannot be described.
inline constexpr std::string_view kErrDescribeColumns = "10022";
// Executing an SQL statement fails.
inline constexpr std::string_view kErrExecuteSql = "10023";
// The program-running tag cannot start the program.
inline constexpr std::string_view kErrRunStart = "10210";
// No template named, or it cannot be opened.
inline constexpr std::string_view kErrTemplateOpen = "10220";
// A mail message cannot be composed or spooled.
inline constexpr std::string_view kErrMailSpool = "10230";
// Integer division or remainder by zero.
inline constexpr std::string_view kErrDivideByZero = "10240";
// Required attribute missing, or named file not opened.
inline constexpr std::string_view kErrTagAttribute = "10260";
// SELECT not allowed on the datasource.
inline constexpr std::string_view kErrSelectDenied = "10410";
// INSERT not allowed on the datasource.
inline constexpr std::string_view kErrInsertDenied = "10420";
// UPDATE not allowed on the datasource.
inline constexpr std::string_view kErrUpdateDenied = "10430";
// DELETE not allowed on the datasource.
inline constexpr std::string_view kErrDeleteDenied = "10440";
// Other statements not allowed on the datasource.
inline constexpr std::string_view kErrProcedureDenied = "10450";
// No logical path configured for a file.
inline constexpr std::string_view kErrNoLogicalPath = "10510";
// Read permission denied (file or configuration).
inline constexpr std::string_view kErrReadDenied = "10520";
// Write permission denied (file or configuration).
inline constexpr std::string_view kErrWriteDenied = "10530";
// Running programs is disabled.
inline constexpr std::string_view kErrRunDisabled = "10610";
// Wrong password for the program-running tag.
inline constexpr std::string_view kErrRunPassword = "10620";
// Wrong read password for a file.
inline constexpr std::string_view kErrFileReadPassword = "10650";
// Wrong write password for a file.
inline constexpr std::string_view kErrFileWritePassword = "10660";
// Wrong or missing administrator password.
inline constexpr std::string_view kErrAdminPassword = "10720";
// Configuration write lacks section, key or value.
inline constexpr std::string_view kErrConfigWriteIncomplete = "10730";
// Undefined variable while checking is on.
inline constexpr std::string_view kErrUndefinedVariable = "10810";
// Profile tag lacks section, key or file name.
inline constexpr std::string_view kErrProfileTagIncomplete = "10910";
// Database operations disabled for this template.
inline constexpr std::string_view kErrDatabaseDisabled = "10920";
// Mail disabled for this template.
inline constexpr std::string_view kErrMailDisabled = "10930";
// Syntax error in an expression.
inline constexpr std::string_view kErrExpressionSyntax = "11010";
// No File IO entry for "\temp".
inline constexpr std::string_view kErrNoTempEntry = "11020";
// More columns than the engine holds.
inline constexpr std::string_view kErrTooManyColumns = "12040";
// Template run failed without its own report.
inline constexpr std::string_view kErrTemplateRunFailed = "12080";
// Loop bound or step is not a number.
inline constexpr std::string_view kErrLoopBound = "12100";

}  // namespace kivora
