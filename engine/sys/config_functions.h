#pragma once
// The configuration functions of the expression language: KivIniGet and
// KivIniPut read and write the server configuration file "kvrsvr.ini" for a
// caller who knows the administrator password; KivIniRefresh is kept for
// templates written for servers that hold the configuration between requests.
#include <string>
#include <string_view>

#include "engine/expr/function_call.h"

namespace kivora {

// Build constants that KivIniGet reports for the version keys.
inline constexpr std::string_view kProductVersion = "1.0";
inline constexpr std::string_view kProductCompileNumber = "100";
inline constexpr std::string_view kProductOs = "Linux";

// The value of a configuration key as KivIniGet sees it: the version keys
// give build constants, every other key is looked for in the configuration
// sections in their fixed order, the first non-empty value winning. Empty
// when the key is found nowhere.
std::string configuration_value(std::string_view key);

namespace builtin {

bool kiv_ini_get(FunctionCall& call);      // KivIniGet(key, adminPassword)
bool kiv_ini_put(FunctionCall& call);      // KivIniPut(section, key, value, adminPassword)
bool kiv_ini_refresh(FunctionCall& call);  // KivIniRefresh(adminPassword)

}  // namespace builtin
}  // namespace kivora
